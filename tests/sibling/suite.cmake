# The sibling's tests drive its entries and decoders directly as well as through the built
# modules, and on the native build write some pictures with libtiff.
target_link_libraries(${suite}_tests PRIVATE epsfilt_preview_fixtures ziraz60i_core)
