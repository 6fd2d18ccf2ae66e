#include "store/copy_back_plan.h"

#include <algorithm>

#include "store/store.h"

namespace tessaly::store {

CopyBackPlan PlanCopyBack(const Store& store, const std::vector<std::string>& names) {
    CopyBackPlan plan;
    plan.images.reserve(names.size());
    for (const std::string& name : names) {
        PlannedImage planned{name, std::nullopt, std::nullopt};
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

}  // namespace tessaly::store
