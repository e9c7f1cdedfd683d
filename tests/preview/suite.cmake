# The preview tests drive the filter's binary EPS branch through the built modules and with a
# scripted sibling, over the shared preview pictures.
target_link_libraries(${suite}_tests PRIVATE epsfilt_preview_fixtures)
