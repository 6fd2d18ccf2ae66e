// The commands of tessaly-cli pulled out at every change they make on the device (get: at every
// call), one table of scenarios per family; see unplug_sweep.h for what each point checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/hash.h"
#include "store/naming.h"
#include "unplug_sweep.h"

namespace tessaly::test {
namespace {

using namespace unplug;

class UnplugSweepTest : public UnplugSweep {};

TEST_F(UnplugSweepTest, Put) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    const std::vector<std::string> putNew = {"put", "DEVICE", Source(Src::New).string()};
    const std::vector<Scenario> scenarios = {
        {"put: a new image onto a device without _iso",
         "put",
         [] {},
         putNew,
         {{"m.iso", {Src::New}, true, Src::New}}},
        {"put: one file over one file",
         "put",
         [&] {
             Stored("a.iso", Src::Other);
             Stored("m.iso", Src::Earlier);
         },
         putNew,
         {Bystander(), {"m.iso", {Src::Earlier, Src::New}, false, Src::New}}},
        {"put: one file over a chain",
         "put",
         [&] {
             Stored("a.iso", Src::Other);
             Stored("m.iso", Src::EarlierChain);
         },
         putNew,
         {Bystander(), {"m.iso", {Src::EarlierChain, Src::New}, false, Src::New}}},
        {"put: a chain over one file",
         "put",
         [&] {
             Stored("a.iso", Src::Other);
             Stored("m.iso", Src::Earlier);
         },
         {"put", "DEVICE", Source(Src::NewChain).string()},
         {Bystander(), {"m.iso", {Src::Earlier, Src::NewChain}, false, Src::NewChain}},
         {Keep::None, Keep::All},
         UnplugPlan::Count::Changes,
         false},
    };
    Sweep(scenarios);
}

TEST_F(UnplugSweepTest, Sort) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    auto threeImages = [&] {
        Stored("a.iso", Src::Other);
        Stored("b.iso", Src::SecondOther);
        Stored("m.iso", Src::EarlierChain);
    };
    const std::vector<std::string> sort = {"sort", "DEVICE", "--order", "desc"};
    const std::vector<Image> images = {Bystander(),
                                       {"b.iso", {Src::SecondOther}, false, Src::SecondOther},
                                       {"m.iso", {Src::EarlierChain}, false, Src::EarlierChain}};
    const std::vector<Scenario> scenarios = {
        {"sort: two images and a chain, descending", "sort", threeImages, sort, images},
        // On FAT a move from one folder to another is two entries written apart: the kernel may
        // have written back one folder and not the other when the device is pulled out.
        {"sort: two images and a chain, descending, one folder written back alone",
         "sort",
         threeImages,
         sort,
         images,
         {{Keep::None, "/_iso"}, {Keep::None, "/_iso/.iso_temp"}}},
    };
    Sweep(scenarios);
}

TEST_F(UnplugSweepTest, Remove) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    const std::vector<Scenario> scenarios = {
        {"rm: a chain",
         "rm",
         [&] {
             Stored("a.iso", Src::Other);
             Stored("m.iso", Src::EarlierChain);
         },
         {"rm", "DEVICE", "m.iso", "--yes"},
         {Bystander(), {"m.iso", {Src::EarlierChain}, true, std::nullopt}}},
        {"rm: one file",
         "rm",
         [&] {
             Stored("m.iso", Src::Earlier);
             Stored("a.iso", Src::Other);
         },
         {"rm", "DEVICE", "m.iso", "--yes"},
         {Bystander(), {"m.iso", {Src::Earlier}, true, std::nullopt}}},
    };
    Sweep(scenarios);
}

