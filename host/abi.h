// Calling convention and symbol visibility shared by the filter, the kernel and the sibling.
//
// On 32-bit Windows every entry, kernel service and routine carried in a record uses __stdcall;
// everywhere else the platform's C convention applies.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define EPS_CALL __stdcall
#else
#define EPS_CALL
#endif

#if defined(_WIN32)
#define EPS_EXPORT
#else
#define EPS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define EPS_EXTERN_C extern "C"
#else
#define EPS_EXTERN_C
#endif
