// The processor cores the command's work shares, as one pool. Each file worker (-j) holds one
// core while it runs; work inside a file that can spread over several threads (the bands of a
// PNG file's deflate) borrows what is left and gives it back when done, so that the workers and
// their helpers together never run more threads than the machine has cores.
#pragma once

#include <stdint.h>

namespace imageio {

// Holds one core of the pool for as long as it lives (a file worker's own thread). A worker
// beyond the cores still runs; it only leaves nothing to borrow.
class HeldCore {
public:
    HeldCore();
    ~HeldCore();
    HeldCore(const HeldCore&) = delete;
    HeldCore& operator=(const HeldCore&) = delete;
};

// Takes up to `wanted` of the cores nobody holds, without waiting; returns how many it took,
// which the caller gives back with returnCores.
int32_t borrowCores(int32_t wanted);
void returnCores(int32_t count);

}  // namespace imageio
