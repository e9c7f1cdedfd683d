# Makes the build that installs as a user does (the release preset: no tests, no test hooks),
# installs it into a fresh prefix and uses it as another program would: the installed kernel has
# none of the tests' hooks (and installing a build made for tests warns); the installed command
# finds its modules by itself; the API's headers, and only they, are installed, each compiling
# alone; the README's own program and CMake lines and the example programs (C++ and C) build
# against the CMake package (and the examples against the pkg-config file), then describe, load
# and save through the filter.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DCXX= -DCC= -DCXX_FLAGS= -DC_FLAGS= -DC_LIBRARIES=
#         -DSANITIZE= -DNM= -DTEST_KERNEL= -DHOOK_EXPORTS= -DSIBLING= -P install_test.cmake
# BUILD_DIR is the build the test runs in (made for tests, with the hooks), CXX, CC and SANITIZE
# its compilers and sanitizers, TEST_KERNEL its kernel, HOOK_EXPORTS the hooks' list of Windows
# exports.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  got      '${actual}'\n  expected '${expected}'")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
# Two jobs: the test runs beside others.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset release -B ${WORK_DIR}/build
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} "-DEPSFILT_SANITIZE=${SANITIZE}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build -j 2)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${prefix})
if(err MATCHES "made for tests")
  message(FATAL_ERROR "the release build's install warns of test hooks:\n${err}")
endif()
# The build this test runs in, made for tests, says so when it is installed.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/test-build-prefix)
if(NOT err MATCHES "This build was made for tests: its kernel has the test hooks")
  message(FATAL_ERROR "installing the build made for tests gave no warning:\n${err}")
endif()

# The installed kernel has neither the hooks' entries nor what counts for them, while the
# kernel made for tests has both, so that each check below is seen to find what it looks for.
# The kernel for tests exports exactly the hooks' list of Windows exports.
function(symbols library options result)
  run(${NM} ${options} ${library})
  set(${result} "${out}" PARENT_SCOPE)
endfunction()
set(installed_kernel ${prefix}/lib/epsfilt/libDARAD60O.so)
symbols(${TEST_KERNEL} "-D;--defined-only" test_exports)
string(REGEX MATCHALL "krnTest[A-Za-z]*" test_hooks "${test_exports}")
list(SORT test_hooks)
file(STRINGS ${HOOK_EXPORTS} listed_hooks REGEX "^ +krnTest")
list(TRANSFORM listed_hooks STRIP)
list(SORT listed_hooks)
expect_equal("${test_hooks}" "${listed_hooks}" "the hooks the kernel made for tests exports")
symbols(${installed_kernel} "-D;--defined-only" installed_exports)
if(installed_exports MATCHES "krnTest[A-Za-z]*")
  message(FATAL_ERROR "the installed kernel exports ${CMAKE_MATCH_0}")
endif()
if(NOT installed_exports MATCHES " krnRead\n")
  message(FATAL_ERROR "the installed kernel does not export krnRead:\n${installed_exports}")
endif()
# Every symbol, the file's own included: the fault counters (takeReadFault ...), the counts of
# live memory and of open handles.
symbols(${TEST_KERNEL} "-C" test_symbols)
symbols(${installed_kernel} "-C" installed_symbols)
foreach(part IN ITEMS krnTest Fault liveBytes openHandles)
  if(NOT test_symbols MATCHES "[^\n]*${part}[^\n]*")
    message(FATAL_ERROR "the kernel made for tests has no symbol with '${part}'")
  endif()
  if(installed_symbols MATCHES "[^\n]*${part}[^\n]*")
    message(FATAL_ERROR "the installed kernel has ${CMAKE_MATCH_0}")
  endif()
endforeach()

# The API's own headers and nothing else: the filter's internals in host/ are not the API.
set(api_headers epsraster/raster_api.h host/abi.h host/kernel_services.h host/records.h
    host/status.h kernel/app.h kernel/app.hpp)
set(expected bin/epsfilt lib/epsfilt/libepsfilt.so lib/epsfilt/libDARAD60O.so
    share/man/man1/epsfilt.1 lib/pkgconfig/epsfilt.pc lib/cmake/epsfilt/epsfiltConfig.cmake
    lib/libepsraster.so)
if(SIBLING)
  list(APPEND expected lib/epsfilt/ZIRAZ60I.DLL)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
