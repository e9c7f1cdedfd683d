// Shared between the kernel's own files; not part of any interface.
#pragma once

#include <stdint.h>

#include <atomic>

#include "host/kernel_services.h"
#include "kernel/testing.h"

// The kernel's own file routines (kernel/files.cpp).
int32_t EPS_CALL kernelOpen(const char* fileName, int32_t flags, int32_t permission);
int32_t EPS_CALL kernelRead(int32_t handle, void* buffer, uint32_t count);
int32_t EPS_CALL kernelWrite(int32_t handle, const void* buffer, uint32_t count);
int32_t EPS_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin);
int32_t EPS_CALL kernelClose(int32_t handle);
extern const KrnIoRoutines kernelDefaultIo;
int32_t openHandleCount();

// Faults (kernel/services.cpp): each returns what the call may do now.
bool takeOpenFault();
bool takeAllocationFault();
bool takeSeekFault();
bool takeReadFault();
bool takeWriteFault();
bool takeCloseFault();
uint32_t limitRead(uint32_t count);
// Set while a read allowance or a failing read is armed; read directly by the one-byte fast
// path, which then leaves every read to the general path.
extern std::atomic<bool> readFaultsArmed;
inline bool readsLimited() { return readFaultsArmed.load(std::memory_order_relaxed); }
uint32_t limitWrite(uint32_t count);
