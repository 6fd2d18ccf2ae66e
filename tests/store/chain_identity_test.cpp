#include "store/internal/chain_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteText;

// The writer refuses a source, and the join a target, that this test finds among the chain: the
// same file however it is reached, never a file that merely looks alike.
TEST(ChainIdentityTest, FindsTheChainFileThatIsTheSameFile) {
    TempDir device;
    const fs::path store = device / "_iso";
    fs::create_directory(store);
    for (const char* name : {"m.iso", "m.is1", "m.is2", "other.iso"}) {
        WriteText(store / name, "the same bytes");
    }
    const std::vector<std::string> chain = {"m.iso", "m.is1", "m.is2", "m.is3"};  // m.is3 absent
    const auto identityOf = [](const fs::path& path) {
        auto identity = platform::IdentityOf(path);
        EXPECT_TRUE(identity.has_value()) << path;
        return identity.value_or(platform::FileIdentity{});
    };

    // Another spelling of the store folder reaches the same file.
    auto found = ChainFileThatIs(store, chain, identityOf(device / "." / "_iso" / "m.is1"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->filename(), "m.is1");

    // Equal bytes are not the same file: a copy, and a store file outside the chain.
    fs::copy_file(store / "m.iso", device / "copy.iso");
    EXPECT_FALSE(ChainFileThatIs(store, chain, identityOf(device / "copy.iso")));
    EXPECT_FALSE(ChainFileThatIs(store, chain, identityOf(store / "other.iso")));
    EXPECT_FALSE(ChainFileThatIs(store, {}, identityOf(store / "m.iso")));

#ifndef _WIN32
    // A hard link from elsewhere is the stored file itself.
    fs::create_hard_link(store / "m.is2", device / "linked.iso");
    found = ChainFileThatIs(store, chain, identityOf(device / "linked.iso"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->filename(), "m.is2");
#endif
}

}  // namespace
}  // namespace tessaly::store
