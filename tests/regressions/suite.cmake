# The replay runs every input through the fuzz harness itself.
target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)

# The command's PNG, PNM and TIFF readers' corpora, where its image layer is built.
if(TARGET epsfilt_imageio)
  target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/readers_harness.cpp)
  target_compile_definitions(${suite}_tests PRIVATE EPSFILT_FUZZ_READERS)
  target_link_libraries(${suite}_tests PRIVATE epsfilt_imageio)
endif()

# The raster EPS reader's corpora, where it is built.
if(TARGET epsraster)
  target_sources(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/epsraster_harness.cpp)
  target_compile_definitions(${suite}_tests PRIVATE EPSFILT_FUZZ_EPSRASTER)
  target_link_libraries(${suite}_tests PRIVATE epsraster)
endif()
