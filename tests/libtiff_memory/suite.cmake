# The walk over libtiff's own allocations replaces the C allocator of this program, which the
# sanitizers' allocators forbid; it uses the preview tests' TIFF writer, not libtiff's.
target_link_libraries(${suite}_tests PRIVATE epsfilt_preview_fixtures)
if(NOT WIN32 AND NOT EPSFILT_SANITIZE)
  target_compile_definitions(${suite}_tests PRIVATE EPSFILT_REPLACE_ALLOCATOR)
  target_link_libraries(${suite}_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
