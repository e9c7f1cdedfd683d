# The replay runs every input through the fuzz harness itself.
target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
