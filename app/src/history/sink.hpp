#pragma once

// Where the dictation hands its takes to the history; may be called from
// any thread.

#include <voxlane_history/item.hpp>

namespace voxlane::history {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void dictation(bool busy) = 0;
    virtual void store(voxlane_history::item::NewItem item) = 0;
};

}  // namespace voxlane::history
