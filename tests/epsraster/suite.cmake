# The raster reader's tests. zlib, libjpeg, libpng and libtiff write the data its filters are
# checked against.
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
target_link_libraries(${suite}_tests PRIVATE epsraster epsraster_api ZLIB::ZLIB JPEG::JPEG PNG::PNG TIFF::TIFF)
# Ghostscript renders the producers' fixtures for comparison; without it they are compared with
# their source pictures only.
find_program(EPSFILT_GHOSTSCRIPT_PROGRAM NAMES gs)
if(EPSFILT_GHOSTSCRIPT_PROGRAM)
  target_compile_definitions(${suite}_tests PRIVATE
    EPSFILT_GHOSTSCRIPT="${EPSFILT_GHOSTSCRIPT_PROGRAM}")
endif()
# ThreadSanitizer's C++ runtime defines operator new and delete itself, and the allocation
# counter's replacements (allocation_counter.cpp) would clash with them at link time. The C
# driver links ThreadSanitizer without that part (its malloc and free still see every block),
# so under it the counter replaces them as in every other build.
if("thread" IN_LIST EPSFILT_SANITIZE)
  set_target_properties(${suite}_tests PROPERTIES LINKER_LANGUAGE C)
  target_link_libraries(${suite}_tests PRIVATE stdc++ m)
endif()
