// The API client: every request of a command goes through its request engine
// (engine.hpp), so that they share kept-alive connections; every failure that
// has to do with the server is an API error (Error::APICause, base/error.hpp) naming
// the request; the paged listing ListAll.
#pragma once

#include <algorithm>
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

// The most pages a listing reads: a server that always has one more full page would otherwise
// keep it going (and growing) for ever.
inline constexpr int64_t MaxPages = 10000;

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
  // Raw bytes in (nullptr = no body), raw bytes out. An answer held for the caller (here and
  // in every call but StreamRaw) is at most MaxAnswerBytes long; a longer one is the API error
  // "response body larger than 64 MiB".
  Result<std::string> DoRaw(std::string_view method, std::string_view path,
                            std::string_view rawQuery, const std::string* body);
  // DoRaw, but a successful answer's body goes to `write` as it arrives, however long it is,
  // and nothing of it is held; an answer outside 2xx is its API error, and `write` sees none of
  // it. The error of `write` comes back unchanged.
  Status StreamRaw(std::string_view method, std::string_view path, std::string_view rawQuery,
                   const std::string* body, const BodyWriter& write);
  template <class T>
  Status GetJSON(std::string_view path, T& out) {
    Response r = KIVO_TRY(do_("GET", path, {}, {}, nullptr));
    return decodeInto(r, out);
  }

  // The escaped base path, e.g. /api/v1.
  const std::string& BasePath() const { return basePath_; }
  // Number of requests sent so far.
  int64_t RequestCount() const { return engine_.Requests(); }
  // The requests kept in flight at most.
  int Jobs() const { return engine_.Jobs(); }

  // One request in two steps: the request goes to the engine (and out, when a place is free), the
  // answer comes with Take. A request that cannot be formed fails here.
  // With `stream`, a successful answer's body goes there as it arrives (StreamRaw).
  Result<Engine::Ticket> Submit(std::string_view method, std::string_view path,
                                std::string_view rawQuery, std::string_view contentType,
                                const std::string* payload, const BodyWriter* stream = nullptr);
  Result<Response> Take(const Engine::Ticket& t) { return engine_.Take(t); }
  // The answer is no longer wanted (Engine::Drop).
  void Drop(const Engine::Ticket& t) { engine_.Drop(t); }
  void Settle(const Engine::Ticket& t) { engine_.Settle(t); }

 private:
  explicit Client(int jobs);
  // The one request routine: status outside 200–299, transport and read
  // failures come back as API errors naming "METHOD basepath+path".
  Result<Response> do_(std::string_view method, std::string_view path, std::string_view rawQuery,
                       std::string_view contentType, const std::string* payload);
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
  std::string proxy_;             // empty: a direct connection
  std::unique_ptr<Trust> trust_;  // the certificates to trust; null: the system's store
  Engine engine_;
};

struct ListOptions {
  int64_t Limit = 0;
  int64_t Page = 0;
  std::map<std::string, std::vector<std::string>, std::less<>> Extra;
  // Only an empty page ends the listing, whatever its pages hold and its totals say: for a list
  // the server filters after paging with a total of that page alone (an issue's timeline).
  // Not part of the query.
  bool UntilEmpty = false;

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

// Where a listing stands: the records of the pages read so far, and whether a short page was
// followed because the server's total promised more.
struct Progress {
  int64_t received = 0;
  bool byTotal = false;
};

// Whether the pages 1 to `page` of 50 cover a total: past them the total promises nothing.
inline bool coversTotal(int64_t page, int64_t total) { return total <= page * MaxLimit; }

// Whether the listing ends after page `page`, of `count` records, whose answer said `total`
// (X-Total-Count); p.received already holds the page's records. Some servers drop records
// after paging while the total still counts them (Gitea's repositories the caller may not
// see), so a page can be short or even empty with more pages to come. An empty page ends the
// listing when there is no total or the pages so far cover it. A full page (50, or more from a
// server that ignores the limit) goes on whatever the total says, since some totals count
// only their own page. A short page ends it unless the total promises more: besides the
// dropped records, some servers give fewer than 50 a page. From then on the listing ends once
// the records reach the total.
inline bool endsAfter(int64_t page, size_t count, std::optional<int64_t> total, Progress& p) {
  if (count == 0) return !total || coversTotal(page, *total);
  if (p.byTotal && total && p.received >= *total) return true;
  if (count >= static_cast<size_t>(MaxLimit)) return false;
  if (total && *total > p.received) {
    p.byTotal = true;
    return false;
  }
  return true;
}

// A page byte-identical to the one before it comes from a server that ignores `page` (Gitea's
// issue comments, for one). The page before was the whole list when it held more records than
// the limit asked, or when the total is the number of records received.
inline bool repeatEndsList(size_t previousCount, std::optional<int64_t> total, const Progress& p) {
  return previousCount > static_cast<size_t>(MaxLimit) || (total && *total == p.received);
}

inline size_t pageCount(const Page& p) { return json::ArrayLength(p.doc).value_or(0); }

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

// Whether the page after `page` is asked for before this one is read: it is not the first,
// the server's total promises more than a full page after the records before it, and pages
// past this one.
inline bool asksAhead(int64_t page, std::optional<int64_t> total, const Progress& p) {
  return page > 1 && total && *total > p.received + MaxLimit && !coversTotal(page, *total);
}

// The pages of 50 a total promises (none for a total of 0 or less), at most MaxPages.
inline int64_t promisedPages(int64_t total) {
  if (total <= 0) return 0;
  return std::min(MaxPages, total / MaxLimit + (total % MaxLimit != 0));
}

// Reads the pages of a listing through the client's engine by the rules above (with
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
