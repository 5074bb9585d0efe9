// The proxy for the server's requests, chosen from the environment (HTTPS_PROXY, HTTP_PROXY,
// NO_PROXY) by the rules Go tools such as tea and the Gitea CLI follow, so that the settings
// that serve them serve kivo too. Depends on base only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace kivo::gitea {

// Reads one environment variable; nullptr when it is not set.
using GetEnv = std::function<const char*(const char*)>;

// The proxy URL for requests to base, empty for a direct connection: HTTPS_PROXY for https,
// HTTP_PROXY for http (the upper-case name first, then the lower-case one), none for the
// loopback host, none for a host that NO_PROXY (or no_proxy) exempts.
std::string proxyFor(const url::URL& base, const GetEnv& getenv);

// Whether a NO_PROXY value exempts host (lower case, no brackets) at port. Entries are split at
// ",", trimmed and lower-cased: "*" exempts every host; an IP address or a CIDR range matches
// the host's address; a name matches itself and the names below it ("foo.com" matches foo.com
// and bar.foo.com; ".foo.com" and "*.foo.com" only the names below it); an entry with a port
// (host:port, [v6]:port) matches that port only.
bool noProxyExempts(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace kivo::gitea
