# Sources of src/gitea.
target_sources(kivo_lib PRIVATE
  src/gitea/auth.cpp
)
