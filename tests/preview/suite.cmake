# The preview tests drive the sibling's entries and decoders directly as well as through the
# built modules, and on the native build write some fixtures with libtiff.
target_link_libraries(${suite}_tests PRIVATE ziraz60i_core)
add_dependencies(${suite}_tests ZIRAZ60I)
