// tea's login file as the token resolution reads it (LoginForHost,
// ResolveToken over a readFile that serves the input):
//  - a failure names a line of the file and quotes nothing of it;
//  - the chosen login is for the server's host and is one the listing has;
//  - CRLF line ends read like LF ones (for inputs with no \r of their own);
//  - ResolveToken gives the chosen login's token, or wraps the parse error
//    with the file's path.
#include <string>
#include <vector>

#include "base/text.hpp"
#include "fuzz_check.hpp"
#include "gitea/auth.hpp"
#include "gitea/login_file.hpp"

namespace {

using kivo::gitea::LoginEntry;
using kivo::gitea::loginForHost;

const char* const kSites[] = {"https://gitea.example.com", "http://localhost:3000",
                              "gitea.example.com:3000", "https://GITEA.example.com/sub/"};
const char* const kPath = "/fuzz/tea/config.yml";

std::string show(const LoginEntry& l) {
  return "{name " + kivo::quote(l.name) + " url " + kivo::quote(l.url) + " token " +
         kivo::quote(l.token) + (l.isDefault ? " default}" : "}");
}

std::string show(const kivo::Result<LoginEntry>& r) {
  return r ? show(*r) : "error " + r.error().message();
}

bool same(const kivo::Result<LoginEntry>& a, const kivo::Result<LoginEntry>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error().message() == b.error().message();
  return a->name == b->name && a->url == b->url && a->token == b->token &&
         a->isDefault == b->isDefault;
}

// Lines as YAML counts them: a lone "\r" ends one too.
size_t lineCount(std::string_view data) {
  size_t n = 1;
  for (size_t i = 0; i < data.size(); ++i) {
    n += data[i] == '\n' || (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'));
  }
  return n;
}

std::string withCRLF(std::string_view data) {
  std::string out;
  for (char c : data) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void checkSite(const std::string& data, const std::string& site) {
  auto login = loginForHost(data, site);
  if (!login) {
    const std::string& msg = login.error().message();
    FUZZ_CHECK(msg.starts_with("line "), msg);
    size_t n = std::stoul(msg.substr(5));
    FUZZ_CHECK(n >= 1 && n <= lineCount(data), msg);
    const std::string colon = "line " + std::to_string(n) + ": ";
    // A line may hold a token: the message says where, never what.
    FUZZ_CHECK(msg.find('"') == std::string::npos, msg);
  } else if (!login->url.empty() || !login->token.empty() || !login->name.empty()) {
    FUZZ_CHECK(kivo::gitea::hostOf(login->url) == kivo::gitea::hostOf(site),
               site + " chose " + show(*login));
    FUZZ_CHECK(!kivo::gitea::hostOf(site).empty(), site);
    auto listed = kivo::gitea::readLogins(data);
    FUZZ_CHECK(listed.has_value(), listed.error().message());
    bool found = false;
    for (const auto& e : *listed) {
      found = found || (e.name == login->name && e.url == login->url && e.token == login->token &&
                        e.isDefault == login->isDefault);
    }
    FUZZ_CHECK(found, show(*login));
  }

  if (data.find('\r') == std::string::npos) {
    auto crlf = loginForHost(withCRLF(data), site);
    FUZZ_CHECK(same(login, crlf), "LF: " + show(login) + "\nCRLF: " + show(crlf));
  }

  int reads = 0;
  kivo::gitea::AuthOptions opts{
      .flagToken = "",
      .siteUrl = site,
      .env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
      .configPath = kPath,
      .home = "/nonexistent",
      .readFile = [&](const std::string& path) -> kivo::Result<std::optional<std::string>> {
        ++reads;
        FUZZ_CHECK(path == kPath, path);
        return data;
      },
  };
  auto token = kivo::gitea::resolveToken(opts);
  FUZZ_CHECK(reads == 1, std::to_string(reads));
  if (!login) {
    FUZZ_CHECK(!token && token.error().message() == std::string("gitea: parse tea config ") +
                                                        kPath + ": " + login.error().message(),
               token ? token->token : token.error().message());
    return;
  }
  FUZZ_CHECK(token.has_value(), token.error().message());
  if (login->token.empty()) {
    FUZZ_CHECK(token->source == kivo::gitea::SourceNone && token->token.empty(), token->token);
  } else {
    FUZZ_CHECK(token->source == kivo::gitea::SourceTeaConfig && token->token == login->token,
               token->token + " for " + show(*login));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(kivo::fuzz::asText(data, size));
  for (const char* site : kSites) checkSite(text, site);
  return 0;
}
