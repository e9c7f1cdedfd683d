# Installs the build into a fresh prefix and uses it as another program would: the installed
# command finds its modules by itself, and the example programs (C++ and C) build against the
# CMake package and against the pkg-config file, then describe, load and save through the filter.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DCXX= -DCC= -DCXX_FLAGS= -DC_FLAGS= -DC_LIBRARIES= -DSIBLING= -P install_test.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  got      '${actual}'\n  expected '${expected}'")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected bin/epsfilt lib/epsfilt/libepsfilt.so lib/epsfilt/libDARAD60O.so
    share/man/man1/epsfilt.1 include/epsfilt/host/records.h include/epsfilt/host/status.h
    include/epsfilt/kernel/app.h include/epsfilt/kernel/app.hpp lib/pkgconfig/epsfilt.pc
    lib/cmake/epsfilt/epsfiltConfig.cmake)
if(SIBLING)
  list(APPEND expected lib/epsfilt/ZIRAZ60I.DLL)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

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
