#pragma once

#include <string>
#include <string_view>

// How the window compares a chosen folder or file with the device drive root.
namespace tessaly::app {

// The same folder when the texts are equal once trailing separators are removed: a folder dialog
// returns "/media/ana/DEVICE" for the root "/media/ana/DEVICE/". Letter case counts. On Windows
// "/" and the backslash are the same separator: "E:/_iso" names the folder _iso of drive E:.
bool SameFolder(std::string_view a, std::string_view b);

// Everything up to and including the last separator of the path ("" when there is none).
std::string FolderPart(std::string_view path);

// True when the file lies directly in the root: its folder part is the root, or the root with
// one more separator.
bool LiesDirectlyIn(std::string_view file, std::string_view root);

}  // namespace tessaly::app
