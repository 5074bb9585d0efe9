# Sources of src/cli.
target_sources(kivo_lib PRIVATE
  src/cli/cli.cpp
  src/cli/common.cpp
  src/cli/dailyops_commands.cpp
  src/cli/flags.cpp
  src/cli/milestones_commands.cpp
  src/cli/stalled_commands.cpp
)
