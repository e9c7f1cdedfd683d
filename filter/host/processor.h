// What the processor offers beyond what the build assumes, for code with faster forms for some
// instruction sets that picks one at run time. Each answer comes from the processor and the
// system together (the vector state must be enabled). Only x86 builds have these questions.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
inline bool processorHasSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
}

inline bool processorHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}

inline bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif
