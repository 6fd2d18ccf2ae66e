#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "device_window.h"
#include "store/image_status.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/transfer_names.h"
#include "support/cli_runner.h"

// Every consumer takes an image's state from the store's one status rule: for each state of a
// store, the store itself, `list --json`, `check` and the window's tree must tell the same story.
namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

using Statuses = std::map<std::string, std::string>;  // image name -> status word

constexpr std::uint64_t P = store::PartSize;

// A chain of `count` files of the real part size (sparse, so free), the last holding 3 bytes.
void MakeChain(const fs::path& store, const std::string& name, int count) {
    const std::vector<std::string> chain = store::ChainNames(name, count);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const fs::path file = store / chain[i];
        if (i + 1 < chain.size()) {
            MakeSparseFile(file, P);
        } else {
            WriteText(file, "end");
        }
    }
}

struct Case {
    const char* label;
    std::function<void(const fs::path& device, const fs::path& store)> make;
    Statuses statuses;       // nothing when the store cannot be listed
    int checkExit;           // 0: nothing found; 3: problems found
    bool leftovers = false;  // the window's status bar names what interrupted runs left
    bool listFails = false;  // the listing is an error (the window says so in a message)
};

Statuses StoreStatuses(const fs::path& store, bool& listed) {
    Statuses statuses;
    auto images = store::ListStore(store);
    listed = images.ok();
    if (listed) {
        for (const auto& image : images.value()) {
            statuses[image.name] = store::StatusWord(store::DescribeImage(image, store).status);
        }
    }
    return statuses;
}

Statuses JsonStatuses(const std::string& out) {
    Statuses statuses;
    for (const auto& image : nlohmann::json::parse(out)) {
        statuses[image.at("name").get<std::string>()] = image.at("status").get<std::string>();
    }
    return statuses;
}

// The tree's roots: a root with a mark stands for an image that is not complete.
Statuses TreeStatuses(const QTreeWidget& tree) {
    Statuses statuses;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* root = tree.topLevelItem(i);
        statuses[root->text(0).toStdString()] = root->icon(0).isNull() ? "complete" : "marked";
    }
    return statuses;
}

// The window shows "complete" images unmarked and marks every other one.
Statuses AsTheTreeShowsThem(const Statuses& statuses) {
    Statuses shown;
    for (const auto& [name, status] : statuses) {
        shown[name] = status == "complete" ? "complete" : "marked";
    }
    return shown;
}

TEST(StatusAgreementTest, StoreListCheckAndTheWindowAgreeOnEveryState) {
    const std::string lockOfB = store::LockFileName(store::ChainKey("b.iso"));
    const std::string tempOfB = store::TempFileName(store::ChainKey("b.iso"), 1, 1, "b.iso");
    const Case cases[] = {
        {"an empty store", [](auto&, auto&) {}, {}, 0},
        {"no store folder", [](auto&, auto& s) { fs::remove(s); }, {}, 0},
        {"complete chains of 1, 2 and 24 files",
         [](auto&, auto& s) {
             MakeChain(s, "one.iso", 1);
             MakeChain(s, "two.iso", 2);
             MakeChain(s, "full.iso", 24);
         },
         {{"one.iso", "complete"}, {"two.iso", "complete"}, {"full.iso", "complete"}},
         0},
        {"a gap",
         [](auto&, auto& s) {
             MakeSparseFile(s / "g.iso", P);
             WriteText(s / "g.is2", "end");
         },
         {{"g.iso", "incomplete"}},
         3},
        {"a short file before the last",
         [](auto&, auto& s) {
             WriteText(s / "s.iso", "short");
             WriteText(s / "s.is1", "end");
         },
         {{"s.iso", "incomplete"}},
         3},
        {"a file above the part size",
         [](auto&, auto& s) { MakeSparseFile(s / "o.iso", P + 1); },
         {{"o.iso", "incomplete"}},
         3},
        {"a part name outside the chain",
         [](auto&, auto& s) {
             MakeSparseFile(s / "x.iso", P);
             WriteText(s / "x.isz", "end");
         },
         {{"x.iso", "incomplete"}},
         3},
        {"a folder with a part's name",
         [](auto&, auto& s) {
             MakeSparseFile(s / "f.iso", P);
             fs::create_directory(s / "f.is1");
         },
         {{"f.iso", "incomplete"}},
         3},
        {"a folder with an image's name",
         [](auto&, auto& s) { fs::create_directory(s / "d.iso"); },
         {{"d.iso", "incomplete"}},
         3},
        {"a link to nothing with an image's name",
         [](auto&, auto& s) { fs::create_symlink("gone.bin", s / "y.iso"); },
         {{"y.iso", "unreadable"}},
         3},
        {"leftovers of an interrupted transfer beside a complete image",
         [&](auto&, auto& s) {
             MakeChain(s, "a.iso", 2);
             WriteText(s / lockOfB, "");
             WriteText(s / tempOfB, "part of b");
         },
         {{"a.iso", "complete"}},
         3,
         true},
        {"files stranded by an interrupted sort",
         [](auto&, auto& s) {
             MakeChain(s, "a.iso", 1);
             fs::create_directory(s / ".iso_temp");
             MakeChain(s / ".iso_temp", "c.iso", 1);
         },
         {{"a.iso", "complete"}},
         3,
         true},
        // The files left in the store form a whole chain of two; its third file is away.
        {"the last part of a chain stranded by an interrupted sort",
         [](auto&, auto& s) {
             MakeChain(s, "t.iso", 3);
             fs::create_directory(s / ".iso_temp");
             fs::rename(s / "t.is2", s / ".iso_temp" / "t.is2");
         },
         {{"t.iso", "incomplete"}},
         3,
         true},
        {"a store that is a file",
         [](auto&, auto& s) {
             fs::remove(s);
             WriteText(s, "not a folder");
         },
         {},
         3,
         false,
         true},
        {"a store that is a link to nothing",
         [](auto& d, auto& s) {
             fs::remove(s);
             fs::create_symlink(d / "gone", s);
         },
         {},
         3,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceWindow w;
        c.make(w.device, w.store);
        if (fs::is_directory(fs::symlink_status(w.store))) {
            // A file that is no image and no part changes nothing anywhere.
            WriteText(w.store / "readme.txt", "not an image");
        }

        bool listed = false;
        EXPECT_EQ(StoreStatuses(w.store, listed), c.statuses);
        EXPECT_EQ(listed, !c.listFails);

        auto list = RunCli({"list", w.device.string(), "--json"});
        if (c.listFails) {
            EXPECT_EQ(list.exitCode, 1) << list.out << list.err;
            // A store that is a link is never followed, wherever it leads.
            EXPECT_TRUE(list.err.find(fs::is_symlink(fs::symlink_status(w.store))
                                          ? "is a link to another place"
                                          : "is not a folder") != std::string::npos)
                << list.err;
        } else {
            ASSERT_EQ(list.exitCode, 0) << list.err;
            EXPECT_EQ(JsonStatuses(list.out), c.statuses);
        }

        auto check = RunCli({"check", w.device.string()});
        EXPECT_EQ(check.exitCode, c.checkExit) << check.out << check.err;

        w.List();
        EXPECT_EQ(TreeStatuses(*w.form.libraryTree), AsTheTreeShowsThem(c.statuses));
        EXPECT_EQ(w.messages.shown.size(), c.listFails ? 1 : 0);
        EXPECT_EQ(w.form.StatusPanel(1)->text().startsWith("Left by"), c.leftovers)
            << w.form.StatusPanel(1)->text().toStdString();
    }
}

}  // namespace
}  // namespace tessaly::test
