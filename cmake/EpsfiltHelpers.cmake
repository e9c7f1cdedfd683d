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
