// Client over the request engine: the client forms each request (URL, headers,
// the checks Go's client makes before sending) and the engine sends it; the
// paged listing reads its pages through the engine too.
#include "gitea/client.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "gitea/client_requests.hpp"
#include "gitea/curl_library.hpp"
#include "gitea/proxy.hpp"

namespace kivo::gitea {

namespace {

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
          json::appendString(out, x);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out += '[';
          for (size_t i = 0; i < x.size(); ++i) {
            if (i) out += ',';
            json::appendString(out, x[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(x);
        } else {
          if (auto s = json::appendFloat(out, x); !s && status) status = s;
        }
      },
      v);
}

}  // namespace

Result<std::string> marshalBody(const Body& body) {
  std::string out = "{";
  Status status;
  for (const auto& [key, value] : body) {
    if (out.size() > 1) out += ',';
    json::appendString(out, key);
    out += ':';
    appendBodyValue(out, value, status);
  }
  out += '}';
  if (!status) return fail(Error::wrap("gitea: marshal request body: ", status.error()));
  return out;
}

Result<std::unique_ptr<Client>> Client::create(std::string_view baseURL, std::string token,
                                               std::chrono::nanoseconds timeout, int jobs) {
  std::string_view trimmed = baseURL;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  auto parsed = url::parse(trimmed);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
    return failPlain("gitea: invalid base URL " + quote(url::redacted(baseURL)));
  }
  std::unique_ptr<Client> c(new Client(jobs));
  c->base_ = std::move(*parsed);
  c->origin_ = c->base_.scheme + "://";
  if (!c->base_.userinfo.empty()) c->origin_ += c->base_.userinfo + "@";
  c->origin_ += c->base_.host;
  c->basePath_ = url::joinEscapedPath(c->base_.escapedPath(), {"api", "v1"});
  c->token_ = std::move(token);
  c->timeout_ = timeout > std::chrono::nanoseconds::zero() ? timeout : kDefaultTimeout;
  c->proxy_ = proxyFor(c->base_, [](const char* name) { return std::getenv(name); });
  c->trust_ = Trust::fromEnvironment([](const char* name) { return std::getenv(name); });
  return c;
}

Client::Client(int jobs) : engine_(jobs) {}
Client::~Client() = default;

Status Client::doJson(std::string_view method, std::string_view path, std::string_view rawQuery,
                      const Body* body) {
  std::string payload;
  if (body) payload = KIVO_TRY(marshalBody(*body));
  KIVO_CHECK(doRequest(method, path, rawQuery, "application/json", body ? &payload : nullptr));
  return {};
}

Result<std::string> Client::doRaw(std::string_view method, std::string_view path,
                                  std::string_view rawQuery, const std::string* body) {
  Response r = KIVO_TRY(doRequest(method, path, rawQuery, body ? "application/json" : "", body));
  return std::move(r.body);
}

Status Client::streamRaw(std::string_view method, std::string_view path, std::string_view rawQuery,
                         const std::string* body, const BodyWriter& write) {
  Engine::Ticket t =
      KIVO_TRY(submit(method, path, rawQuery, body ? "application/json" : "", body, &write));
  KIVO_CHECK(engine_.take(t));
  return {};
}

Result<Response> Client::doRequest(std::string_view method, std::string_view path,
                                   std::string_view rawQuery, std::string_view contentType,
                                   const std::string* payload) {
  Engine::Ticket t = KIVO_TRY(submit(method, path, rawQuery, contentType, payload));
  return engine_.take(t);
}

Result<Engine::Ticket> Client::submit(std::string_view method, std::string_view path,
                                      std::string_view rawQuery, std::string_view contentType,
                                      const std::string* payload, const BodyWriter* stream) {
  Exchange x;
  std::string fullPath = basePath_ + std::string(path);
  x.op = std::string(method) + " " + fullPath;
  // Sent as given; only bytes a request line cannot hold raw (a space typed into `api`'s path)
  // are escaped.
  x.target = origin_ + url::escapeUnsafe(fullPath);
  if (!rawQuery.empty()) x.target += "?" + url::escapeUnsafe(rawQuery);

  // Refused before anything is sent, as Go's client refuses them; the value of a bad header is
  // left out of the message, since it is the token.
  if (!validMethod(method)) {
    return fail(Error::apiCause(x.op, Error("invalid method " + quote(method))));
  }
  if (!validHeaderValue(token_)) {
    return fail(Error::apiCause(x.op, Error("invalid header field value for \"Authorization\"")));
  }

  x.method = std::string(method);
  // A HEAD answer has no body, and a HEAD request carries none: with one, libcurl sends it as a
  // method of its own and then waits for the body the answer's length announces.
  if (payload && method != "HEAD") x.payload = *payload;
  x.contentType = std::string(contentType);
  x.token = token_;
  x.proxy = proxy_;
  // In whole milliseconds, rounded up: libcurl reads 0 as no time-out at all.
  x.timeoutMs = std::max(
      1L, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(timeout_).count()));
  x.followRedirects = followsRedirects(method);
  x.trust = trust_.get();
  x.stream = stream;
  return engine_.submit(std::move(x));
}

std::string ListOptions::query() const {
  std::map<std::string, std::string, std::less<>> params;
  params["limit"] = std::to_string(limit >= 1 && limit <= kMaxLimit ? limit : kMaxLimit);
  if (page > 1) params["page"] = std::to_string(page);
  for (const auto& [key, values] : extra) {
    for (const auto& v : values) params[key] = v;
  }
  std::vector<std::pair<std::string, std::string>> pairs(params.begin(), params.end());
  return url::encodeQuery(pairs);
}

}  // namespace kivo::gitea

