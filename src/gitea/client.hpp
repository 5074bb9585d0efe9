// The API client: one libcurl handle per Client, reused for every request of
// a command so that they share one kept-alive connection; ErrAPI-style
// errors for every failure that has to do with the server; work beside the
// next request; the paged listing ListAll.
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

// The response of one request: its body, the request's "METHOD /path", and the number of
// records a listing holds in all when the server said so (X-Total-Count).
struct Response {
  std::string body;
  std::string op;
  std::optional<int64_t> totalCount;
};

// Receives a successful answer's body piece by piece as it arrives; an error stops the
// transfer and is the request's result.
using BodyWriter = std::function<Status(std::string_view)>;

// The most pages a listing reads: a server that always has one more full page would otherwise
// keep it going (and growing) for ever.
inline constexpr int64_t MaxPages = 10000;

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

  // Work to do beside the next request: it runs on this thread once that request has gone
  // out, before its answer is read (or, when the answer is in first, before the request
  // returns). Work that no request took, because none was sent, runs when RunDeferred is
  // called or more work is handed over; work still waiting when the client ends is dropped.
  // The work must not use the client.
  void Defer(std::move_only_function<void()> work);
  void RunDeferred();

  // The one request routine: status outside 200–299, transport and read
  // failures come back as API errors naming "METHOD basepath+path".
  Result<Response> do_(std::string_view method, std::string_view path, std::string_view rawQuery,
                       std::string_view contentType, const std::string* payload);

 private:
  Client() = default;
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
  std::optional<std::string> trust_;  // the certificates to trust; none: the system's store
  Result<Response> transfer(std::string_view method, std::string_view path,
                            std::string_view rawQuery, std::string_view contentType,
                            const std::string* payload, const BodyWriter* stream);
  // Runs one prepared transfer to its end, as curl_easy_perform would, on the client's multi
  // handle (which keeps the connection); deferred work runs once the transfer is under way.
  int perform(void* curl);

  void* curl_ = nullptr;   // CURL*, created at the first request
  void* multi_ = nullptr;  // CURLM*, likewise
  std::move_only_function<void()> deferred_;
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

// Whether the listing ends after a page of `count` records whose answer said `total`
// (X-Total-Count); p.received already holds the page's records. An empty page always ends it.
// A full page (50, or more from a server that ignores the limit) goes on whatever the total
// says, since some totals count only their own page. A short page ends it unless the total
// promises more: some servers drop records after paging (repositories the caller may not see)
// or give fewer than 50 a page, and their short pages are not the end. From then on the
// listing ends once the records reach the total.
inline bool endsAfter(size_t count, std::optional<int64_t> total, Progress& p) {
  if (count == 0) return true;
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

// The requests of ListAll: binds the pages that do not end the list into out and gives the
// last page parsed but not bound (none when the list ended with an empty body or a repeat).
//
// Each page's work is done beside the next page's request where it can be. A page that does
// not end the list is bound there. A page is also parsed there, so taken ahead, when it is not
// the first and the server's total promises more than a full page after the records before
// it: the next page is asked for before this one is read. Should this page then end the list
// after all, the list ends with it as it would have, and the answer to the extra request is
// not used, whatever it was.
template <class T>
Result<std::unique_ptr<Page>> listPages(Client& c, std::string_view path,
                                        const ListOptions& opts, std::vector<T>& out) {
  if (!out.empty()) return FailPlain("gitea: ListAll: out slice must be empty");
  ListOptions o{.Limit = MaxLimit, .Page = 1, .Extra = opts.Extra};
  std::string previous;
  size_t previousCount = 0;
  Progress progress;
  // The page whose work runs beside the next page's request, the outcome of that work, the
  // page's records and whether the page turned out to be the last.
  std::unique_ptr<Page> pending;
  Status done;
  size_t pendingCount = 0;
  bool pendingLast = false;
  // The deferred work refers to these: it is done on every way out.
  struct RunOnExit {
    Client& c;
    ~RunOnExit() { c.RunDeferred(); }
  } runOnExit{c};
  for (;; ++o.Page) {
    if (o.Page > MaxPages) {
      // The last page allowed was full: the list goes on past the bound.
      c.RunDeferred();
      KIVO_CHECK(done);
      if (pending && pendingLast) return pending;
      return Fail(Error::APICause("GET " + c.BasePath() + std::string(path),
                                  Error("stopped after " + std::to_string(MaxPages) + " pages")));
    }
    Result<Response> got = c.do_("GET", path, o.query(), {}, nullptr);
    if (pending) {
      c.RunDeferred();
      KIVO_CHECK(done);
      if (pendingLast) return pending;
      previous = std::move(pending->response.body);
      previousCount = pendingCount;
      pending.reset();
    }
    Response r = KIVO_TRY(std::move(got));
    if (o.Page > 1 && r.body == previous && !r.body.empty()) {
      if (repeatEndsList(previousCount, r.totalCount, progress)) return std::unique_ptr<Page>();
      return Fail(Error::APICause(
          r.op, Error("page " + std::to_string(o.Page) + " repeats the page before it")));
    }
    if (r.body.empty()) return std::unique_ptr<Page>();
    std::optional<int64_t> total = r.totalCount;
    bool ahead = o.Page > 1 && total.value_or(0) > progress.received + MaxLimit;
    pending.reset(new Page{std::move(r), {}});
    // Counts the parsed page and tells whether it ends the list.
    auto ends = [&p = *pending, &progress, &pendingCount, total] {
      pendingCount = pageCount(p);
      progress.received += static_cast<int64_t>(pendingCount);
      return endsAfter(pendingCount, total, progress);
    };
    if (!ahead) {
      KIVO_CHECK(parsePage(*pending));
      if (ends()) return pending;
    }
    c.Defer([&p = *pending, &out, &done, &pendingLast, ahead, ends] {
      if (ahead) {
        if (done = parsePage(p); !done) return;
        if (pendingLast = ends(); pendingLast) return;
      }
      done = bindPage(p, out);
    });
  }
}

}  // namespace detail

