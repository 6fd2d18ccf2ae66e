#include <algorithm>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/keep_awake.h"
#include "cli/output.h"
#include "cli/store_names.h"
#include "platform/paths.h"
#include "store/deletion.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/store.h"

namespace tessaly::cli {
namespace {

// rm takes image names only: a part's name, or any other file's, would delete an image that was
// never named. Usage when a name is no image file name with a stem.
ExitCode RequireImageNames(Output& out, const std::vector<std::string>& given) {
    for (const auto& name : given) {
        std::string why;
        switch (store::ImageNameFaultOf(name)) {
            case store::ImageNameFault::None:
            case store::ImageNameFault::NotPlain:  // RequirePlainNames said it
                break;
            case store::ImageNameFault::PartName:
                why = "a part file's name; rm takes the name of the image, which ends in .iso";
                break;
            case store::ImageNameFault::NotAnImage:
                why = "not an image file name; rm takes image names, which end in .iso";
                break;
            case store::ImageNameFault::NoStem:
                why = "an image file name needs a stem before .iso";
                break;
        }
        if (!why.empty()) {
            out.Complain(name + ": " + why + "; nothing was deleted");
            return ExitCode::Usage;
        }
    }
    return ExitCode::Ok;
}

// Only images the listing shows are taken, so a mistyped name never deletes files that merely
// share its stem; a repeated stem is deleted once. Each is taken as the volume opens it (on FAT,
// movie.iso is Movie.iso) and named as the store spells it.
ExitCode ResolveNames(Output& out, const std::vector<std::string>& given, const store::Store& store,
                      std::vector<std::string>& names) {
    std::vector<store::StoredImage> images;
    if (auto code = ListImages(out, store, images); code != ExitCode::Ok) {
        return code;
    }
    std::vector<std::string> stems;
    for (const auto& name : given) {
        const store::StoredImage* image = store::ImageNamed(images, name);
        if (image == nullptr) {
            return NoSuchImage(out, store, name);
        }
        std::string stem = store::FileStem(image->name);
        if (std::find(stems.begin(), stems.end(), stem) == stems.end()) {
            stems.push_back(stem);
            names.push_back(image->name);
        }
    }
    return ExitCode::Ok;
}

// With `asked`, only the files the question named are deleted, or none.
ExitCode DeleteOne(Output& out, const std::string& name, const store::Store& store,
                   const store::StemFiles* asked) {
    auto result = store.Delete(name, asked);
    for (const auto& deleted : result.deleted) {
        out.Say("deleted " + deleted);
    }
    for (const auto& failure : result.failures) {
        out.Complain("not deleted: " + failure.Message());
    }
    if (result.deleted.empty() && result.failures.empty()) {
        out.Complain(name + ": nothing was deleted; the store changed since it was listed");
        return ExitCode::Failed;
    }
    return FailedIfAny(result.failures);
}

}  // namespace

ExitCode RunRemove(const Context& context, const RemoveOptions& options) {
    Output& out = context.output;
    if (auto code = RequireFolder(out, options.device, "device"); code != ExitCode::Ok) {
        return code;
    }
    if (auto code = RequirePlainNames(out, options.images); code != ExitCode::Ok) {
        return code;
    }
    if (auto code = RequireImageNames(out, options.images); code != ExitCode::Ok) {
        return code;
    }
    if (!options.yes && !context.ask) {
        out.Complain(
            "rm deletes only with consent: give --yes, or run it on a terminal to be asked");
        return ExitCode::Usage;
    }
    store::Store store(options.device);
    out.WatchDevice(options.device);
    std::vector<std::string> names;
    if (auto code = ResolveNames(out, options.images, store, names); code != ExitCode::Ok) {
        return code;
    }

    ExitCode code = ExitCode::Ok;
    bool deletedAny = false;
    std::unique_ptr<platform::SleepBlock> awake;  // from the first deletion on
    for (const auto& name : names) {
        if (context.StopRequested()) {
            code = ExitCode::Interrupted;
            break;
        }
        std::optional<store::StemFiles> asked;
        if (!options.yes) {
            // What the question is about, to be compared with what is there after the answer.
            auto files = store.FilesToDelete(name);
            if (!files) {
                out.Complain(files.error());
                code = Worse(code, ExitCode::Failed);
                continue;
            }
            asked = std::move(files.value());
            auto answer =
                context.ask("Delete " + name + " and every store file of its stem? [y/N] ");
            if (answer == Answer::Interrupted) {
                code = ExitCode::Interrupted;
                break;
            }
            if (answer == Answer::Unreadable) {
                // The input is broken: no later question could be answered either.
                out.Complain("the answer could not be read from the terminal; " + name +
                             " and the images after it were not deleted");
                code = Worse(code, ExitCode::Failed);
                break;
            }
            if (answer == Answer::No) {
                out.Say("kept " + name);
                continue;
            }
        }
        if (!awake) {
            awake = KeepAwake("Deleting images on the device");
        }
        code = Worse(code, DeleteOne(out, name, store, asked ? &*asked : nullptr));
        deletedAny = true;
    }
    if (deletedAny) {
        // The removals count as done only once the folder's entries have reached the device.
        if (auto synced = store.Sync(); !synced) {
            out.Complain(synced.error());
            code = Worse(code, ExitCode::Failed);
        }
    }
    return code;
}

}  // namespace tessaly::cli
