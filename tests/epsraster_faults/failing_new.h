// A replacement of operator new and delete for the raster reader's allocation-fault walk: the
// n-th allocation from now fails (std::bad_alloc, or null for the nothrow forms), and the blocks
// held are counted.
#pragma once

#include <stdint.h>

namespace failing_new {

void failAllocation(int64_t n);  // 1 = the next allocation; 0 turns it off
bool failureTaken();             // the armed allocation came and failed
void reset();
int64_t liveBlocks();  // blocks from operator new not yet deleted

}  // namespace failing_new
