#pragma once

#include <chrono>
#include <cstdint>

namespace voxlane_paste {

// The timing of one paster.
struct PasteOptions {
    std::chrono::milliseconds settle{0};         // after writing the text, before the key stroke
    std::chrono::milliseconds restore_delay{0};  // after a sent key stroke, before the restore
    bool restore = false;                        // keep the old clipboard and put it back
};

// Why a paste that was to put the old contents back did not.
enum class NotRestored : std::uint8_t {
    ChangedMeanwhile,  // someone else wrote the clipboard (or it could not be read)
    NotKept,           // the old contents could not be kept: the text stays
    NeverTaken,        // the text was typed: the clipboard was never touched
};

// The outcome of one successful paste.
struct PasteReport {
    std::uint64_t ms = 0;   // from the start of the paste to its end
    bool restored = false;  // the old contents were written back
    NotRestored why_not = NotRestored::ChangedMeanwhile;  // when not restored
    bool operator==(const PasteReport&) const = default;
};

// Whole milliseconds of a span given as seconds and nanoseconds; never wraps.
std::uint64_t whole_ms(std::uint64_t seconds, std::uint32_t nanoseconds);

// Whole milliseconds of a monotonic span; a negative span counts as zero.
std::uint64_t whole_ms(std::chrono::nanoseconds span);

}  // namespace voxlane_paste
