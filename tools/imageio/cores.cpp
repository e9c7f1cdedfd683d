// The command's pool of cores (see cores.h).
#include "imageio/cores.h"

#include <atomic>
#include <thread>

namespace imageio {

namespace {

int32_t machineCores() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int32_t>(cores);
}

// Cores taken by workers and their helpers; may pass the machine's count when more workers
// were asked for than there are cores, and then nothing is lent.
std::atomic<int32_t> coresInUse{0};

}  // namespace

HeldCore::HeldCore() { coresInUse.fetch_add(1); }
HeldCore::~HeldCore() { coresInUse.fetch_sub(1); }

int32_t borrowCores(int32_t wanted) {
    const int32_t cores = machineCores();
    int32_t inUse = coresInUse.load();
    for (;;) {
        const int32_t free = cores - inUse;
        const int32_t taken = wanted < free ? wanted : free;
        if (taken <= 0) return 0;
        if (coresInUse.compare_exchange_weak(inUse, inUse + taken)) return taken;
    }
}

void returnCores(int32_t count) {
    if (count > 0) coresInUse.fetch_sub(count);
}

}  // namespace imageio
