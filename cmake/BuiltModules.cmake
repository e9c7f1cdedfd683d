# Where this build puts its modules, for the programs that load them by path (the tests, the
# benchmarks and the fuzz targets): one generated header, built_modules.h, whose paths CMake takes
# from the targets themselves, so that no program spells a module's file name or folder. Link
# epsfilt_built_modules and include "built_modules.h".
set(EPSFILT_BUILT_MODULES_DIR ${PROJECT_BINARY_DIR}/generated)
file(GENERATE OUTPUT ${EPSFILT_BUILT_MODULES_DIR}/built_modules.h CONTENT
"// Where this build puts its modules; written by cmake/BuiltModules.cmake from the targets.
#pragma once

// The filter module (EPSFILT.DLL or libepsfilt.so), the kernel stand-in and the sibling.
#define EPSFILT_FILTER_MODULE \"$<TARGET_FILE:epsfilt>\"
#define EPSFILT_KERNEL_MODULE \"$<TARGET_FILE:DARAD60O>\"
#define EPSFILT_SIBLING_MODULE \"$<TARGET_FILE:ZIRAZ60I>\"
// The one folder all three lie in (the filter finds the sibling beside itself).
#define EPSFILT_MODULE_FOLDER \"$<TARGET_FILE_DIR:epsfilt>\"
")
add_library(epsfilt_built_modules INTERFACE)
target_include_directories(epsfilt_built_modules INTERFACE ${EPSFILT_BUILT_MODULES_DIR})
add_dependencies(epsfilt_built_modules epsfilt DARAD60O ZIRAZ60I)
