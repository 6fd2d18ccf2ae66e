/*
 * Turns errors into what a message box shows, an icon and lines of text, without keeping any
 * state. The icon follows from the error's kind alone. The text is the error's own message with
 * the remedy for its kind appended, and a list of errors becomes one such line each.
 */
#include "app/error_text.h"

#include <QStringList>

#include <optional>

#include "store/reason.h"

namespace tessaly::app {

// A warning where the device does not hold the image as asked, so nothing was read or written;
// whatever else ends an operation is a failure, the store's own refusals included.
MessageIcon IconFor(ErrorKind kind) {
    const std::optional<store::Reason> reason = store::ReasonOf(kind);
    // An empty reason equals neither value, so a kind for which the store gives no reason falls
    // through to Critical.
    if (reason == store::Reason::Incomplete || reason == store::Reason::NoImage) {
        return MessageIcon::Warning;
    }
    return MessageIcon::Critical;
}

MessageIcon IconFor(const std::vector<Error>& errors) {
    // A failure among warnings makes the box a failure's.
    MessageIcon icon = MessageIcon::Information;
    for (const Error& error : errors) {
        // Overwriting is enough because a single kind gives only Warning or Critical: two warnings
        // end as Warning, and a warning followed by a failure ends as Critical. A third icon from
        // the overload above would need a real comparison here, or the last error would win.
        icon = IconFor(error.kind);
        if (icon == MessageIcon::Critical) {
            break;
        }
    }
    return icon;
}

QString ErrorText(const Error& error) {
    return WithRemedy(error.Message(), store::RemedyOf(error.kind));
}

QString ErrorLines(const std::vector<Error>& errors) {
    QStringList lines;
    for (const Error& error : errors) {
        lines << ErrorText(error);
    }
    return lines.join(QLatin1Char('\n'));
}

QString RemedyText(store::Remedy remedy) {
    using store::Remedy;
    // Without a default label, compilers that check enum switches can point out a remedy added
    // later but not worded here.
    switch (remedy) {
        case Remedy::None:
            return {};
        case Remedy::FixRemovesIt:
            return QStringLiteral(
                "the repair that the window offers when the device is plugged in again removes "
                "it");
        case Remedy::FixOrSortRemovesIt:
            return QStringLiteral("Sort removes it");
        case Remedy::FixOrSortMovesItBack:
            return QStringLiteral("Sort puts it back");
        case Remedy::FixOrSortMovesThemBack:
        case Remedy::SortOrFixMovesThemBack:
            return QStringLiteral("Sort puts them back into the store");
        case Remedy::FixOrTransferCompletesIt:
        case Remedy::FixOrTransferCompletesThem:
            return QStringLiteral("transferring it again completes the transfer");
        case Remedy::FixOrTransferPutsItInPlace:
            return QStringLiteral("transferring it again puts it in place");
        case Remedy::FixOrTransferFinishesRemovingIt:
            return QStringLiteral("transferring it again finishes removing it");
        case Remedy::TransferContinuesOrDiscardRemovesIt:
            return QStringLiteral(
                "transferring the same file again continues the transfer; deleting it removes it");
        case Remedy::RestartOrDiscardRemovesIt:
            return QStringLiteral(
                "transferring it again and not continuing starts over; deleting it removes it");
    }
    return {};
}

QString WithRemedy(const std::string& text, store::Remedy remedy) {
    QString shown = QString::fromStdString(text);
    if (remedy != store::Remedy::None) {
        // Each remedy other than None needs words in RemedyText, or the line would end in a bare
        // separator. With FixOrSortRemovesIt, "X" becomes "X; Sort removes it".
        shown += QStringLiteral("; ") + RemedyText(remedy);
    }
    return shown;
}

}  // namespace tessaly::app
