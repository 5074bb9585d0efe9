// Client over libcurl. One easy handle and one multi handle per Client: the
// multi handle keeps the connection alive between requests, so a command
// talks to the server over one connection however many requests it makes, and
// its transfer loop leaves room for work beside a request (Defer). libcurl
// itself is loaded at the first request (curl_library.hpp).
#include "gitea/client.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "gitea/curl_library.hpp"
#include "gitea/proxy.hpp"

namespace kivo::gitea {

namespace {

// Bytes kept free behind a body for the JSON parser (simdjson's padding is 64).
constexpr size_t kPadding = 64;

// The header lines of every answer, redirects included: the last answer's X-Total-Count is
// kept, when it is a number.
size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* totalCount = static_cast<std::optional<int64_t>*>(userp);
  std::string_view line(data, size * n);
  static constexpr std::string_view name = "x-total-count:";
  if (line.starts_with("HTTP/")) {
    totalCount->reset();  // a new answer
  } else if (line.size() > name.size() && ToLowerASCII(line.substr(0, name.size())) == name) {
    std::string_view value = TrimSpace(line.substr(name.size()));
    int64_t total = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), total);
    if (ec == std::errc() && end == value.data() + value.size()) *totalCount = total;
  }
  return size * n;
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
    return FailPlain("gitea: invalid base URL " + Quote(url::Redacted(baseURL)));
  }
  std::unique_ptr<Client> c(new Client());
  c->base_ = std::move(*parsed);
  c->origin_ = c->base_.scheme + "://";
  if (!c->base_.userinfo.empty()) c->origin_ += c->base_.userinfo + "@";
  c->origin_ += c->base_.host;
  c->basePath_ = url::JoinEscapedPath(c->base_.EscapedPath(), {"api", "v1"});
  c->token_ = std::move(token);
  c->timeout_ = timeout > std::chrono::nanoseconds::zero() ? timeout : DefaultTimeout;
  c->proxy_ = ProxyFor(c->base_, [](const char* name) { return std::getenv(name); });
  c->trust_ = TrustBundle([](const char* name) { return std::getenv(name); });
  return c;
}

Client::~Client() {
  // Handles exist only once the library was loaded.
  if (curl_) (*LoadCurl())->easy_cleanup(static_cast<CURL*>(curl_));
  if (multi_) (*LoadCurl())->multi_cleanup(static_cast<CURLM*>(multi_));
}

void Client::Defer(std::move_only_function<void()> work) {
  RunDeferred();
  deferred_ = std::move(work);
}

void Client::RunDeferred() {
  if (!deferred_) return;
  std::move_only_function<void()> work = std::exchange(deferred_, nullptr);
  work();
}

int Client::perform(void* handle) {
  const CurlLibrary& lib = **LoadCurl();
  auto* multi = static_cast<CURLM*>(multi_);
  auto* curl = static_cast<CURL*>(handle);
  CURLMcode mc = lib.multi_add_handle(multi, curl);
  if (mc == CURLM_OK) {
    // Taken off again however this ends, so that the next request can add it anew.
    struct Detach {
      const CurlLibrary& lib;
      CURLM* multi;
      CURL* curl;
      ~Detach() { lib.multi_remove_handle(multi, curl); }
    } detach{lib, multi, curl};
    bool underWay = false;
    int running = 0;
    while ((mc = lib.multi_perform(multi, &running)) == CURLM_OK) {
      int queued = 0;
      while (CURLMsg* msg = lib.multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
          RunDeferred();  // an answer quicker than the work: the work still belongs here
          return msg->data.result;
        }
      }
      if (!underWay && deferred_) {
        // Once the request has gone out (a new connection is set up first), work beside it,
        // then look for its answer again before waiting.
        long sent = 0;
        lib.easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
        if (sent > 0) {
          underWay = true;
          RunDeferred();
          continue;
        }
      }
      // Waits for the connection or the next of libcurl's own time-outs, whichever is first.
      if ((mc = lib.multi_poll(multi, nullptr, 0, 1000, nullptr)) != CURLM_OK) break;
    }
  }
  // libcurl's own machinery failed: reported as curl_easy_perform would.
  RunDeferred();
  return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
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

Status Client::StreamRaw(std::string_view method, std::string_view path, std::string_view rawQuery,
                         const std::string* body, const BodyWriter& write) {
  KIVO_CHECK(transfer(method, path, rawQuery, body ? "application/json" : "", body, &write));
  return {};
}

Result<Response> Client::do_(std::string_view method, std::string_view path,
                             std::string_view rawQuery, std::string_view contentType,
                             const std::string* payload) {
  return transfer(method, path, rawQuery, contentType, payload, nullptr);
}

