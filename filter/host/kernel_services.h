// The eleven imaging-kernel services the filter calls, and the I/O routine types that
// krnExchangeIo swaps. The kernel library (DARAD60O) defines them; on Windows the filter imports
// them by ordinal, on ELF by name, so a host that defines its own krn* functions gets every call.
#pragma once

#include <stdint.h>

#include "host/abi.h"
#include "host/records.h"

typedef int32_t(EPS_CALL* OpenRoutine)(const char* fileName, int32_t flags, int32_t permission);
typedef int32_t(EPS_CALL* ReadRoutine)(int32_t handle, void* buffer, uint32_t count);
typedef int32_t(EPS_CALL* WriteRoutine)(int32_t handle, const void* buffer, uint32_t count);
typedef int32_t(EPS_CALL* SeekRoutine)(int32_t handle, int32_t offset, int32_t origin);
typedef int32_t(EPS_CALL* CloseRoutine)(int32_t handle);

// Open flags and permissions as the kernel defines them.
enum {
    kOpenReadFlags = 0x8000,  // binary, read-only
    kOpenReadPermission = 0x100,
    kOpenCreateFlags = 0x8302,  // binary, truncate, create, read-write
    kOpenCreatePermission = 0x80
};

enum { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

#ifndef KRN_API
#define KRN_API
#endif

EPS_EXTERN_C KRN_API int32_t EPS_CALL krnOpen(const char* fileName, int32_t flags,
                                              int32_t permission);                            // 218
EPS_EXTERN_C KRN_API int32_t EPS_CALL krnClose(int32_t handle);                               // 217
EPS_EXTERN_C KRN_API int32_t EPS_CALL krnRead(int32_t handle, void* buffer, uint32_t count);  // 219
EPS_EXTERN_C KRN_API int32_t EPS_CALL krnSeek(int32_t handle, int32_t offset,
                                              int32_t origin);  // 220
EPS_EXTERN_C KRN_API int32_t EPS_CALL krnWrite(int32_t handle, const void* buffer,
                                               uint32_t count);  // 221
EPS_EXTERN_C KRN_API int32_t EPS_CALL krnExchangeIo(OpenRoutine* open, ReadRoutine* read,
                                                    WriteRoutine* write, SeekRoutine* seek,
                                                    CloseRoutine* close);          // 223
EPS_EXTERN_C KRN_API void* EPS_CALL krnAlloc(uint32_t size);                       // 203
EPS_EXTERN_C KRN_API void* EPS_CALL krnAllocBlock(uint32_t size, uint32_t count);  // 204
EPS_EXTERN_C KRN_API void EPS_CALL krnFree(void* memory);                          // 208
EPS_EXTERN_C KRN_API int32_t EPS_CALL krnInitBitmap(BitmapDescriptor* bitmap, int32_t width,
                                                    int32_t height, int32_t bitsPerPixel);  // 146
EPS_EXTERN_C KRN_API int32_t EPS_CALL krnRefreshPalette(BitmapDescriptor* bitmap);          // 183
