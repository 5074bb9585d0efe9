# Sources of src/dailyops.
target_sources(kivo_lib PRIVATE
  src/dailyops/ops.cpp
)
