# The command's PNG, PNM and TIFF readers, compiled from cli/ into the readers fuzz target and the
# regression replay (the fuzz preset does not build the command): every source of the command
# but its main, so that a file the readers come to need is there without a change here, and
# what those sources link.
file(GLOB EPSFILT_CLI_READER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/cli/*.cpp)
list(REMOVE_ITEM EPSFILT_CLI_READER_SOURCES ${PROJECT_SOURCE_DIR}/tools/cli/main.cpp)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
set(EPSFILT_CLI_READER_LIBRARIES epsfilt_psread epsraster DARAD60O PNG::PNG TIFF::TIFF ZLIB::ZLIB
    Threads::Threads ${CMAKE_DL_LIBS})
