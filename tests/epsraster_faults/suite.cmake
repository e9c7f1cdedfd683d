# The raster reader's allocation-fault walk, a program of its own since it replaces operator new
# (the raster reader's own tests replace it with a counter of their own).
target_link_libraries(${suite}_tests PRIVATE epsraster)
# ThreadSanitizer's C++ runtime defines operator new and delete itself; linked by the C driver,
# the program takes ThreadSanitizer without that part (as tests/epsraster/suite.cmake explains).
if("thread" IN_LIST EPSFILT_SANITIZE)
  set_target_properties(${suite}_tests PROPERTIES LINKER_LANGUAGE C)
  target_link_libraries(${suite}_tests PRIVATE stdc++ m)
endif()
