# Sources of src/cli.
target_sources(kivo_lib PRIVATE
  src/cli/cli.cpp
  src/cli/flags.cpp
)
