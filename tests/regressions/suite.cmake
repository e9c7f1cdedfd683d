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

# Which previews the sibling of this build reads: the replay expects the answers of its reader.
get_target_property(sibling_definitions ziraz60i_core INTERFACE_COMPILE_DEFINITIONS)
if(sibling_definitions MATCHES "EPSFILT_SIBLING_LIBTIFF")
  target_compile_definitions(${suite}_tests PRIVATE EPSFILT_SIBLING_LIBTIFF)
endif()
