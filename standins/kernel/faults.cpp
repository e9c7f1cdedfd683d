// The faults tests inject: counters that make the n-th call of a kind fail, allowances that make
// reads and writes short, and the thread they may be confined to.
#include "kernel/faults.h"

#include <initializer_list>

#include "kernel/platform.h"
#include "kernel/testing.h"

namespace {

std::atomic<int64_t> allocationFaultIn{0};
std::atomic<int64_t> openFaultIn{0};
std::atomic<int64_t> seekFaultIn{0};
std::atomic<int64_t> readFaultIn{0};
std::atomic<int64_t> writeFaultIn{0};
std::atomic<int64_t> closeFaultIn{0};
std::atomic<int64_t> pixelFaultIn{0};
std::atomic<int64_t> readAllowance{-1};
std::atomic<int64_t> writeAllowance{-1};

// The thread faults are confined to, by the address of its own `threadTag`; 0 for every thread.
KERNEL_THREAD_LOCAL char threadTag;
std::atomic<uintptr_t> faultThread{0};

// Asked only once a fault is armed, so that calls cost nothing more without one. A confined
// fault is armed after its thread is named and reset before the name is cleared, so a count
// read with acquire order is always seen together with its thread.
bool faultsApplyHere() {
    uintptr_t confinedTo = faultThread.load(std::memory_order_relaxed);
    return confinedTo == 0 || confinedTo == reinterpret_cast<uintptr_t>(&threadTag);
}

bool countDown(std::atomic<int64_t>& counter) {
    int64_t value = counter.load(std::memory_order_acquire);
    while (value > 0) {
        if (!faultsApplyHere()) return false;
        if (counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return value == 1;
        }
    }
    return false;
}

uint32_t takeAllowance(std::atomic<int64_t>& allowance, uint32_t count) {
    int64_t left = allowance.load(std::memory_order_acquire);
    while (left >= 0) {
        if (!faultsApplyHere()) return count;
        uint32_t granted = left < count ? static_cast<uint32_t>(left) : count;
        if (allowance.compare_exchange_weak(left, left - granted, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
            return granted;
        }
    }
    return count;
}

}  // namespace

std::atomic<bool> readFaultsArmed{false};

bool takeOpenFault() { return countDown(openFaultIn); }
bool takeAllocationFault() { return countDown(allocationFaultIn); }
bool takePixelStorageFault() { return countDown(pixelFaultIn); }
bool takeSeekFault() { return countDown(seekFaultIn); }
bool takeReadFault() { return countDown(readFaultIn); }
bool takeWriteFault() { return countDown(writeFaultIn); }
bool takeCloseFault() { return countDown(closeFaultIn); }
uint32_t limitRead(uint32_t count) { return takeAllowance(readAllowance, count); }
uint32_t limitWrite(uint32_t count) { return takeAllowance(writeAllowance, count); }

void krnTestFailAllocation(int64_t n) { allocationFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailOpen(int64_t n) { openFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailSeek(int64_t n) { seekFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailRead(int64_t n) {
    readFaultIn.store(n < 0 ? 0 : n);
    if (n > 0) readFaultsArmed.store(true);
}
void krnTestFailWrite(int64_t n) { writeFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailClose(int64_t n) { closeFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailPixelStorage(int64_t n) { pixelFaultIn.store(n < 0 ? 0 : n); }
void krnTestLimitReads(int64_t bytes) {
    readAllowance.store(bytes < 0 ? -1 : bytes);
    // A failing read still armed keeps the fast path off.
    readFaultsArmed.store(bytes >= 0 || readFaultIn.load() > 0);
}
void krnTestLimitWrites(int64_t bytes) { writeAllowance.store(bytes < 0 ? -1 : bytes); }
int32_t krnTestFaultPending(void) {
    for (const std::atomic<int64_t>* counter :
         {&allocationFaultIn, &openFaultIn, &seekFaultIn, &readFaultIn, &writeFaultIn,
          &closeFaultIn, &pixelFaultIn}) {
        if (counter->load() > 0) return 1;
    }
    return 0;
}
void krnTestConfineFaultsToThisThread(void) {
    faultThread.store(reinterpret_cast<uintptr_t>(&threadTag));
}
void krnTestResetFaults(void) {
    allocationFaultIn.store(0);
    openFaultIn.store(0);
    seekFaultIn.store(0);
    readFaultIn.store(0);
    writeFaultIn.store(0);
    closeFaultIn.store(0);
    pixelFaultIn.store(0);
    readAllowance.store(-1);
    writeAllowance.store(-1);
    readFaultsArmed.store(false);
    faultThread.store(0);
}
