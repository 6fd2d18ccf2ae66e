#pragma once

#include <QString>

#include <vector>

#include "app/seams.h"
#include "platform/result.h"
#include "store/remedy.h"

// How the window shows an error: the one place where it decides by an error's kind.
namespace tessaly::app {

// The icon of a message box that reports an error of this kind.
MessageIcon IconFor(ErrorKind kind);

// The most severe icon of the errors; Information for none.
MessageIcon IconFor(const std::vector<Error>& errors);

// The error in a person's words: the file concerned and the reason.
QString ErrorText(const Error& error);

// One line per error, each naming its file and the reason, for a message box.
QString ErrorLines(const std::vector<Error>& errors);

// What mends a problem the store reports, in a desktop user's words: the window's buttons and
// the repair it offers when the device comes back, never a command to type. Empty for none.
QString RemedyText(store::Remedy remedy);

// The store's text followed by its remedy ("text; Sort moves it back"), or the text alone.
QString WithRemedy(const std::string& text, store::Remedy remedy);

}  // namespace tessaly::app