// Reads every page (50 per page) of a list endpoint into out, which must be
// empty. Stops at an empty page, and at a short one unless the server's
// X-Total-Count promises more records than received (then it goes on until an
// empty page or the total); an error ends the listing with the records of
// earlier pages left in out. A page byte-identical to the one before it (a
// server or proxy that ignores `page`) ends the listing: without the repeat
// when the page before held more than 50 records or the total says the
// records are all in, else with an API error instead of looping for ever. A
// page MaxPages that would not end the listing ends it with an API error too
// ("stopped after 10000 pages").
//
// Pages are requested one after another, each parsed (validated) before the
// listing decides whether to go on. A page that does not end the list is bound
// to its records while the next page is on its way (Defer), and parsed then
// too when the server's X-Total-Count says more pages follow; the listing makes
// sure of that work before it goes on. A page that does not parse or bind ends
// the listing with that page's error, as it would have without the overlap,
// but only once the next page's answer is in.
template <class T>
Status ListAll(Client& c, std::string_view path, const ListOptions& opts, std::vector<T>& out) {
  std::unique_ptr<detail::Page> last = KIVO_TRY(detail::listPages(c, path, opts, out));
  if (!last) return {};
  return detail::bindPage(*last, out);
}

// ListAll in two steps, for a caller that has its next request ready before it needs these
// records: ListAllLater makes the requests (and binds the full pages); Bind binds the
// last page and gives the whole list, or the error the last page would have given ListAll.
// Bind may run beside the caller's next request (Defer).
template <class T>
class LaterList;
template <class T>
Result<LaterList<T>> ListAllLater(Client& c, std::string_view path, const ListOptions& opts = {});

template <class T>
class LaterList {
 public:
  Result<std::vector<T>> Bind() && {
    if (last_) KIVO_CHECK(detail::bindPage(*last_, records_));
    return std::move(records_);
  }

 private:
  friend Result<LaterList> ListAllLater<T>(Client&, std::string_view, const ListOptions&);
  std::vector<T> records_;
  std::unique_ptr<detail::Page> last_;
};

template <class T>
Result<LaterList<T>> ListAllLater(Client& c, std::string_view path, const ListOptions& opts) {
  LaterList<T> list;
  list.last_ = KIVO_TRY(detail::listPages(c, path, opts, list.records_));
  return list;
}

// ListAll into a fresh list.
template <class T>
Result<std::vector<T>> ListAllOf(Client& c, std::string_view path, const ListOptions& opts = {}) {
  std::vector<T> out;
  KIVO_CHECK(ListAll(c, path, opts, out));
  return out;
}

}  // namespace kivo::gitea
