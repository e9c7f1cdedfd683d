// Where the benchmarks find the built filter module: the path CMake gives (built_modules.h).
#pragma once

#include <string>

#include "built_modules.h"

inline std::string filterModulePath() { return EPSFILT_FILTER_MODULE; }
