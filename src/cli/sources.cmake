# Sources of src/cli.
target_sources(kivo_lib PRIVATE
  src/cli/cli.cpp
  src/cli/common.cpp
  src/cli/dailyops_checkout.cpp
  src/cli/dailyops_commands.cpp
  src/cli/dailyops_issues.cpp
  src/cli/dailyops_misc.cpp
  src/cli/dailyops_pulls.cpp
  src/cli/flags.cpp
  src/cli/login.cpp
  src/cli/notes.cpp
  src/cli/progress.cpp
  src/cli/workflow_commands.cpp
  src/cli/milestones_commands.cpp
  src/cli/stalled_commands.cpp
)
