# The application API compiled as C99 beside the C++ tests, and a filter module that misuses the
# kernel's record routines (shared, so that it links as every module of the build does).
target_sources(${suite}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/kernel/c_api.c)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/kernel/c_api.c PROPERTIES
  COMPILE_OPTIONS "-std=c99;-pedantic-errors")

add_library(kernel_misuse_filter SHARED ${CMAKE_CURRENT_SOURCE_DIR}/kernel/shims/misuse_filter.cpp)
epsfilt_target_defaults(kernel_misuse_filter)
target_link_libraries(kernel_misuse_filter PRIVATE epsfilt_host DARAD60O)
if(WIN32)
  target_link_options(kernel_misuse_filter PRIVATE -Wl,--kill-at)
endif()
target_compile_definitions(${suite}_tests PRIVATE
  MISUSE_FILTER_MODULE="$<TARGET_FILE:kernel_misuse_filter>")
add_dependencies(${suite}_tests kernel_misuse_filter)
