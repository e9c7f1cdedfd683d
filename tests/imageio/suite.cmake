# The image input and output layer through its reader interface; libpng and libtiff write the
# files it reads.
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
target_link_libraries(${suite}_tests PRIVATE epsfilt_imageio PNG::PNG TIFF::TIFF)
