# The raster reader's tests. zlib, libjpeg, libpng and libtiff write the data its filters are
# checked against.
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
target_link_libraries(${suite}_tests PRIVATE epsraster ZLIB::ZLIB JPEG::JPEG PNG::PNG TIFF::TIFF)
