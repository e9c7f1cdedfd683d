# The stress test compares the kernel's state the way the fuzz harness does.
target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
# The realistic stress reuses the preview tests' picture writers (libtiff's tiled RGB on the
# native build).
target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/preview/fixtures.cpp)
target_link_libraries(${suite}_tests PRIVATE ziraz60i_core)
