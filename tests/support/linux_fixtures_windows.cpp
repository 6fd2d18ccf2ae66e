// The fixtures that need Linux (FAT32 volumes through losetup and fusefat, the immutable flag)
// are not there on Windows: they say so, and the tests that use them carry the label "linux",
// which the Windows run leaves out.
#include <cstdlib>

#include "support/fat32_volume.h"
#include "support/immutable.h"
#include "support/programs.h"

namespace tessaly::test {

bool SetImmutable(const std::filesystem::path&, bool) {
    return false;
}

bool FixturesRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::unique_ptr<Fat32Volume> Fat32Volume::Make(std::uint64_t, std::string& why) {
    why = "FAT32 test volumes are made with Linux tools (losetup, fusefat)";
    return nullptr;
}

Fat32Volume::~Fat32Volume() = default;
// The volume's mount, which is never made.
FuseMount::~FuseMount() = default;

// Never reached: Make gives no volume on Windows.
bool Fat32Volume::Unmount(std::string& why) {
    why = "FAT32 test volumes are made with Linux tools (losetup, fusefat)";
    return false;
}

std::string FindProgram(const std::string&) {
    return {};
}

int RunProgram(const std::vector<std::string>&, std::string* output) {
    if (output != nullptr) {
        output->clear();
    }
    return -1;
}

std::vector<std::string> ImageFolderOrder(const std::filesystem::path&, const std::string&) {
    return {};
}

}  // namespace tessaly::test
