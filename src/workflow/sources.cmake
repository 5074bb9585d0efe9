# Sources of src/workflow.
target_sources(kivo_lib PRIVATE
  src/workflow/moments.cpp
  src/workflow/stalled.cpp
  src/workflow/xrefs.cpp
)
