// /proc/self/mountinfo: the kernel writes it, but a mount point holds whatever name a user gave
// a folder, and the drive list must never misread one line for another. Any text parses to
// entries without a crash; lines written with the kernel's escapes read back field for field.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/linux/mountinfo.h"

namespace {

using namespace tessaly::platform;
using namespace tessaly::platform::linux_mounts;

// As the kernel writes a field: space, tab, newline and backslash as three octal digits.
std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto byte = static_cast<unsigned char>(c);
            out += '\\';
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    return out;
}

std::string Trimmed(std::string text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool Holds(const std::string& point, const std::string& path) {
    if (point == "/") {
        return !path.empty() && path[0] == '/';
    }
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

void CheckEntries(const std::vector<MountEntry>& entries, const std::string& path,
                  std::uint32_t removableBits) {
    for (const auto& entry : entries) {
        FUZZ_CHECK(!entry.mountPoint.empty() && entry.mountPoint[0] == '/');
    }
    const RemovableLookup removable = [&](const std::string& source) -> std::optional<bool> {
        const auto bits = removableBits >> (source.size() % 16 * 2);
        if ((bits & 1) == 0) {
            return std::nullopt;
        }
        return (bits & 2) != 0;
    };
    const MountEntry* holding = MountHolding(entries, path);
    const std::string target = Trimmed(path);
    std::size_t longest = 0;
    bool any = false;
    for (const auto& entry : entries) {
        const std::string point = Trimmed(entry.mountPoint);
        if (Holds(point, target)) {
            any = true;
            longest = std::max(longest, point.size());
        }
    }
    FUZZ_CHECK(any == (holding != nullptr));
    if (holding != nullptr) {
        const std::string point = Trimmed(holding->mountPoint);
        FUZZ_CHECK(Holds(point, target) && point.size() == longest);
    }
    const auto roots = FixedRoots(entries, removable);
    // Ordered by mount point ("/a" before "/a-"), each once.
    std::vector<std::string> points;
    for (const auto& root : roots) {
        points.push_back(Trimmed(root));
    }
    FUZZ_CHECK(std::is_sorted(points.begin(), points.end()));
    FUZZ_CHECK(std::adjacent_find(points.begin(), points.end()) == points.end());
    for (const auto& root : roots) {
        FUZZ_CHECK(!root.empty() && root.back() == '/' && root[0] == '/');
        // A root is the mount point of an entry that counts as a fixed drive.
        const bool found = std::any_of(entries.begin(), entries.end(), [&](const MountEntry& e) {
            const std::string point = Trimmed(e.mountPoint);
            return (point == "/" ? point : point + "/") == root &&
                   ClassifyMount(e, removable) == DriveType::Fixed;
        });
        FUZZ_CHECK(found);
    }
}

// One line of the documented shape from fields of the input, written as the kernel writes it.
void CheckWrittenLine(FuzzedDataProvider& input) {
    MountEntry written;
    written.device = std::to_string(input.ConsumeIntegral<std::uint8_t>()) + ":" +
                     std::to_string(input.ConsumeIntegral<std::uint16_t>());
    written.root = "/" + input.ConsumeRandomLengthString(40);
    written.mountPoint = "/" + input.ConsumeRandomLengthString(80);
    written.fsType = input.ConsumeRandomLengthString(20);
    written.source = input.ConsumeRandomLengthString(40);
    const int optional = input.ConsumeIntegralInRange<int>(0, 3);
    if (written.fsType.empty() || written.source.empty()) {
        return;  // the kernel writes no empty field
    }
    std::string line = "36 35 " + written.device + " " + Escaped(written.root) + " " +
                       Escaped(written.mountPoint) + " rw,noatime";
    const char* fields[] = {" shared:1", " master:2", " propagate_from:3"};
    for (int i = 0; i < optional; ++i) {
        line += fields[i];
    }
    line += " - " + Escaped(written.fsType) + " " + Escaped(written.source) + " rw,errors=continue";
    const auto parsed = ParseMountInfoLine(line);
    FUZZ_CHECK(parsed);
    FUZZ_CHECK(parsed->device == written.device && parsed->root == written.root &&
               parsed->mountPoint == written.mountPoint && parsed->fsType == written.fsType &&
               parsed->source == written.source);
    // Among other lines, it is read as itself.
    const std::string text = "garbage\n" + line + "\n25 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const auto entries = ParseMountInfo(text);
    FUZZ_CHECK(entries.size() == 2 && entries[0].mountPoint == written.mountPoint);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        CheckWrittenLine(input);
        return 0;
    }
    const auto removableBits = input.ConsumeIntegral<std::uint32_t>();
    const std::string path = input.ConsumeRandomLengthString(100);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const auto entries = ParseMountInfo(text);
    // The text's lines, one by one, give the same entries.
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines += ParseMountInfoLine(std::string_view(text).substr(pos, end - pos)).has_value();
        pos = end + 1;
    }
    FUZZ_CHECK(lines == entries.size());
    CheckEntries(entries, path, removableBits);
    return 0;
}
