// The API client: every request of a command goes through its request engine
// (engine.hpp), so that they share kept-alive connections; ErrAPI-style
// errors for every failure that has to do with the server; the paged listing
// ListAll.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json_read.hpp"
#include "base/url.hpp"
#include "gitea/engine.hpp"

namespace kivo::gitea {

inline constexpr std::chrono::seconds DefaultTimeout{30};
inline constexpr int MaxLimit = 50;

// A JSON request body: an object whose members are written in ascending key order.
using BodyValue = std::variant<std::string, std::vector<std::string>, int64_t, bool, double>;
using Body = std::map<std::string, BodyValue, std::less<>>;
// The body as DoJSON sends it (Go's encoding with HTML escaping).
Result<std::string> MarshalBody(const Body& body);

struct ListOptions;

namespace detail {
// The API error of an answer that does not decode.
inline Error decodeFailure(const std::string& op, const Error& cause) {
  return Error::APICause(op, Error::Wrap("decode response: ", cause));
}
}  // namespace detail

class Client {
 public:
  // Parses baseURL (one trailing "/" removed) and joins "api" and "v1" onto
  // its path; "gitea: invalid base URL %q" when it has no scheme or host.
  // A timeout of zero or less means DefaultTimeout. jobs: the requests the engine keeps in
  // flight at most (1: one after another).
  static Result<std::unique_ptr<Client>> New(std::string_view baseURL, std::string token,
                                             std::chrono::nanoseconds timeout, int jobs = 1);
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
  int64_t RequestCount() const { return engine_.Requests(); }
  // The requests kept in flight at most.
  int Jobs() const { return engine_.Jobs(); }

  // The one request routine: status outside 200–299, transport and read
  // failures come back as API errors naming "METHOD basepath+path".
  Result<Response> do_(std::string_view method, std::string_view path, std::string_view rawQuery,
                       std::string_view contentType, const std::string* payload);
  // do_ in two steps: the request goes to the engine (and out, when a place is free), the
  // answer comes with Take. A request that cannot be formed fails here.
  Result<Engine::Ticket> Submit(std::string_view method, std::string_view path,
                                std::string_view rawQuery, std::string_view contentType,
                                const std::string* payload);
  Result<Response> Take(const Engine::Ticket& t) { return engine_.Take(t); }
  // The answer is no longer wanted (Engine::Drop).
  void Drop(const Engine::Ticket& t) { engine_.Drop(t); }
  void Settle(const Engine::Ticket& t) { engine_.Settle(t); }

 private:
  explicit Client(int jobs) : engine_(jobs) {}
  template <class T>
  static Status decodeInto(Response& r, T& out) {
    if (r.body.empty()) return {};
    if (auto s = json::DecodeBuffer(r.body, out); !s) {
      return Fail(detail::decodeFailure(r.op, s.error()));
    }
    return {};
  }

  url::URL base_;
  std::string origin_;    // scheme://[userinfo@]host
  std::string basePath_;  // escaped
  std::string token_;
  std::chrono::nanoseconds timeout_{};
  std::string proxy_;  // empty: a direct connection
  Engine engine_;
};

struct ListOptions {
  int64_t Limit = 0;
  int64_t Page = 0;
  std::map<std::string, std::vector<std::string>, std::less<>> Extra;

  // limit (1–50, else 50), page (when > 1), then Extra (each key's last
  // value, replacing paging keys), sorted by key and query-escaped.
  std::string query() const;
};

namespace detail {

// One page of a listing as read: the answer and its parsed document, which points into the
// answer's body, so the two stay together in one place.
struct Page {
  Response response;
  json::Document doc;
};

// Parses a page's body: a body that is not JSON is the page's decode failure.
inline Status parsePage(Page& p) {
  const std::string& body = p.response.body;
  Result<json::Document> doc = json::Parse(body, body.capacity() - body.size());
  if (!doc) return Fail(decodeFailure(p.response.op, doc.error()));
  p.doc = std::move(*doc);
  return {};
}

// A page holding an array of 50 (or more, from a server that ignores the limit) is full.
inline bool fullPage(const Page& p) {
  return json::ArrayLength(p.doc).value_or(0) >= static_cast<size_t>(MaxLimit);
}

// Binds a page's records and appends them to out.
template <class T>
Status bindPage(const Page& p, std::vector<T>& out) {
  std::vector<T> records;
  if (auto s = json::DecodeDocument(p.doc, records); !s) {
    return Fail(decodeFailure(p.response.op, s.error()));
  }
  if (out.empty()) {
    out = std::move(records);  // the first page: no record moves
  } else {
    for (auto& item : records) out.push_back(std::move(item));
  }
  return {};
}

// What one page read means for the listing: whether its records are taken, and whether the
// list goes on after it.
struct PageVerdict {
  bool take = false;
  bool more = false;
};

// The rules that end a listing, in one place for every way of reading one, in two looks. The
// first, before anything else is done with the answer: `page` is the page's number (1-based),
// `previous` the body of the page before it (empty for the first); a page that repeats the one
// before it is the listing's error, an empty body ends the listing (false).
Result<bool> pageHasBody(int64_t page, const Response& r, const std::string& previous);
// The second parses the page (a page that does not parse is the listing's error) and says what
// it means.
Result<PageVerdict> judgePage(int64_t page, Page& p);

// Whether the page after `page` is asked for before this one is read: the server's total
// promises records after it.
bool askAhead(int64_t page, const Response& r);

// Reads the pages of a listing through the client's engine, handing each page whose records are
// taken to `bind`, in order. With one job, one page after another, the next one asked for before
// this one is bound (and, on askAhead, before it is read); with more, every page the server's
// total promises is asked for at once.
Status listPages(Client& c, std::string_view path, const ListOptions& opts,
                 const std::function<Status(const Page&)>& bind);

}  // namespace detail

// Reads every page (50 per page) of a list endpoint into out, which must be
// empty. Stops at an empty or short page; an error ends the listing with
// the records of earlier pages left in out. A page byte-identical to the one
// before it (a server or proxy that ignores `page`) ends the listing with an
// API error instead of looping for ever.
//
// Each page is parsed (validated) before the listing decides whether to go
// on; a full page is bound to its records while the next page is on its way.
template <class T>
Status ListAll(Client& c, std::string_view path, const ListOptions& opts, std::vector<T>& out) {
  if (!out.empty()) return FailPlain("gitea: ListAll: out slice must be empty");
  return detail::listPages(c, path, opts,
                           [&out](const detail::Page& p) { return detail::bindPage(p, out); });
}

// ListAll into a fresh list.
template <class T>
Result<std::vector<T>> ListAllOf(Client& c, std::string_view path, const ListOptions& opts = {}) {
  std::vector<T> out;
  KIVO_CHECK(ListAll(c, path, opts, out));
  return out;
}

}  // namespace kivo::gitea
