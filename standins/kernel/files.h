// The kernel's own file routines (kernel/files.cpp): the default I/O routines that krnOpen ...
// krnClose go through until a filter exchanges them.
#pragma once

#include <stdint.h>

#include "kernel/io_routines.h"

int32_t EPS_CALL kernelOpen(const char* fileName, int32_t flags, int32_t permission);
int32_t EPS_CALL kernelRead(int32_t handle, void* buffer, uint32_t count);
int32_t EPS_CALL kernelWrite(int32_t handle, const void* buffer, uint32_t count);
int32_t EPS_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin);
int32_t EPS_CALL kernelClose(int32_t handle);
extern const KrnIoRoutines kernelDefaultIo;
