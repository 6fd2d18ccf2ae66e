#pragma once

#include <string>

#include "store/remedy.h"

// The store's remedies in the command line's words: its own commands.
namespace tessaly::cli {

// "`check --fix` removes it"; empty for none.
std::string RemedyWords(store::Remedy remedy);

// The text followed by its remedy ("text; `check --fix` removes it"), or the text alone.
std::string WithRemedy(std::string text, store::Remedy remedy);

}  // namespace tessaly::cli
