# Sources of src/workflow.
target_sources(kivo_lib PRIVATE
  src/workflow/giteaapi.cpp
  src/workflow/judge.cpp
  src/workflow/next.cpp
  src/workflow/scan.cpp
  src/workflow/search.cpp
  src/workflow/searchapi.cpp
  src/workflow/milestones.cpp
  src/workflow/moments.cpp
  src/workflow/stalled.cpp
  src/workflow/xrefs.cpp
)
