target_link_libraries(${suite}_tests PRIVATE epsraster)
