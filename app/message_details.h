#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// The detail lines under a message's main text: sizes and times as a person reads them.
namespace tessaly::app {

// "512 bytes", or "5.2 GiB (5,583,457,484 bytes)": the rounded figure and the exact one.
QString SizeText(std::uint64_t bytes);

// "512 bytes", "5.2 GiB": the rounded figure only, for the status bar.
QString ShortSizeText(std::uint64_t bytes);

// "0.4 s", "12 s", "2 min 5 s", "1 h 3 min".
QString DurationText(std::chrono::milliseconds elapsed);

// Why a run does not fit: the room it needs and the room the volume at `where` has free (nothing
// when the volume does not report its size).
QString RoomDetail(std::uint64_t needed, std::optional<std::uint64_t> free, const QString& where);

// What a finished run did: "3 images, 8.1 GiB (…) copied in 2 min 5 s."
QString DoneDetail(int images, std::uint64_t bytes, std::chrono::milliseconds elapsed);

}  // namespace tessaly::app