set(include_dir ${prefix}/include/epsfilt)
file(GLOB_RECURSE installed_headers RELATIVE ${include_dir} ${include_dir}/*)
list(SORT installed_headers)
expect_equal("${installed_headers}" "${api_headers}" "the installed headers")

# Each header compiles alone: the C ones as strict C99 and as C++17, the wrapper as C++17; the
# wrapper says which standard it needs when given an older one.
# Each is included by a file of its own that holds nothing else.
set(strict -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I${include_dir})
foreach(header IN LISTS api_headers)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(alone ${WORK_DIR}/headers/${name})
  file(WRITE ${alone}.c "#include \"${header}\"\nextern int headerAlone;\n")
  file(COPY_FILE ${alone}.c ${alone}.cpp)
  if(header MATCHES "[.]h$")
    run(${CC} -std=c99 ${strict} ${alone}.c)
  endif()
  run(${CXX} -std=c++17 ${strict} ${alone}.cpp)
endforeach()
execute_process(COMMAND ${CXX} -std=c++14 ${strict} ${WORK_DIR}/headers/kernel_app_hpp.cpp
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
if(status EQUAL 0 OR NOT err MATCHES "needs C[+][+]17")
  message(FATAL_ERROR "kernel/app.hpp under C++14 should say it needs C++17:\n${err}")
endif()

set(sample ${SOURCE_DIR}/examples/writer.eps)
set(description "${sample}: EPS image, 32 x 24, 8 bits per pixel, image size 768 bytes\n")
run(${CMAKE_COMMAND} -E env --unset=EPSFILT_MODULES ${prefix}/bin/epsfilt info ${sample})
expect_equal("${out}" "${description}" "the installed command describes the sample")

# The examples through find_package(epsfilt).
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/example -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${C_LIBRARIES}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
foreach(example eps_example eps_example_c)
  run(${WORK_DIR}/example/${example} ${sample} ${WORK_DIR}/${example}.eps)
  expect_equal("${out}" "${sample}: format 16, 32 x 24, 8 bits per pixel
${sample}: grey value of the first pixel 4, saved as ${WORK_DIR}/${example}.eps\n"
    "the report of ${example}")
  run(${prefix}/bin/epsfilt info ${WORK_DIR}/${example}.eps)
  expect_equal("${out}"
    "${WORK_DIR}/${example}.eps: EPS image, 32 x 24, 8 bits per pixel, image size 768 bytes\n"
    "the copy of ${example}")
endforeach()
run(${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/eps_example.eps ${WORK_DIR}/eps_example_c.eps)

# The raster reader's C API: a file the filter does not read, in one program's DisplayImage
# layout; its first pixel is the source picture's.
set(raster_sample ${SOURCE_DIR}/tests/epsraster/layouts/im3-rgb.eps)
run(${WORK_DIR}/example/raster_example ${raster_sample})
expect_equal("${out}" "${raster_sample}: 7 x 5, RGB, first bytes 165 77 202\n"
  "the report of raster_example")

# The README's program and CMake lines, taken from README.md as they stand there (each the
# indented block after its marker), built against the installed package and run.
function(readme_block marker result)
  file(READ ${SOURCE_DIR}/README.md readme)
  string(FIND "${readme}" "<!-- ${marker} -->" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no marker '<!-- ${marker} -->'")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(REGEX MATCH "^[^\n]*\n\n((    [^\n]*\n|\n)+)" block "${rest}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "README.md has no indented block after '${marker}'")
  endif()
  string(REPLACE "\n    " "\n" code "\n${CMAKE_MATCH_1}")
  string(SUBSTRING "${code}" 1 -1 code)
  set(${result} "${code}" PARENT_SCOPE)
endfunction()
readme_block("README example: CMakeLists.txt" readme_cmake)
readme_block("README example: app.cpp" readme_program)
file(WRITE ${WORK_DIR}/readme/CMakeLists.txt "${readme_cmake}")
file(WRITE ${WORK_DIR}/readme/app.cpp "${readme_program}")
run(${CMAKE_COMMAND} -S ${WORK_DIR}/readme -B ${WORK_DIR}/readme/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} -Wall -Wextra -Werror")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/readme/build)
file(MAKE_DIRECTORY ${WORK_DIR}/readme/run)
file(COPY_FILE ${sample} ${WORK_DIR}/readme/run/in.eps)
execute_process(COMMAND ${WORK_DIR}/readme/build/app WORKING_DIRECTORY ${WORK_DIR}/readme/run
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_equal("${status}:${out}${err}" "0:32 x 24\n" "the README's program on the sample")
run(${prefix}/bin/epsfilt info ${WORK_DIR}/readme/run/out.eps)
expect_equal("${out}"
  "${WORK_DIR}/readme/run/out.eps: EPS image, 32 x 24, 8 bits per pixel, image size 768 bytes\n"
  "the README program's copy")

# The same examples through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs epsfilt)
string(STRIP "${out}" package_flags)
separate_arguments(flags UNIX_COMMAND "${package_flags} ${CXX_FLAGS}")
separate_arguments(c_flags UNIX_COMMAND "${package_flags} ${C_FLAGS} ${C_LIBRARIES}")
run(pkg-config --variable=filtermodule epsfilt)
string(STRIP "${out}" module)
run(${CXX} -std=c++17 "-DEPSFILT_FILTER_MODULE=\"${module}\"" ${SOURCE_DIR}/examples/eps_example.cpp
    ${flags} -o ${WORK_DIR}/eps_example_pc)
run(${WORK_DIR}/eps_example_pc ${sample} ${WORK_DIR}/copy2.eps)
run(${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/eps_example.eps ${WORK_DIR}/copy2.eps)
run(${CC} -std=c99 -pedantic-errors "-DEPSFILT_FILTER_MODULE=\"${module}\""
    ${SOURCE_DIR}/examples/eps_example.c ${c_flags} -o ${WORK_DIR}/eps_example_c_pc)
run(${WORK_DIR}/eps_example_c_pc ${sample} ${WORK_DIR}/copy3.eps)
run(${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/eps_example.eps ${WORK_DIR}/copy3.eps)
