/*
 * Looks each name up in the store in turn and keeps a failed lookup as that image's own error, so
 * the names after it are still planned.
 */
#include "store/copy_back_plan.h"

#include "store/store.h"

namespace tessaly::store {

CopyBackPlan PlanCopyBack(const Store& store, const std::vector<std::string>& names) {
    CopyBackPlan plan;
    plan.images.reserve(names.size());
    for (const std::string& name : names) {
        PlannedImage planned{name, std::nullopt, std::nullopt};
        if (auto found = store.Find(name); !found) {
            planned.error = found.error();
        } else if (found.value()) {
            planned.image = std::move(*found.value());
        }
        // Asked before the move below, which takes the image out of planned.
        if (planned.Copied()) {
            plan.roomNeeded += planned.image->size.value_or(0);
        }
        plan.images.push_back(std::move(planned));
    }
    return plan;
}

}  // namespace tessaly::store
