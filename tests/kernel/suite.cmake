# The application API compiled as C99 beside the C++ tests.
target_sources(${suite}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/kernel/c_api.c)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/kernel/c_api.c PROPERTIES
  COMPILE_OPTIONS "-std=c99;-pedantic-errors")
