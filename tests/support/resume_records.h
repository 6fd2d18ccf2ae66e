#pragma once

// What the records of interrupted transfers in a store folder say was flushed, read the tests'
// own way (not the store's reader): the lengths of their ranges by stored file.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "store/transfer_names.h"
#include "support/unplug_device.h"

namespace tessaly::test {

struct Recorded {
    int records = 0;                       // how many records the folder holds
    bool committing = false;               // one of them says its run had begun its commit
    std::map<int, std::uint64_t> lengths;  // by the stored file's position

    std::uint64_t Length(int position) const {
        const auto found = lengths.find(position);
        return found == lengths.end() ? 0 : found->second;
    }

    // The bytes a later transfer may go on from: none once the commit had begun, which nothing
    // continues.
    std::uint64_t Kept() const {
        std::uint64_t kept = 0;
        for (const auto& [position, length] : lengths) {
            kept += length;
        }
        return committing ? 0 : kept;
    }
};

inline Recorded ReadRecords(const std::filesystem::path& folder) {
    Recorded recorded;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto file = store::ParseTransferFileName(entry.path().filename().string());
        if (!file || file->kind != store::TransferFileKind::Resume) {
            continue;
        }
        ++recorded.records;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            int position = 0;
            std::uint64_t offset = 0;
            std::uint64_t length = 0;
            if (std::sscanf(line.c_str(), "range %d %" SCNu64 " %" SCNu64, &position, &offset,
                            &length) == 3) {
                recorded.lengths[position] += length;
            } else if (line == "commit") {
                recorded.committing = true;
            }
        }
    }
    return recorded;
}

// The bytes written to the device to store an image: to anything but the run's lock, journals
// and records.
inline std::uint64_t ImageBytesWritten(const std::vector<DeviceCall>& calls) {
    std::uint64_t written = 0;
    for (const DeviceCall& call : calls) {
        if (call.call != "write") {
            continue;
        }
        const auto file =
            store::ParseTransferFileName(std::filesystem::path(call.path).filename().string());
        const bool bookkeeping =
            file && (file->kind == store::TransferFileKind::Lock || store::IsJournal(file->kind) ||
                     file->kind == store::TransferFileKind::Resume);
        if (!bookkeeping) {
            written += call.bytes;
        }
    }
    return written;
}

}  // namespace tessaly::test
