#include "store/copy_back_plan.h"

#include <algorithm>
#include <unordered_map>

#include "store/join.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/store.h"

namespace tessaly::store {

Error PlannedImage::NotCopiedError() const {
    return image ? IncompleteImageNotJoined(name, *image) : NoImageToJoin(name);
}

CopyBackPlan PlanCopyBack(const Store& store, const std::vector<std::string>& names) {
    CopyBackPlan plan;
    plan.images.reserve(names.size());
    for (const std::string& name : names) {
        PlannedImage planned{name, std::nullopt, std::nullopt, std::nullopt};
        if (auto found = store.FindNamed(name); !found) {
            planned.error = found.error();
        } else if (found.value()) {
            planned.image = std::move(*found.value());
            // Two spellings of one image on a store that ignores case: copied once.
            if (std::any_of(plan.images.begin(), plan.images.end(), [&](const PlannedImage& p) {
                    return p.image && p.image->name == planned.image->name;
                })) {
                continue;
            }
        }
        if (planned.Copied()) {
            plan.roomNeeded += planned.image->size.value_or(0);
        }
        plan.images.push_back(std::move(planned));
    }
    return plan;
}

void PlanTargets(CopyBackPlan& plan, const std::filesystem::path& targetFolder) {
    const auto leaveOut = [&plan](PlannedImage& later, const PlannedImage& earlier) {
        later.sameFileAs = earlier.image->name;
        plan.roomNeeded -= later.image->size.value_or(0);
    };
    std::unordered_map<std::string, const PlannedImage*> first;
    std::vector<std::pair<PlannedImage*, const PlannedImage*>> caseOnly;
    for (PlannedImage& planned : plan.images) {
        if (!planned.Joined()) {
            continue;
        }
        const auto [at, isNew] = first.try_emplace(LowerAZ(planned.image->name), &planned);
        if (isNew) {
            continue;
        }
        if (at->second->image->name == planned.image->name) {
            leaveOut(planned, *at->second);  // one stored image named twice (a case-blind store)
        } else {
            caseOnly.emplace_back(&planned, at->second);
        }
    }
    if (caseOnly.empty() || !FolderIgnoresCase(targetFolder)) {
        return;
    }
    for (auto [later, earlier] : caseOnly) {
        leaveOut(*later, *earlier);
    }
}

}  // namespace tessaly::store
