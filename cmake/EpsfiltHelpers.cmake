# Shared settings for every target of the project.

function(epsfilt_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  endif()
  # clang only: a function with external linkage and no earlier declaration is usually one that
  # should be static or is missing from its header; a comma operator is usually a typo.
  target_compile_options(${target} PRIVATE
                         $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wmissing-prototypes -Wcomma>
                         $<$<COMPILE_LANG_AND_ID:C,Clang>:-Wmissing-prototypes -Wcomma>)
  if(EPSFILT_WERROR)
    target_compile_options(${target} PRIVATE $<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>)
  endif()
endfunction()

# Exports a module's entries and nothing else: by the .def file on Windows (undecorated names),
# by the version script on ELF, where every symbol the module takes must also be found at link
# time, and the module finds the libraries it links beside itself.
function(epsfilt_module_exports target def_file map_file)
  if(WIN32)
    target_sources(${target} PRIVATE ${def_file})
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${map_file})
    if(NOT EPSFILT_SANITIZE)  # sanitizer runtimes are resolved from the program at load time
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map_file}
                                               BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()

# Names a module the way the binary contract does: EPSFILT.DLL, DARAD60O.DLL and ZIRAZ60I.DLL on
# Windows; libepsfilt.so and libDARAD60O.so on ELF. The sibling keeps its Windows file name on
# both, since the filter looks for it by that name.
function(epsfilt_module_name target windows_name elf_name)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${windows_name} SUFFIX ".DLL")
  elseif(elf_name STREQUAL windows_name)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${windows_name} SUFFIX ".DLL"
                                               NO_SONAME ON)
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${elf_name})
  endif()
endfunction()

# Adds to `target` the files of a hot loop's form for one x86 instruction set (sse2, ssse3,
# avx2), each compiled for that set, and defines EPSFILT_X86_VECTOR_FORMS for the target's own
# files, so that its run-time choice (psread/hexdecode.cpp, pswrite/hexformat.cpp) offers the
# form. A build without the x86 forms adds nothing. The whole file is built for the set, so it
# must include only headers without functions of external linkage: the linker could otherwise
# keep this file's copy of such a function for callers on processors without the set. In a
# 32-bit build each function realigns the stack where it needs to, since a host may call with
# 4-byte alignment only.
function(epsfilt_instruction_set_sources target set)
  if(NOT EPSFILT_X86_VECTOR_FORMS)
    return()
  endif()
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  target_sources(${target} PRIVATE ${files})
  set(options -m${set})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND options -mstackrealign)
  endif()
  set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES
                              COMPILE_OPTIONS "${options}")
  target_compile_definitions(${target} PRIVATE EPSFILT_X86_VECTOR_FORMS)
endfunction()
