# Sources of src/cli.
target_sources(kivo_lib PRIVATE
  src/cli/api.cpp
  src/cli/cli.cpp
  src/cli/commands.cpp
  src/cli/comment.cpp
  src/cli/common.cpp
  src/cli/factory.cpp
  src/cli/flags.cpp
  src/cli/issues.cpp
  src/cli/labels.cpp
  src/cli/login.cpp
  src/cli/milestones.cpp
  src/cli/notes.cpp
  src/cli/progress.cpp
  src/cli/pulls.cpp
  src/cli/pulls_checkout.cpp
  src/cli/releases.cpp
  src/cli/repos.cpp
  src/cli/views.cpp
)
