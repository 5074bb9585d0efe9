// The API client: one libcurl handle per Client, reused for every request of
// a command so that they share one kept-alive connection; ErrAPI-style
// errors for every failure that has to do with the server; the paged
// listing ListAll.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/background.hpp"
#include "base/error.hpp"
#include "base/json_read.hpp"
#include "base/url.hpp"

namespace kivo::gitea {

inline constexpr std::chrono::seconds DefaultTimeout{30};
inline constexpr int MaxLimit = 50;

// A JSON request body: an object whose members are written in ascending key order.
using BodyValue = std::variant<std::string, std::vector<std::string>, int64_t, bool, double>;
using Body = std::map<std::string, BodyValue, std::less<>>;
// The body as DoJSON sends it (Go's encoding with HTML escaping).
Result<std::string> MarshalBody(const Body& body);

struct ListOptions;

// The response of one request: its body and the request's "METHOD /path".
struct Response {
  std::string body;
  std::string op;
};

class Client {
 public:
  // Parses baseURL (one trailing "/" removed) and joins "api" and "v1" onto
  // its path; "gitea: invalid base URL %q" when it has no scheme or host.
  // A timeout of zero or less means DefaultTimeout.
  static Result<std::unique_ptr<Client>> New(std::string_view baseURL, std::string token,
                                             std::chrono::nanoseconds timeout);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // JSON body in (may be null), JSON out (decoded when out is given and the body is not empty).
  Status DoJSON(std::string_view method, std::string_view path, std::string_view rawQuery,
                const Body* body);
  template <class T>
  Status DoJSON(std::string_view method, std::string_view path, std::string_view rawQuery,
                const Body* body, T& out) {
    std::string payload;
    if (body) payload = KIVO_TRY(MarshalBody(*body));
    Response r =
        KIVO_TRY(do_(method, path, rawQuery, "application/json", body ? &payload : nullptr));
    return decodeInto(r, out);
  }
  // Raw bytes in (nullptr = no body), raw bytes out.
  Result<std::string> DoRaw(std::string_view method, std::string_view path,
                            std::string_view rawQuery, const std::string* body);
  template <class T>
  Status GetJSON(std::string_view path, T& out) {
    return getJSON(path, {}, out);
  }
  template <class T>
  Status getJSON(std::string_view path, std::string_view rawQuery, T& out) {
    Response r = KIVO_TRY(do_("GET", path, rawQuery, {}, nullptr));
    return decodeInto(r, out);
  }

  // The escaped base path, e.g. /api/v1.
  const std::string& BasePath() const { return basePath_; }
  // Number of requests sent so far.
  int64_t RequestCount() const { return requests_; }

  // The one request routine: status outside 200–299, transport and read
  // failures come back as API errors naming "METHOD basepath+path".
  Result<Response> do_(std::string_view method, std::string_view path, std::string_view rawQuery,
                       std::string_view contentType, const std::string* payload);

 private:
  Client() = default;
  template <class T>
  friend Status ListAll(Client&, std::string_view, const ListOptions&, std::vector<T>&);
  template <class T>
  static Status decodeInto(Response& r, T& out) {
    if (r.body.empty()) return {};
    if (auto s = json::DecodeBuffer(r.body, out); !s) return Fail(decodeFailure(r.op, s.error()));
    return {};
  }
  // The API error of an answer that does not decode.
  static Error decodeFailure(const std::string& op, const Error& cause) {
    return Error::APICause(op, Error::Wrap("decode response: ", cause));
  }

  url::URL base_;
  std::string origin_;    // scheme://[userinfo@]host
  std::string basePath_;  // escaped
  std::string token_;
  std::chrono::nanoseconds timeout_{};
  void* curl_ = nullptr;  // CURL*, created at the first request
  int64_t requests_ = 0;
};

struct ListOptions {
  int64_t Limit = 0;
  int64_t Page = 0;
  std::map<std::string, std::vector<std::string>, std::less<>> Extra;

  // limit (1–50, else 50), page (when > 1), then Extra (each key's last
  // value, replacing paging keys), sorted by key and query-escaped.
  std::string query() const;
};

// Reads every page (50 per page) of a list endpoint into out, which must be
// empty. Stops at an empty or short page; an error ends the listing with
// the records of earlier pages left in out. A page byte-identical to the one
// before it (a server or proxy that ignores `page`) ends the listing with an
// API error instead of looping for ever.
//
// Pages are requested one after another. A full page (valid JSON, an array of
// 50) is bound to its records on a helper thread while the next page is on
// its way, and the listing waits for it before it goes on; a full page whose
// records fail to bind ends the listing with that page's error, as it would
// have without the overlap, but only once the next page's answer is in.
template <class T>
Status ListAll(Client& c, std::string_view path, const ListOptions& opts, std::vector<T>& out) {
  if (!out.empty()) return FailPlain("gitea: ListAll: out slice must be empty");
  ListOptions o{.Limit = MaxLimit, .Page = 1, .Extra = opts.Extra};
  std::string previous;
  // Binds one page's records and appends them to out.
  auto bindPage = [&out](const json::Document& d, const std::string& op) -> Status {
    std::vector<T> page;
    page.reserve(MaxLimit);
    if (auto s = json::DecodeDocument(d, page); !s) return Fail(Client::decodeFailure(op, s.error()));
    if (out.empty()) {
      out = std::move(page);  // the first page: no record moves
    } else {
      for (auto& item : page) out.push_back(std::move(item));
    }
    return {};
  };
  // The full page being bound on the helper: its answer and the outcome. Declared before the
  // helper, which must end first.
  struct Pending {
    Response response;
    Status status;
  };
  std::optional<Pending> pending;
  Background helper;
  for (;; ++o.Page) {
    Result<Response> got = c.do_("GET", path, o.query(), {}, nullptr);
    if (pending) {
      helper.Wait();
      KIVO_CHECK(pending->status);
      previous = std::move(pending->response.body);
      pending.reset();
    }
    Response r = KIVO_TRY(std::move(got));
    if (o.Page > 1 && r.body == previous && !r.body.empty()) {
      return Fail(Error::APICause(
          r.op, Error("page " + std::to_string(o.Page) + " repeats the page before it")));
    }
    if (r.body.empty()) return {};
    auto doc = json::Parse(r.body, r.body.capacity() - r.body.size());
    if (!doc) return Fail(Client::decodeFailure(r.op, doc.error()));
    if (doc->root.elementCount() >= static_cast<size_t>(MaxLimit)) {
      // The body moves with its heap buffer, so the document still points into it. Until
      // the helper is waited for, out is the helper's alone.
      Pending& p = pending.emplace(std::move(r));
      helper.Run([&p, &bindPage, d = *doc] { p.status = bindPage(d, p.response.op); });
      continue;
    }
    return bindPage(*doc, r.op);  // a short or empty page ends the list
  }
}

// ListAll into a fresh list.
template <class T>
Result<std::vector<T>> ListAllOf(Client& c, std::string_view path, const ListOptions& opts = {}) {
  std::vector<T> out;
  KIVO_CHECK(ListAll(c, path, opts, out));
  return out;
}

}  // namespace kivo::gitea