namespace kivo::gitea::detail {
namespace {

// ---- The paging rules ----

// Parses a page's body: a body that is not JSON is the page's decode failure.
Status parsePage(Page& p) {
  const std::string& body = p.response.body;
  Result<json::Document> doc = json::parse(body, body.capacity() - body.size());
  if (!doc) return fail(decodeFailure(p.response.op, doc.error()));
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
bool coversTotal(int64_t page, int64_t total) { return total <= page * kMaxLimit; }

// Whether the listing ends after page `page`, of `count` records, whose answer said `total`
// (X-Total-Count); p.received already holds the page's records. Some servers drop records
// after paging while the total still counts them (Gitea's repositories the caller may not
// see), so a page can be short or even empty with more pages to come. An empty page ends the
// listing when there is no total or the pages so far cover it. A full page (50, or more from a
// server that ignores the limit) goes on whatever the total says, since some totals count
// only their own page. A short page ends it unless the total promises more: besides the
// dropped records, some servers give fewer than 50 a page. From then on the listing ends once
// the records reach the total.
bool endsAfter(int64_t page, size_t count, std::optional<int64_t> total, Progress& p) {
  if (count == 0) return !total || coversTotal(page, *total);
  if (p.byTotal && total && p.received >= *total) return true;
  if (count >= static_cast<size_t>(kMaxLimit)) return false;
  if (total && *total > p.received) {
    p.byTotal = true;
    return false;
  }
  return true;
}

// A page byte-identical to the one before it comes from a server that ignores `page` (Gitea's
// issue comments, for one). The page before was the whole list when it held more records than
// the limit asked, or when the total is the number of records received.
bool repeatEndsList(size_t previousCount, std::optional<int64_t> total, const Progress& p) {
  return previousCount > static_cast<size_t>(kMaxLimit) || (total && *total == p.received);
}

size_t pageCount(const Page& p) { return json::arrayLength(p.doc).value_or(0); }

// Whether the page after `page` is asked for before this one is read: it is not the first,
// the server's total promises more than a full page after the records before it, and pages
// past this one.
bool asksAhead(int64_t page, std::optional<int64_t> total, const Progress& p) {
  return page > 1 && total && *total > p.received + kMaxLimit && !coversTotal(page, *total);
}

// The pages of 50 a total promises (none for a total of 0 or less), at most MaxPages.
int64_t promisedPages(int64_t total) {
  if (total <= 0) return 0;
  return std::min(kMaxPages, total / kMaxLimit + (total % kMaxLimit != 0));
}

}  // namespace

Status listPages(Client& c, std::string_view path, const ListOptions& opts,
                 const std::function<Status(const Page&)>& bind) {
  ListOptions o{.limit = kMaxLimit, .page = 1, .extra = opts.extra};
  const bool untilEmpty = opts.untilEmpty;
  // Pages asked for and not yet taken. On the way out their answers are not wanted: with one
  // job a request under way is still waited for, as a client that makes one request at a time
  // would, so that the next request finds the connection free.
  std::map<int64_t, Engine::Ticket> asked;
  struct Settle {
    Client& c;
    std::map<int64_t, Engine::Ticket>& asked;
    ~Settle() {
      for (auto& [page, t] : asked) {
        if (c.jobs() == 1) {
          ClientRequests::settle(c, t);
        } else {
          ClientRequests::drop(c, t);
        }
      }
    }
  } settle{c, asked};
  // The highest page asked for so far: every page up to it has been asked for once.
  int64_t askedThrough = 0;
  auto ask = [&](int64_t page) -> Status {
    if (page > kMaxPages || page <= askedThrough) return {};
    o.page = page;
    asked[page] = KIVO_TRY(ClientRequests::submit(c, "GET", path, o.query(), {}, nullptr));
    askedThrough = page;
    return {};
  };

  auto pastTheBound = [&] {
    return fail(Error::apiCause("GET " + c.basePath() + std::string(path),
                                Error("stopped after " + std::to_string(kMaxPages) + " pages")));
  };
  std::string previous;
  size_t previousCount = 0;
  Progress progress;
  for (int64_t page = 1;; ++page) {
    // The last page allowed did not end the list: it goes on past the bound.
    if (page > kMaxPages) return pastTheBound();
    KIVO_CHECK(ask(page));
    // Read to an empty page, a listing needs the page after this one unless this one is
    // empty, which a page after a full one seldom is: then that next page goes out beside it.
    // The first page is often empty, and the page after a short one often the empty end, so
    // neither is guessed at.
    if (untilEmpty && c.jobs() > 1 && previousCount >= static_cast<size_t>(kMaxLimit)) {
      KIVO_CHECK(ask(page + 1));
    }
    Engine::Ticket t = std::move(asked[page]);
    asked.erase(page);
    Page p{KIVO_TRY(ClientRequests::take(c, t)), {}};
    const Response& r = p.response;
    // The total of a listing read to an empty page says nothing of the pages to come.
    std::optional<int64_t> total = untilEmpty ? std::nullopt : r.totalCount;
    if (page > 1 && r.body == previous && !r.body.empty()) {
      if (repeatEndsList(previousCount, total, progress)) return {};
      return fail(Error::apiCause(
          r.op, Error("page " + std::to_string(page) + " repeats the page before it")));
    }
    if (r.body.empty()) return {};
    // A total that the pages kivo reads cannot reach is known at once to go past the bound,
    // with any number of jobs, before a page of it is asked for.
    if (total && *total > kMaxPages * kMaxLimit) return pastTheBound();
    if (c.jobs() > 1 && total) {
      // Every page the total promises, at once; the engine sends them as places free up.
      const int64_t last = promisedPages(*total);
      for (int64_t next = std::max(page, askedThrough) + 1; next <= last; ++next) {
        KIVO_CHECK(ask(next));
      }
      // A total of whole pages ends on a full page, after which the listing reads one more
      // (endsAfter): it goes out with the others, not a round trip after the last of them.
      if (*total > 0 && *total % kMaxLimit == 0) KIVO_CHECK(ask(last + 1));
    } else if (asksAhead(page, total, progress)) {
      KIVO_CHECK(ask(page + 1));
    }
    KIVO_CHECK(parsePage(p));
    size_t count = pageCount(p);
    progress.received += static_cast<int64_t>(count);
    bool ends = untilEmpty ? count == 0 : endsAfter(page, count, total, progress);
    if (!ends) KIVO_CHECK(ask(page + 1));
    KIVO_CHECK(bind(p));
    if (ends) return {};
    // Empty pages in a row are no repeat: the total they fall short of bounds them.
    previous = count ? std::move(p.response.body) : std::string();
    previousCount = count;
  }
}

}  // namespace kivo::gitea::detail