TEST_F(UnplugSweepTest, CheckFix) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    // What a put of one file over a chain leaves when the device is pulled out as it begins to
    // put its files in place, everything before written back: its temporary files and journal.
    auto chainBeside = [&] {
        Stored("a.iso", Src::Other);
        Stored("m.iso", Src::EarlierChain);
    };
    const std::vector<std::string> put = {"put", "DEVICE", Source(Src::New).string()};
    long placing = FirstChange(chainBeside, put, "rename", "/_iso/.~");
    // What a sort leaves when the device is pulled out as it begins to move the files back.
    auto threeImages = [&] {
        Stored("a.iso", Src::Other);
        Stored("b.iso", Src::SecondOther);
        Stored("m.iso", Src::EarlierChain);
    };
    const std::vector<std::string> sort = {"sort", "DEVICE", "--order", "desc"};
    long movingBack = FirstChange(threeImages, sort, "rename", "/.iso_temp/");
    ASSERT_GT(placing, 0);
    ASSERT_GT(movingBack, 0);

    const std::vector<Scenario> scenarios = {
        {"check --fix: a put cut short as it put its files in place",
         "check --fix",
         [&] {
             chainBeside();
             Prepare(put, {.at = placing, .keep = Keep::All});
         },
         {"check", "DEVICE", "--fix"},
         {Bystander(), {"m.iso", {Src::EarlierChain, Src::New}, false, Src::New}}},
        {"check --fix: a sort cut short as it moved the files back",
         "check --fix",
         [&] {
             threeImages();
             Prepare(sort, {.at = movingBack, .keep = Keep::All});
         },
         {"check", "DEVICE", "--fix"},
         {Bystander(),
          {"b.iso", {Src::SecondOther}, false, Src::SecondOther},
          {"m.iso", {Src::EarlierChain}, false, Src::EarlierChain}}},
    };
    Sweep(scenarios);
}

TEST_F(UnplugSweepTest, Get) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    // A copy-back changes nothing on the device: it is pulled out at every call of any kind.
    const std::vector<Scenario> scenarios = {
        {"get: one file",
         "get",
         [&] {
             Stored("a.iso", Src::Other);
             Stored("m.iso", Src::Earlier);
         },
         {"get", "DEVICE", "m.iso", "--to", "TARGET"},
         {Bystander(), {"m.iso", {Src::Earlier}, false, Src::Earlier}},
         {Keep::None, kVanish},
         UnplugPlan::Count::Calls},
    };
    Sweep(scenarios);
}

TEST_F(UnplugSweepTest, Read) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    // The readers change nothing on the device: they are pulled out at every call of any kind,
    // and an empty mount point or a store that cannot be read is never an empty store.
    auto twoImages = [&] {
        Stored("a.iso", Src::Other);
        Stored("m.iso", Src::Earlier);
    };
    const std::vector<Image> images = {Bystander(), {"m.iso", {Src::Earlier}, false, Src::Earlier}};
    std::string sums;
    for (const auto& [name, src] : {std::pair{"a.iso", Src::Other}, {"m.iso", Src::Earlier}}) {
        store::HashObserver quiet;
        auto hashed = store::HashFiles({Source(src)}, platform::DigestAlgorithm::Sha256, false,
                                       nullptr, quiet);
        ASSERT_EQ(hashed.outcome, store::HashOutcome::Done);
        sums += hashed.hex + "  " + name + "\n";
    }
    const fs::path sumsFile = sources_ / "SHA256SUMS";
    WriteText(sumsFile, sums);
    const std::vector<KeepChoice> keeps = {Keep::None, kVanish};
    const std::vector<Scenario> scenarios = {
        {"list", "list", twoImages, {"list", "DEVICE"}, images, keeps, UnplugPlan::Count::Calls},
        {"list --json",
         "list",
         twoImages,
         {"list", "DEVICE", "--json"},
         images,
         keeps,
         UnplugPlan::Count::Calls},
        {"hash", "hash", twoImages, {"hash", "DEVICE"}, images, keeps, UnplugPlan::Count::Calls},
        {"hash --check",
         "hash",
         twoImages,
         {"hash", "DEVICE", "--check", sumsFile.string()},
         images,
         keeps,
         UnplugPlan::Count::Calls},
    };
    Sweep(scenarios);
}

}  // namespace
}  // namespace tessaly::test
