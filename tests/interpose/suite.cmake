# The host's kernel services must be visible to the modules it loads.
set_target_properties(${suite}_tests PROPERTIES ENABLE_EXPORTS ON)
