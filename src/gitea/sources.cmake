# Sources of src/gitea.
target_sources(kivo_lib PRIVATE
  src/gitea/client.cpp
  src/gitea/curl_library.cpp
  src/gitea/engine.cpp
  src/gitea/output.cpp
  src/gitea/proxy.cpp
  src/gitea/auth.cpp
  src/gitea/login_file.cpp
  src/gitea/names.cpp
  src/gitea/yaml_reader.cpp
  src/gitea/records.cpp
)
