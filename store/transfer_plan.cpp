/*
 * Builds a plan in one pass over the given paths and lets callers query it afterwards.
 * PlanTransfer does not stop at a source with a fault: it stores the fault in that source's entry,
 * and the lookups scan the entries in list order. The pointers they return lead into the plan's
 * own vector, so they hold only while the plan lives and its source list is unchanged.
 */
#include "store/transfer_plan.h"

#include <map>

#include "platform/paths.h"
#include "store/measure.h"

namespace tessaly::store {

const PlannedSource* TransferPlan::Unmeasured() const {
    for (const auto& source : sources) {
        if (source.error) {
            return &source;
        }
    }
    return nullptr;
}

const PlannedSource* TransferPlan::Misnamed() const {
    for (const auto& source : sources) {
        if (source.nameFault != ImageNameFault::None) {
            return &source;
        }
    }
    return nullptr;
}

std::vector<const PlannedSource*> TransferPlan::TooLarge() const {
    std::vector<const PlannedSource*> tooLarge;
    for (const auto& source : sources) {
        if (source.tooLarge) {
            tooLarge.push_back(&source);
        }
    }
    return tooLarge;
}

TransferPlan PlanTransfer(const std::vector<std::filesystem::path>& sources,
                          std::uint64_t partSize) {
    TransferPlan plan;
    std::map<std::string, std::size_t> seen;
    for (const auto& path : sources) {
        PlannedSource source;
        source.path = path;
        source.name = FileName(platform::Utf8FromPath(path));
        source.nameFault = ImageNameFaultOf(source.name);
        if (auto size = FileSizeOf(path)) {
            source.size = size.value();
        } else {
            // The size stays 0 here, so the source adds nothing to either total and cannot count
            // as too large.
            source.error = size.error();
        }
        source.parts = PartCount(source.size, partSize);
        source.tooLarge = source.size > MaxImageSize(partSize);
        plan.totalSize += source.size;
        plan.roomNeeded += source.tooLarge ? 0 : source.size;
        // The index is taken before the push below, so it is the one this source will get. emplace
        // keeps the first holder of a name: for A.iso, b.iso, a.iso the pair is 0 and 2.
        auto [first, fresh] = seen.emplace(LowerAZ(source.name), plan.sources.size());
        if (!fresh && !plan.sameName) {
            plan.sameName = std::pair(first->second, plan.sources.size());
        }
        plan.sources.push_back(std::move(source));
    }
    return plan;
}

}  // namespace tessaly::store
