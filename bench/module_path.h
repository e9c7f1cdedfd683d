// Where the benchmarks find the built filter module.
#pragma once

#include <string>

inline std::string filterModulePath() {
#ifdef _WIN32
    return std::string(EPSFILT_MODULE_DIR) + "/EPSFILT.DLL";
#else
    return std::string(EPSFILT_MODULE_DIR) + "/libepsfilt.so";
#endif
}