Result<Response> Client::transfer(std::string_view method, std::string_view path,
                                  std::string_view rawQuery, std::string_view contentType,
                                  const std::string* payload, const BodyWriter* stream) {
  Response r;
  std::string fullPath = basePath_ + std::string(path);
  r.op = std::string(method) + " " + fullPath;
  // Sent as given; only bytes a request line cannot hold raw (a space typed into `api`'s path)
  // are escaped.
  std::string target = origin_ + url::EscapeUnsafe(fullPath);
  if (!rawQuery.empty()) target += "?" + url::EscapeUnsafe(rawQuery);

  // Refused before anything is sent, as Go's client refuses them; the value of a bad header is
  // left out of the message, since it is the token.
  if (!validMethod(method)) {
    return Fail(Error::APICause(r.op, Error("invalid method " + Quote(method))));
  }
  if (!validHeaderValue(token_)) {
    return Fail(Error::APICause(r.op, Error("invalid header field value for \"Authorization\"")));
  }

  // A HEAD answer has no body, and a HEAD request carries none: with one, libcurl sends it as a
  // method of its own and then waits for the body the answer's length announces.
  if (method == "HEAD") payload = nullptr;

  auto loaded = LoadCurl();
  if (!loaded) return Fail(Error::APICause(r.op, loaded.error()));
  const CurlLibrary& lib = **loaded;
  if (curl_ == nullptr) curl_ = lib.easy_init();
  if (multi_ == nullptr) multi_ = lib.multi_init();
  if (curl_ == nullptr || multi_ == nullptr) {
    return Fail(Error::APICause(r.op, Error("cannot create HTTP client")));
  }
  CURL* curl = static_cast<CURL*>(curl_);
  // The live connection stays in the multi handle; every option is set afresh below.
  lib.easy_reset(curl);
  ++requests_;

  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string m(method);
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(curl, CURLOPT_URL, target.c_str());
  // The path goes as formed: libcurl would resolve "." and ".." segments itself, and a name of
  // ".." would then reach another endpoint than the one the request names.
  lib.easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, FollowsRedirects(m) ? 1L : 0L);
  // Go's client stops after 10 consecutive requests: the tenth redirect is not followed.
  lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 9L);
  // In whole milliseconds, rounded up: libcurl reads 0 as no time-out at all.
  lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                  std::max(1L, static_cast<long>(
                                   std::chrono::ceil<std::chrono::milliseconds>(timeout_).count())));
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  // The proxy was chosen when the client was made; libcurl is kept from reading NO_PROXY on its
  // own, by rules other than Go's.
  lib.easy_setopt(curl, CURLOPT_PROXY, proxy_.c_str());
  lib.easy_setopt(curl, CURLOPT_NOPROXY, "");
  ApplyTrust(lib, curl, trust_);

  if (payload) {
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, payload->data());
    if (m != "POST") lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Exactly the headers the server is meant to see; curl's own defaults for
  // Content-Type and Expect are switched off.
  curl_slist* headers = nullptr;
  headers = lib.slist_append(headers, "Accept: application/json");
  if (payload && !contentType.empty()) {
    headers = lib.slist_append(headers, ("Content-Type: " + std::string(contentType)).c_str());
  } else {
    headers = lib.slist_append(headers, "Content-Type:");
  }
  headers = lib.slist_append(headers, "Expect:");
  std::string auth;
  if (!token_.empty()) {
    auth = "Authorization: token " + token_;
    headers = lib.slist_append(headers, auth.c_str());
  }
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  BodySink sink{.lib = lib, .curl = curl, .body = &r.body, .stream = stream};
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easy_setopt(curl, CURLOPT_HEADERDATA, &r.totalCount);
  auto rc = static_cast<CURLcode>(perform(curl));
  lib.slist_free_all(headers);
  // The header text held the token; do not leave it in freed memory longer than needed.
  std::fill(auth.begin(), auth.end(), '\0');

  long status = 0;
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (sink.errorStatus || (rc == CURLE_OK && (status < 200 || status > 299))) {
    return Fail(Error::APIStatus(r.op, static_cast<int>(status)));
  }
  // The writer's own failure (standard output closed), as it is.
  if (sink.streamFailed) return Fail(*sink.streamFailed);
  if (sink.tooLarge) return Fail(Error::APICause(r.op, Error(std::string(AnswerTooLarge))));
  // Memory ran out inside libcurl: the same outcome as anywhere else, not a server's fault.
  if (rc == CURLE_OUT_OF_MEMORY) {
    return Fail(Error("gitea: " + r.op + ": " + lib.easy_strerror(rc)));
  }
  if (rc != CURLE_OK) {
    // Go's words for the redirect limit, which libcurl would give as "Maximum (9) …".
    std::string msg = rc == CURLE_TOO_MANY_REDIRECTS ? "stopped after 10 redirects"
                      : errbuf[0]                    ? errbuf
                                                     : lib.easy_strerror(rc);
    return Fail(Error::APICause(r.op, Error(std::move(msg))));
  }
  // Room for the JSON parser's padding, so decoding needs no copy (already there when the
  // length was announced, or when the body grew into room to spare).
  if (r.body.capacity() - r.body.size() < kPadding) r.body.reserve(r.body.size() + kPadding);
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
