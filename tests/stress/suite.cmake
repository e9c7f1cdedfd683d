# The stress test compares the kernel's state the way the fuzz harness does.
target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
