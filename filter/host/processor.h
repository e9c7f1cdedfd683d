// What the processor offers beyond what the build assumes, for the hot loops that have faster
// forms for some instruction sets (psread/hexdecode.cpp, pswrite/hexformat.cpp) and pick one at
// run time: the 32-bit Windows module runs on processors with and without each of them. Each
// answer comes from the processor and the system together (the vector state must be enabled).
// Only x86 builds have these questions; elsewhere every answer is no.
#pragma once

enum class InstructionSet { Sse2, Ssse3, Avx2 };

inline bool processorOffers(InstructionSet set) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    switch (set) {
        case InstructionSet::Sse2: return __builtin_cpu_supports("sse2") != 0;
        case InstructionSet::Ssse3: return __builtin_cpu_supports("ssse3") != 0;
        case InstructionSet::Avx2: return __builtin_cpu_supports("avx2") != 0;
    }
#endif
    (void)set;
    return false;
}
