// Client over libcurl. One easy handle per Client: curl keeps the connection
// alive between requests, so a command talks to the server over one
// connection however many requests it makes.
#include "gitea/client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "base/json_write.hpp"
#include "base/text.hpp"

namespace kivo::gitea {

namespace {

// An error response's body is read only this far, then the transfer stops.
constexpr size_t kErrorBodyLimit = 4096;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl;
  std::string* body;
  bool discarding = false;  // error status: keep at most kErrorBodyLimit bytes
};

size_t onBody(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t->discarding = true;
    size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, t->body->size());
    if (len > room) return 0;  // enough read: abort the transfer
  }
  t->body->append(data, len);
  return len;
}

std::string envValue(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return {};
}

bool isLoopback(std::string_view host) {
  std::string h = ToLowerASCII(host);
  if (!h.empty() && h.front() == '[') h = h.substr(1, h.find(']') - 1);
  return h == "localhost" || h.starts_with("127.") || h == "::1" || h.ends_with(".localhost");
}

// Proxies come from the environment the way Go's HTTP client takes them:
// HTTPS_PROXY for https, HTTP_PROXY for http (or their lower-case forms),
// NO_PROXY for exceptions, and never for the loopback host.
void applyProxy(CURL* curl, const url::URL& base) {
  std::string proxy;
  if (!isLoopback(base.Hostname())) {
    proxy = base.scheme == "https" ? envValue("HTTPS_PROXY", "https_proxy")
                                   : envValue("HTTP_PROXY", "http_proxy");
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  std::string noProxy = envValue("NO_PROXY", "no_proxy");
  if (!noProxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
}

// The system's trusted certificates, with the overrides Go's TLS stack
// honours on Linux: SSL_CERT_FILE (a bundle) and SSL_CERT_DIR (a directory).
void applyTrust(CURL* curl) {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
  }
}

// A method is an HTTP token: anything else (a space, a line break) would rewrite the request
// line.
bool validMethod(std::string_view m) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  if (m.empty()) return false;
  for (unsigned char c : m) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// A header value holds no control character but the tab: a line break would start a header
// of its own, a NUL would cut the value short.
bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

void appendBodyValue(std::string& out, const BodyValue& v, Status& status) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          json::AppendString(out, x);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out += '[';
          for (size_t i = 0; i < x.size(); ++i) {
            if (i) out += ',';
            json::AppendString(out, x[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(x);
        } else {
          if (auto s = json::AppendFloat(out, x); !s && status) status = s;
        }
      },
      v);
}

}  // namespace

Result<std::string> MarshalBody(const Body& body) {
  std::string out = "{";
  Status status;
  for (const auto& [key, value] : body) {
    if (out.size() > 1) out += ',';
    json::AppendString(out, key);
    out += ':';
    appendBodyValue(out, value, status);
  }
  out += '}';
  if (!status) return Fail(Error::Wrap("gitea: marshal request body: ", status.error()));
  return out;
}

Result<std::unique_ptr<Client>> Client::New(std::string_view baseURL, std::string token,
                                            std::chrono::nanoseconds timeout) {
  std::string_view trimmed = baseURL;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  auto parsed = url::Parse(trimmed);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
    return FailPlain("gitea: invalid base URL " + Quote(baseURL));
  }
  std::unique_ptr<Client> c(new Client());
  c->base_ = std::move(*parsed);
  c->origin_ = c->base_.scheme + "://";
  if (!c->base_.userinfo.empty()) c->origin_ += c->base_.userinfo + "@";
  c->origin_ += c->base_.host;
  c->basePath_ = url::JoinEscapedPath(c->base_.EscapedPath(), {"api", "v1"});
  c->token_ = std::move(token);
  c->timeout_ = timeout > std::chrono::nanoseconds::zero() ? timeout : DefaultTimeout;
  return c;
}

Client::~Client() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

Status Client::DoJSON(std::string_view method, std::string_view path, std::string_view rawQuery,
                      const Body* body) {
  std::string payload;
  if (body) payload = KIVO_TRY(MarshalBody(*body));
  KIVO_CHECK(do_(method, path, rawQuery, "application/json", body ? &payload : nullptr));
  return {};
}

Result<std::string> Client::DoRaw(std::string_view method, std::string_view path,
                                  std::string_view rawQuery, const std::string* body) {
  Response r = KIVO_TRY(do_(method, path, rawQuery, body ? "application/json" : "", body));
  return std::move(r.body);
}

Result<Response> Client::do_(std::string_view method, std::string_view path,
                             std::string_view rawQuery, std::string_view contentType,
                             const std::string* payload) {
  Response r;
  std::string fullPath = basePath_ + std::string(path);
  r.op = std::string(method) + " " + fullPath;
  std::string target = origin_ + fullPath;
  if (!rawQuery.empty()) target += "?" + std::string(rawQuery);

  // Refused before anything is sent, as Go's client refuses them; the value of a bad header is
  // left out of the message, since it is the token.
  if (!validMethod(method)) {
    return Fail(Error::APICause(r.op, Error("invalid method " + Quote(method))));
  }
  if (!validHeaderValue(token_)) {
    return Fail(Error::APICause(r.op, Error("invalid header field value for \"Authorization\"")));
  }

  if (curl_ == nullptr) {
    globalInit();
    curl_ = curl_easy_init();
    if (curl_ == nullptr) return Fail(Error::APICause(r.op, Error("cannot create HTTP client")));
  }
  CURL* curl = static_cast<CURL*>(curl_);
  // A reset keeps the live connection; every option is set afresh below.
  curl_easy_reset(curl);
  ++requests_;

  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string m(method);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  applyProxy(curl, base_);
  applyTrust(curl);

  if (payload) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload->data());
    if (m != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Exactly the headers the server is meant to see; curl's own defaults for
  // Content-Type and Expect are switched off.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  if (payload && !contentType.empty()) {
    headers = curl_slist_append(headers, ("Content-Type: " + std::string(contentType)).c_str());
  } else {
    headers = curl_slist_append(headers, "Content-Type:");
  }
  headers = curl_slist_append(headers, "Expect:");
  std::string auth;
  if (!token_.empty()) {
    auth = "Authorization: token " + token_;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  Transfer t{curl, &r.body};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  // The header text held the token; do not leave it in freed memory longer than needed.
  std::fill(auth.begin(), auth.end(), '\0');

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (t.discarding || (rc == CURLE_OK && (status < 200 || status > 299))) {
    return Fail(Error::APIStatus(r.op, static_cast<int>(status)));
  }
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return Fail(Error::APICause(r.op, Error(std::move(msg))));
  }
  // Room for the JSON parser's padding, so decoding needs no copy.
  r.body.reserve(r.body.size() + 64);
  return r;
}

std::string ListOptions::query() const {
  std::map<std::string, std::string, std::less<>> params;
  params["limit"] = std::to_string(Limit >= 1 && Limit <= MaxLimit ? Limit : MaxLimit);
  if (Page > 1) params["page"] = std::to_string(Page);
  for (const auto& [key, values] : Extra) {
    for (const auto& v : values) params[key] = v;
  }
  std::vector<std::pair<std::string, std::string>> pairs(params.begin(), params.end());
  return url::EncodeQuery(pairs);
}

}  // namespace kivo::gitea
