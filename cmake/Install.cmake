# Installation: the command, the three modules in one folder, the man page, the application API
# headers, a pkg-config file and a CMake package configuration, so that another program can
# find_package(epsfilt) and link epsfilt::kernel (the kernel stand-in's application API).
include(CMakePackageConfigHelpers)

if(WIN32)
  set(EPSFILT_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(EPSFILT_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/epsfilt CACHE STRING
      "Folder of the installed filter modules, relative to the prefix")
endif()
set(EPSFILT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/epsfilt)

# A build made for tests would install a kernel with the tests' hooks: the install says so.
if(EPSFILT_TEST_HOOKS)
  install(CODE "message(WARNING \"This build was made for tests: its kernel has the test hooks \"
                \"(EPSFILT_TEST_HOOKS=ON). The build to install is the release preset's.\")")
endif()

# The modules keep their own names and find each other beside themselves ($ORIGIN).
set_target_properties(DARAD60O PROPERTIES EXPORT_NAME kernel)
set_target_properties(epsfilt_host PROPERTIES EXPORT_NAME host)
install(TARGETS DARAD60O epsfilt_host EXPORT epsfiltTargets
  LIBRARY DESTINATION ${EPSFILT_INSTALL_MODULEDIR}
  RUNTIME DESTINATION ${EPSFILT_INSTALL_MODULEDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS epsfilt
  LIBRARY DESTINATION ${EPSFILT_INSTALL_MODULEDIR}
  RUNTIME DESTINATION ${EPSFILT_INSTALL_MODULEDIR})
if(TARGET ZIRAZ60I)
  install(TARGETS ZIRAZ60I
    LIBRARY DESTINATION ${EPSFILT_INSTALL_MODULEDIR}
    RUNTIME DESTINATION ${EPSFILT_INSTALL_MODULEDIR})
endif()
# The command and its man page install from cli/, which reads EPSFILT_INSTALL_MODULEDIR.

# The application API: what a program needs to load a filter, describe, load and save, and no
# more. Each header is C99 (app.hpp is C++17); the filter's own helpers in host/ (bitmap set-up,
# byte helpers, the kernel block, the processor's features) are C++ internals of the modules and
# stay out. The install test checks that exactly these are installed and that each compiles alone.
set(EPSFILT_API_HOST_HEADERS abi.h records.h status.h kernel_services.h)
list(TRANSFORM EPSFILT_API_HOST_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/filter/host/)
install(FILES ${EPSFILT_API_HOST_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/epsfilt/host)
install(FILES ${PROJECT_SOURCE_DIR}/standins/kernel/app.h ${PROJECT_SOURCE_DIR}/standins/kernel/app.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/epsfilt/kernel)

install(EXPORT epsfiltTargets NAMESPACE epsfilt:: DESTINATION ${EPSFILT_INSTALL_CMAKEDIR})
if(WIN32)
  set(EPSFILT_FILTER_MODULE_NAME EPSFILT.DLL)
else()
  set(EPSFILT_FILTER_MODULE_NAME libepsfilt.so)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/epsfiltConfig.cmake.in
  ${PROJECT_BINARY_DIR}/epsfiltConfig.cmake
  INSTALL_DESTINATION ${EPSFILT_INSTALL_CMAKEDIR}
  PATH_VARS EPSFILT_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/epsfiltConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/epsfiltConfig.cmake
              ${PROJECT_BINARY_DIR}/epsfiltConfigVersion.cmake
        DESTINATION ${EPSFILT_INSTALL_CMAKEDIR})

# pkg-config: the paths are relative to the file's own folder, so the installed tree can move.
file(RELATIVE_PATH EPSFILT_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" EPSFILT_PC_TO_PREFIX "${EPSFILT_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/epsfilt.pc.in ${PROJECT_BINARY_DIR}/epsfilt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/epsfilt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
