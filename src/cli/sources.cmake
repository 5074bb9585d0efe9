# Sources of src/cli.
target_sources(kivo_lib PRIVATE
  src/cli/cli.cpp
  src/cli/common.cpp
  src/cli/dailyops_commands.cpp
  src/cli/flags.cpp
  src/cli/login.cpp
  src/cli/workflow_commands.cpp
  src/cli/milestones_commands.cpp
  src/cli/stalled_commands.cpp
)
# TEMPORARY (this branch only): remove together with src/cli/pulls_router_temp.cpp.
target_sources(kivo_lib PRIVATE src/cli/pulls_router_temp.cpp)
