// Choosing the proxy from the environment by Go's rules.
#include "gitea/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kivo::gitea {
namespace {

TEST(NoProxy, MatchesNamesAddressesRangesAndPortsAsGoDoes) {
  struct Case {
    // The host comes without brackets even when it is an IPv6 address, while an entry that adds a
    // port has them: "[fd12::1]:443" matches host fd12::1 with port 443.
    std::string noProxy, host, port;
    bool exempt;
  } cases[] = {
      {"", "git.example.com", "443", false},
      {"*", "git.example.com", "443", true},
      {"example.com", "example.com", "80", true},
      {"example.com", "git.example.com", "80", true},
      {"example.com", "badexample.com", "80", false},
      {".example.com", "example.com", "80", false},
      {".example.com", "git.example.com", "80", true},
      {"*.example.com", "example.com", "80", false},
      {"*.example.com", "git.example.com", "80", true},
      {" other.org , GIT.Example.com ", "git.example.com", "80", true},
      {"git.example.com:3000", "git.example.com", "3000", true},
      {"git.example.com:3000", "git.example.com", "80", false},
      {"10.1.2.3", "10.1.2.3", "80", true},
      {"10.1.2.3", "10.1.2.4", "80", false},
      {"10.1.2.3:8080", "10.1.2.3", "80", false},
      {"10.0.0.0/8", "10.200.0.1", "80", true},
      {"10.0.0.0/8", "11.0.0.1", "80", false},
      {"10.0.0.0/8", "ten.example.com", "80", false},
      {"fd00::/8", "fd12::1", "443", true},
      {"[fd12::1]:443", "fd12::1", "443", true},
      {"fd12::1", "fd12::2", "443", false},
      {":80", "git.example.com", "80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noProxyExempts(c.noProxy, c.host, c.port), c.exempt)
        << "NO_PROXY=" << c.noProxy << " host " << c.host << ":" << c.port;
  }
}

// An empty expected proxy means a direct connection. The upper-case variable wins when both
// spellings are set, HTTP_PROXY does not serve an https URL, and localhost and loopback addresses
// go direct with no NO_PROXY at all.
TEST(ProxyFor, TakesTheSchemesVariableAndItsExceptions) {
  struct Case {
    std::string base;
    std::map<std::string, std::string> env;
    std::string proxy;
  } cases[] = {
      {"http://git.example.com", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
      {"http://git.example.com", {{"http_proxy", "http://low:1"}}, "http://low:1"},
      {"http://git.example.com",
       {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       "http://up:1"},
      {"https://git.example.com", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"https://git.example.com", {{"HTTPS_PROXY", "http://s:1"}}, "http://s:1"},
      {"http://localhost:3000", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"http://127.0.0.1:3000", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"http://[::1]:3000", {{"HTTP_PROXY", "http://p:1"}}, ""},
      // The port an entry names is the server's, its scheme's default when the URL has none.
      {"http://git.example.com:3000",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "git.example.com:3000"}},
       ""},
      {"https://git.example.com",
       {{"HTTPS_PROXY", "http://s:1"}, {"no_proxy", "git.example.com:443"}},
       ""},
      {"https://git.example.com",
       {{"HTTPS_PROXY", "http://s:1"}, {"NO_PROXY", "git.example.com:80"}},
       "http://s:1"},
      {"http://GIT.example.com", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}}, ""},
  };
  for (const auto& c : cases) {
    auto base = url::parse(c.base);
    // The URL is dereferenced below, so one that does not parse has to end the test here.
    ASSERT_TRUE(base) << c.base;
    // Answers from the row's map instead of the process environment, so variables set on the
    // machine cannot change the outcome. Null means unset, as with the real getenv, and the
    // returned pointer stays valid because the row outlives the call.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxyFor(*base, getenv), c.proxy) << c.base;
  }
}

}  // namespace
}  // namespace kivo::gitea
