# The end-to-end tests drive the built command; libpng and libtiff decode what it writes.
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
target_link_libraries(${suite}_tests PRIVATE PNG::PNG TIFF::TIFF util)
target_compile_definitions(${suite}_tests PRIVATE EPSFILT_COMMAND="$<TARGET_FILE:epsfilt_cli>")
add_dependencies(${suite}_tests epsfilt_cli)

# Installation, the package files and the example program, against a scratch prefix.
list(JOIN EPSFILT_SANITIZE "," install_sanitizers)
set(install_flags "")
set(install_c_flags "")
set(install_c_libraries "")
if(install_sanitizers)
  set(install_flags "-fsanitize=${install_sanitizers}")
  set(install_c_flags "${install_flags}")
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    # The kernel is C++: a C program linked with it needs the sanitizers' C++ runtime too.
    set(install_c_libraries "-fsanitize-link-c++-runtime -lstdc++")
  endif()
endif()
set(install_sibling OFF)
if(TARGET ZIRAZ60I)
  set(install_sibling ON)
endif()
# The test makes the build it installs (the release preset, without the tests' hooks) with this
# build's compilers and sanitizers, and holds its kernel against this one's, which has them.
add_test(NAME cli_install COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
         -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
         -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
         -DCXX=${CMAKE_CXX_COMPILER} -DCC=${CMAKE_C_COMPILER} "-DCXX_FLAGS=${install_flags}"
         "-DC_FLAGS=${install_c_flags}" "-DC_LIBRARIES=${install_c_libraries}"
         "-DSANITIZE=${install_sanitizers}" -DNM=${CMAKE_NM}
         -DTEST_KERNEL=$<TARGET_FILE:DARAD60O>
         -DHOOK_EXPORTS=${PROJECT_SOURCE_DIR}/standins/kernel/darad60o_test_hooks.def
         -DSIBLING=${install_sibling}
         -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/install_test.cmake)
set_tests_properties(cli_install PROPERTIES TIMEOUT 600)

# A library the durable-output test preloads into the command: its fsync always fails.
add_library(cli_failing_fsync MODULE ${CMAKE_CURRENT_SOURCE_DIR}/cli/shims/failing_fsync.cpp)
epsfilt_target_defaults(cli_failing_fsync)
target_compile_definitions(${suite}_tests PRIVATE
  FAILING_FSYNC_LIBRARY="$<TARGET_FILE:cli_failing_fsync>")
add_dependencies(${suite}_tests cli_failing_fsync)

# A filter module that loads every file in ways the EPS filter never does (rows bottom-up, a
# table changed part-way), found by the command through --modules in a folder of its own.
add_library(cli_scripted_filter MODULE ${CMAKE_CURRENT_SOURCE_DIR}/cli/shims/scripted_filter.cpp)
epsfilt_target_defaults(cli_scripted_filter)
target_include_directories(cli_scripted_filter PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(cli_scripted_filter PRIVATE DARAD60O)
set_target_properties(cli_scripted_filter PROPERTIES OUTPUT_NAME epsfilt
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/scripted-filter)
target_compile_definitions(${suite}_tests PRIVATE
  SCRIPTED_FILTER_FOLDER="${PROJECT_BINARY_DIR}/scripted-filter")
add_dependencies(${suite}_tests cli_scripted_filter)

# A library the output tests preload into the command: another user's swaps of new names in the
# output's folder for symbolic links, made before each call that works on a name.
add_library(cli_name_swapper MODULE ${CMAKE_CURRENT_SOURCE_DIR}/cli/shims/name_swapper.cpp)
epsfilt_target_defaults(cli_name_swapper)
target_link_libraries(cli_name_swapper PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(${suite}_tests PRIVATE
  NAME_SWAPPER_LIBRARY="$<TARGET_FILE:cli_name_swapper>")
add_dependencies(${suite}_tests cli_name_swapper)

# A library that interrupts the command while it sets up a private folder (see the shim).
add_library(cli_interrupting_mkdirat MODULE
            ${CMAKE_CURRENT_SOURCE_DIR}/cli/shims/interrupting_mkdirat.cpp)
epsfilt_target_defaults(cli_interrupting_mkdirat)
target_link_libraries(cli_interrupting_mkdirat PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(${suite}_tests PRIVATE
  INTERRUPTING_MKDIRAT_LIBRARY="$<TARGET_FILE:cli_interrupting_mkdirat>")
add_dependencies(${suite}_tests cli_interrupting_mkdirat)

# A library that counts the command's opens of one file (OPEN_COUNT_PATH) and writes the count
# to OPEN_COUNT_FILE when the command ends.
add_library(cli_open_counter MODULE ${CMAKE_CURRENT_SOURCE_DIR}/cli/shims/open_counter.cpp)
epsfilt_target_defaults(cli_open_counter)
target_link_libraries(cli_open_counter PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(${suite}_tests PRIVATE
  OPEN_COUNTER_LIBRARY="$<TARGET_FILE:cli_open_counter>")
add_dependencies(${suite}_tests cli_open_counter)
