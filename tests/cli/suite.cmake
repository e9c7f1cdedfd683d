# The end-to-end tests drive the built command; libpng decodes what it writes.
find_package(PNG REQUIRED)
target_link_libraries(${suite}_tests PRIVATE PNG::PNG)
target_compile_definitions(${suite}_tests PRIVATE EPSFILT_COMMAND="$<TARGET_FILE:epsfilt_cli>")
add_dependencies(${suite}_tests epsfilt_cli)
