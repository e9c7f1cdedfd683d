// The faults tests inject into the kernel's services (armed through kernel/testing.h). Each
// take... call counts one call of its kind and says whether this one is to fail; each limit...
// call says how much of `count` this call may do.
//
// Only a kernel built for tests (EPSFILT_TEST_HOOKS) has them. Elsewhere each call below is a
// constant the compiler folds away, so that the services the filter calls pay nothing for
// faults no one can arm.
#pragma once

#include <stdint.h>

#if defined(EPSFILT_TEST_HOOKS)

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

#else

inline bool takeOpenFault() { return false; }
inline bool takeAllocationFault() { return false; }
inline bool takePixelStorageFault() { return false; }
inline bool takeSeekFault() { return false; }
inline bool takeReadFault() { return false; }
inline bool takeWriteFault() { return false; }
inline bool takeCloseFault() { return false; }
inline uint32_t limitRead(uint32_t count) { return count; }
inline uint32_t limitWrite(uint32_t count) { return count; }
inline bool readsLimited() { return false; }

#endif
