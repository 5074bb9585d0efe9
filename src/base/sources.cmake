# Sources of src/base.
target_sources(kivo_lib PRIVATE
  src/base/error.cpp
  src/base/io.cpp
  src/base/json_read.cpp
  src/base/url.cpp
)
