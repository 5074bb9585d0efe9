// What the rest of the program sees of src/gitea is its public headers: the headers private to a
// part of it (the login file's YAML, the client's two-step requests, the libcurl binding) are
// included by that part's own sources alone, and by the tests, fuzz targets and benchmarks that
// look inside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(PrivateHeaders, AreIncludedOnlyByTheSourcesTheyServe) {
  const std::map<std::string, std::set<std::string>> privateTo = {
      {"gitea/yaml_reader.hpp", {"src/gitea/yaml_reader.cpp", "src/gitea/login_file.cpp"}},
      {"gitea/client_requests.hpp", {"src/gitea/client.cpp"}},
      {"gitea/curl_library.hpp",
       {"src/gitea/curl_library.cpp", "src/gitea/client.cpp", "src/gitea/engine.cpp"}},
  };
  const std::filesystem::path root = KIVO_SOURCE_DIR;
  const std::regex include("#include \"([^\"]+)\"");
  std::map<std::string, std::set<std::string>> includedBy;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    for (std::sregex_iterator m(source.begin(), source.end(), include), end; m != end; ++m) {
      includedBy[(*m)[1]].insert(name);
    }
  }
  for (const auto& [header, allowed] : privateTo) {
    ASSERT_TRUE(std::filesystem::exists(root / "src" / header)) << header;
    EXPECT_FALSE(includedBy[header].empty()) << header << " is included by no source";
    for (const std::string& includer : includedBy[header]) {
      EXPECT_TRUE(allowed.contains(includer)) << includer << " includes the private " << header;
    }
  }
}

}  // namespace
