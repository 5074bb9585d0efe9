// The API client: every request of a command goes through its request engine
// (engine.hpp), so that they share kept-alive connections; every failure that
// has to do with the server is an API error (Error::APICause, base/error.hpp) naming
// the request; the paged listing ListAll.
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

inline constexpr std::chrono::seconds kDefaultTimeout{30};
inline constexpr int kMaxLimit = 50;

// A JSON request body: an object whose members are written in ascending key order.
using BodyValue = std::variant<std::string, std::vector<std::string>, int64_t, bool, double>;
using Body = std::map<std::string, BodyValue, std::less<>>;
// The body as DoJSON sends it: compact, strings escaped HTML-safe (json::appendString).
Result<std::string> marshalBody(const Body& body);

struct ListOptions;

namespace detail {
// The API error of an answer that does not decode.
inline Error decodeFailure(const std::string& op, const Error& cause) {
  return Error::apiCause(op, Error::wrap("decode response: ", cause));
}
}  // namespace detail

// The most pages a listing reads: a server that always has one more full page would otherwise
// keep it going (and growing) for ever.
inline constexpr int64_t kMaxPages = 10000;

class Client {
 public:
  // Parses baseURL (one trailing "/" removed) and joins "api" and "v1" onto
  // its path; "gitea: invalid base URL <url>", the URL quoted (Quote) with its password
  // redacted, when it has no scheme or host.
  // A timeout of zero or less means DefaultTimeout. jobs: the requests the engine keeps in
  // flight at most (1: one after another).
  static Result<std::unique_ptr<Client>> create(std::string_view baseURL, std::string token,
                                                std::chrono::nanoseconds timeout, int jobs = 1);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // JSON body in (may be null), JSON out (decoded when out is given and the body is not empty).
  Status doJson(std::string_view method, std::string_view path, std::string_view rawQuery,
                const Body* body);
  template <class T>
  Status doJson(std::string_view method, std::string_view path, std::string_view rawQuery,
                const Body* body, T& out) {
    std::string payload;
    if (body) payload = KIVO_TRY(marshalBody(*body));
    Response r =
        KIVO_TRY(doRequest(method, path, rawQuery, "application/json", body ? &payload : nullptr));
    return decodeInto(r, out);
  }
  // Raw bytes in (nullptr = no body), raw bytes out. An answer held for the caller (here and
  // in every call but streamRaw) is at most MaxAnswerBytes long; a longer one is the API error
  // "response body larger than 64 MiB".
  Result<std::string> doRaw(std::string_view method, std::string_view path,
                            std::string_view rawQuery, const std::string* body);
  // doRaw, but a successful answer's body goes to `write` as it arrives, however long it is,
  // and nothing of it is held; an answer outside 2xx is its API error, and `write` sees none of
  // it. The error of `write` comes back unchanged.
  Status streamRaw(std::string_view method, std::string_view path, std::string_view rawQuery,
                   const std::string* body, const BodyWriter& write);
  template <class T>
  Status getJson(std::string_view path, T& out) {
    Response r = KIVO_TRY(doRequest("GET", path, {}, {}, nullptr));
    return decodeInto(r, out);
  }

  // The escaped base path, e.g. /api/v1.
  const std::string& basePath() const { return basePath_; }
  // The requests kept in flight at most.
  int jobs() const { return engine_.jobs(); }

 private:
  // Requests in two steps, for the paged listing and the tests (client_requests.hpp).
  friend struct ClientRequests;

  explicit Client(int jobs);
  // One request in two steps: the request goes to the engine (and out, when a place is free), the
  // answer comes with Take. A request that cannot be formed fails here.
  // With `stream`, a successful answer's body goes there as it arrives (streamRaw).
  Result<Engine::Ticket> submit(std::string_view method, std::string_view path,
                                std::string_view rawQuery, std::string_view contentType,
                                const std::string* payload, const BodyWriter* stream = nullptr);
  // The one request routine: status outside 200–299, transport and read
  // failures come back as API errors naming "METHOD basepath+path".
  Result<Response> doRequest(std::string_view method, std::string_view path,
                             std::string_view rawQuery, std::string_view contentType,
                             const std::string* payload);
  template <class T>
  static Status decodeInto(Response& r, T& out) {
    if (r.body.empty()) return {};
    if (auto s = json::decodeBuffer(r.body, out); !s) {
      return fail(detail::decodeFailure(r.op, s.error()));
    }
    return {};
  }

  url::URL base_;
  std::string origin_;    // scheme://[userinfo@]host
  std::string basePath_;  // escaped
  std::string token_;
  std::chrono::nanoseconds timeout_{};
  std::string proxy_;             // empty: a direct connection
  std::unique_ptr<Trust> trust_;  // the certificates to trust; null: the system's store
  Engine engine_;
};

struct ListOptions {
  int64_t limit = 0;
  int64_t page = 0;
  std::map<std::string, std::vector<std::string>, std::less<>> extra;
  // Only an empty page ends the listing, whatever its pages hold and its totals say: for a list
  // the server filters after paging with a total of that page alone (an issue's timeline).
  // Not part of the query.
  bool untilEmpty = false;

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

// Binds a page's records and appends them to out.
template <class T>
Status bindPage(const Page& p, std::vector<T>& out) {
  std::vector<T> records;
  if (auto s = json::decodeDocument(p.doc, records); !s) {
    return fail(decodeFailure(p.response.op, s.error()));
  }
  if (out.empty()) {
    out = std::move(records);  // the first page: no record moves
  } else {
    for (auto& item : records) out.push_back(std::move(item));
  }
  return {};
}

// Reads the pages of a listing through the client's engine by the paging rules of client.cpp (with
// opts.UntilEmpty: to an empty page, totals unread), handing each page whose records are taken
// to `bind`, in order. With one job, one page after another: the next one is asked for before
// this one is bound (and, on asksAhead, before it is read); should a page asked for ahead turn
// out not to be wanted, its answer is not used, whatever it was. With more jobs, every page the
// server's total promises is asked for at once (up to MaxPages); to an empty page, the page
// after one that follows a full page is asked for beside it.
Status listPages(Client& c, std::string_view path, const ListOptions& opts,
                 const std::function<Status(const Page&)>& bind);

}  // namespace detail

// Reads every page (50 per page) of a list endpoint into out, which must be
// empty. Stops at an empty page unless the server's X-Total-Count promises
// pages past it, and at a short one unless the total promises more records
// than received (then it goes on until the records reach the total or an
// empty page ends it); with opts.UntilEmpty only at an empty page. An error
// ends the listing with the records of earlier pages left in out. A page with
// records byte-identical to the one before it (a server or proxy that ignores
// `page`) ends the listing: without the repeat when the page before held more
// than 50 records or the total says the records are all in, else with an API
// error instead of looping for ever. A page MaxPages that would not end the
// listing ends it with an API error too ("stopped after 10000 pages").
//
// Each page is parsed (validated) before the listing decides whether to go
// on; a page that does not end the list is bound to its records while the
// next page is on its way.
template <class T>
Status listAll(Client& c, std::string_view path, const ListOptions& opts, std::vector<T>& out) {
  if (!out.empty()) return failPlain("gitea: ListAll: out slice must be empty");
  return detail::listPages(c, path, opts,
                           [&out](const detail::Page& p) { return detail::bindPage(p, out); });
}

// ListAll into a fresh list.
template <class T>
Result<std::vector<T>> listAllOf(Client& c, std::string_view path, const ListOptions& opts = {}) {
  std::vector<T> out;
  KIVO_CHECK(listAll(c, path, opts, out));
  return out;
}

}  // namespace kivo::gitea
