# The mixed stress uses the preview tests' picture writers (libtiff's tiled RGB on the native
# build) and the sibling's core.
target_link_libraries(${suite}_tests PRIVATE epsfilt_preview_fixtures ziraz60i_core)
