#include "support/kernel_state.h"

namespace testing_support {

KernelState kernelState() {
    KernelState state;
    state.liveAllocations = krnTestLiveAllocations();
    state.openHandles = krnTestOpenHandles();
    krnTestCurrentIo(&state.io);
    return state;
}

bool sameIo(const KrnIoRoutines& a, const KrnIoRoutines& b) {
    return a.open == b.open && a.read == b.read && a.write == b.write && a.seek == b.seek &&
           a.close == b.close;
}

std::string compareKernelState(const KernelState& before, const KernelState& after) {
    std::string failure;
    if (after.liveAllocations != before.liveAllocations) {
        failure += "live allocations went from " + std::to_string(before.liveAllocations) + " to " +
                   std::to_string(after.liveAllocations) + "; ";
    }
    if (after.openHandles != before.openHandles) {
        failure += "open handles went from " + std::to_string(before.openHandles) + " to " +
                   std::to_string(after.openHandles) + "; ";
    }
    if (!sameIo(before.io, after.io)) {
        failure += "the kernel's current I/O routines were not restored; ";
    }
    return failure;
}

}  // namespace testing_support
