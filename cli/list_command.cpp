#include <nlohmann/json.hpp>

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
    // Names that are not valid UTF-8 get U+FFFD instead of making the output invalid JSON.
    out.SayVerbatim(array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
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
    const auto& images = listed.value();
    if (options.json) {
        PrintJson(out, images);
    } else {
        PrintText(out, images);
    }
    return ExitCode::Ok;
}

}  // namespace tessaly::cli
