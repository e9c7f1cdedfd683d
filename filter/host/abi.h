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

// A layout check that holds in C++ and in C: C11 has a static assertion of its own; in C99 a
// false condition gives an array of negative size (every check declares the same array, which
// C allows as long as the declarations agree).
#if defined(__cplusplus)
#define EPS_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EPS_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define EPS_STATIC_ASSERT(condition, message) extern char epsLayoutCheck[(condition) ? 1 : -1]
#endif
