// The faults tests inject into the kernel's services (armed through kernel/testing.h). Each
// take... call counts one call of its kind and says whether this one is to fail; each limit...
// call says how much of `count` this call may do.
#pragma once

#include <stdint.h>

#include <atomic>

bool takeOpenFault();
bool takeAllocationFault();
bool takePixelStorageFault();
bool takeSeekFault();
bool takeReadFault();
bool takeWriteFault();
bool takeCloseFault();
uint32_t limitRead(uint32_t count);
uint32_t limitWrite(uint32_t count);

// Set while a read allowance or a failing read is armed; read directly by the one-byte fast
// path, which then leaves every read to the general path.
extern std::atomic<bool> readFaultsArmed;
inline bool readsLimited() { return readFaultsArmed.load(std::memory_order_relaxed); }
