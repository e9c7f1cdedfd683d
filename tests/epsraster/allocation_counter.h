// This test program replaces operator new and delete so that a test can see what the code it
// watches allocates: the bytes held at most at once, and a failure of the n-th allocation that
// asks not to throw (the kind the raster reader makes and handles). Outside a watch nothing is
// counted and nothing fails.
#pragma once

#include <stdint.h>

namespace allocation_counter {

struct Watch {
    // Starts counting; `failAt` > 0 makes the failAt-th nothrow allocation from now fail, or
    // the failAt-th allocation that throws when `throwing` (it throws std::bad_alloc).
    explicit Watch(int64_t failAt = 0, bool throwing = false);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    int64_t peakBytes() const;     // held at most at once, counted from the watch's start
    int64_t heldBytes() const;     // held now, allocated since the start and not yet freed
    int64_t nothrowCount() const;  // nothrow allocations asked for so far
    bool failed() const;           // the failAt-th came and was refused
};

}  // namespace allocation_counter
