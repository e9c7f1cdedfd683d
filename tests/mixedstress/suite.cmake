# The mixed stress compares the kernel's state the way the fuzz harness does, and borrows the
# preview tests' picture writers (libtiff's tiled RGB on the native build).
target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp
                                      ${PROJECT_SOURCE_DIR}/tests/preview/fixtures.cpp)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(${suite}_tests PRIVATE ziraz60i_core)
add_dependencies(${suite}_tests ZIRAZ60I)
