#pragma once

#include "voxlane_history/ids.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voxlane_history::item {

inline constexpr std::size_t page_size = 50;

// A final transcript handed to the history.
struct NewItem {
    std::string text;
    std::string language;
    std::string model;
    std::optional<std::string> target_app;
    std::optional<std::vector<float>> audio;  // mono, 16000 Hz
    std::uint64_t audio_ms = 0;
    std::uint64_t speech_ms = 0;
    std::uint64_t decode_ms = 0;
    std::uint64_t paste_ms = 0;
    float rtf = 0.0f;

    NewItem without_audio() const;
};

// One readable stored transcript.
struct Item {
    ItemId id;
    std::int64_t at = 0;
    std::string text;
    std::optional<std::string> target_app;
    std::string language;
    std::string model;
    std::uint64_t audio_ms = 0;
    std::uint64_t speech_ms = 0;
    std::uint64_t decode_ms = 0;
    std::uint64_t paste_ms = 0;
    std::optional<float> rtf;  // absent when it was not a finite number
    bool has_audio = false;
    std::optional<revision::RevisionId> shown_revision;
    std::optional<std::string> shown_text;

    bool operator==(const Item&) const = default;
};

// A row that could not be read; `format` is true when the record opened but
// its payload was not valid.
struct Unreadable {
    ItemId id;
    std::int64_t at = 0;
    bool has_audio = false;
    bool format = false;
    bool operator==(const Unreadable&) const = default;
};

using Entry = std::variant<Item, Unreadable>;

struct Cursor {
    std::int64_t at = 0;
    ItemId id;
    bool operator==(const Cursor&) const = default;
};

// At most 50 entries, newest first; `next` is present exactly when the page is full.
struct Page {
    std::vector<Entry> entries;
    std::optional<Cursor> next;
};

}  // namespace voxlane_history::item
