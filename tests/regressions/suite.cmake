# The replay runs every input through the fuzz harness itself.
target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)

# Where the command is built, its readers too, for the readers corpora.
if(TARGET epsfilt_cli)
  include(${PROJECT_SOURCE_DIR}/fuzz/readers.cmake)
  target_sources(${suite}_tests PRIVATE ${EPSFILT_CLI_READER_SOURCES}
                 ${PROJECT_SOURCE_DIR}/fuzz/readers_harness.cpp)
  target_compile_definitions(${suite}_tests PRIVATE EPSFILT_FUZZ_READERS)
  target_link_libraries(${suite}_tests PRIVATE ${EPSFILT_CLI_READER_LIBRARIES})
endif()

# The raster EPS reader's corpora, where it is built.
if(TARGET epsraster)
  target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/epsraster_harness.cpp)
  target_compile_definitions(${suite}_tests PRIVATE EPSFILT_FUZZ_EPSRASTER)
  target_link_libraries(${suite}_tests PRIVATE epsraster)
endif()
