#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/output.h"
#include "store/image_status.h"
#include "store/store.h"

namespace tessaly::cli {
namespace {

using store::ImageInfo;
using store::StatusWord;

std::string SizeText(const std::optional<std::uint64_t>& size) {
    return size ? std::to_string(*size) : "?";
}

nlohmann::ordered_json SizeJson(const std::optional<std::uint64_t>& size) {
    return size ? nlohmann::ordered_json(*size) : nlohmann::ordered_json(nullptr);
}

void PrintText(Output& out, const std::vector<ImageInfo>& images) {
    for (const auto& image : images) {
        out.Say(image.name + "  " + SizeText(image.size) + "  " + StatusWord(image.status));
        for (std::size_t i = 1; i < image.files.size(); ++i) {
            out.Say("  " + image.files[i].name + "  " + SizeText(image.files[i].size));
        }
    }
}

// The shape is documented in the README for scripts; keep it stable.
void PrintJson(Output& out, const std::vector<ImageInfo>& images) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& image : images) {
        auto files = nlohmann::ordered_json::array();
        for (const auto& file : image.files) {
            files.push_back({{"name", file.name}, {"size", SizeJson(file.size)}});
        }
        array.push_back({{"name", image.name},
                         {"size", SizeJson(image.size)},
                         {"files", std::move(files)},
                         {"status", StatusWord(image.status)}});
    }
    // Names that are not valid UTF-8 get U+FFFD instead of making the output invalid JSON. The
    // C0 controls come escaped; C1 controls (U+0080 to U+009F, which some terminals obey) can
    // only stand inside strings, where \u00XX says the same to a JSON reader.
    std::string text = array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", next);
            escaped += hex;
            ++i;
        } else {
            escaped.push_back(text[i]);
        }
    }
    out.SayVerbatim(escaped);
}

}  // namespace

ExitCode RunList(const Context& context, const ListOptions& options) {
    Output& out = context.output;
    std::optional<store::Store> store;
    if (auto code = OpenStore(out, options.device, store); code != ExitCode::Ok) {
        return code;
    }
    auto listed = store->ListWithStatus();
    if (!listed) {
        out.Complain(listed.error());
        return ExitCode::Failed;
    }
    // A device pulled out while its folder was read leaves an empty mount point, or files that
    // cannot be measured: that is no listing of the device, empty or not.
    if (out.DeviceGone()) {
        out.Complain("the store can no longer be read");
        return ExitCode::Failed;
    }
    const auto& images = listed.value();
    if (options.json) {
        PrintJson(out, images);
    } else {
        PrintText(out, images);
    }
    return ExitCode::Ok;
}

}  // namespace tessaly::cli
