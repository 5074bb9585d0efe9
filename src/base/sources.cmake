# Sources of src/base.
target_sources(kivo_lib PRIVATE
  src/base/duration.cpp
  src/base/elf.cpp
  src/base/error.cpp
  src/base/file.cpp
  src/base/git_remote.cpp
  src/base/io.cpp
  src/base/json_read.cpp
  src/base/process.cpp
  src/base/signals.cpp
  src/base/url.cpp
  src/base/json_write.cpp
  src/base/parallel.cpp
  src/base/terminal.cpp
  src/base/text.cpp
)
