// The request engine: every request of a command goes through it. Callers hand it requests and
// take the answers back in the order they want them; it keeps up to `jobs` requests in flight
// on one libcurl multi handle, over at most `jobs` kept-alive connections (one, multiplexed,
// when the server speaks HTTP/2 over TLS and libcurl is 8.1.0 or later), and fewer when the
// limit of open files leaves no room for them. Where each connection carries one request at a
// time (HTTP/1, or an older libcurl), it opens the TCP connections it may use, up to `jobs`, once
// the first answer is in and more work is under way, rather than one by one as the work widens.
// With one job it makes one request at a time on one connection, in the order they are taken.
// Every descriptor it or libcurl opens is close-on-exec.
//
// No thread of its own: whichever caller waits for an answer drives the transfers of everyone
// (one at a time), so a single-threaded command pays nothing for the machinery, and callers on
// several threads (runInOrder, base/parallel.hpp) share the engine. Work that runInOrder has
// stopped (its thread's Cancel is set) gets no more requests sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kivo::gitea {

inline constexpr int kMaxJobs = 64;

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

class Trust;  // curl_library.hpp

// One request, ready to go out.
struct Exchange {
  std::string method;
  std::string target;  // the full URL
  std::string op;      // "METHOD /path", for errors
  std::string contentType;
  std::optional<std::string> payload;
  std::string token;  // empty: no Authorization
  std::string proxy;  // empty: a direct connection
  long timeoutMs = 0;
  bool followRedirects = true;
  // The certificates to trust (null: the system's store); it outlives the request.
  const Trust* trust = nullptr;
  // Set: a successful answer's body goes here as it arrives, and none of it is held.
  const BodyWriter* stream = nullptr;
};

namespace detail {
struct Call;
}

// libcurl's words for a transport failure, less what differs from one run of the same event to
// the next: a stream's number (which depends on the requests before it on the connection), the
// milliseconds a time-out took beyond its limit and the bytes that had come by then (the limit
// that ran out is named instead), the milliseconds a failed connect took. timeoutMs is the
// request's time-out.
std::string steadyTransportWords(std::string words, long timeoutMs);

class Engine {
 public:
  // jobs is clamped to 1..MaxJobs.
  explicit Engine(int jobs);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  using Ticket = std::shared_ptr<detail::Call>;

  // Hands a request over. It goes out as soon as a place is free: with a free place and nobody
  // else driving, before Submit returns, so that the caller's work until Take runs beside it.
  Ticket submit(Exchange x);
  // The answer; waits (driving the engine meanwhile) until it is in. Each ticket is taken once.
  Result<Response> take(const Ticket& t);
  // The answer is not wanted: a request still waiting for a place is never sent; one under way
  // is left to finish and thrown away.
  void drop(const Ticket& t);
  // As Drop, but a request under way is waited for, as a client that makes one request at a
  // time would wait for it, so that the connection is free for the next.
  void settle(const Ticket& t);

  int jobs() const { return jobs_; }
  // Requests that went out so far.
  int64_t requests() const { return sent_.load(); }
  // TCP connections open now: libcurl's, carrying a request or kept alive, and those opened
  // ahead of its need for a server that carries one request at a time on each. At most Jobs().
  int connections() const;

 private:
  struct Impl;
  int jobs_;
  std::atomic<int64_t> sent_{0};
  std::unique_ptr<Impl> impl_;
};

// Requests sent so far by every engine of the process (one command per process).
int64_t requestsMade();

// Receives one line (without its end) for every request that went out, once it has ended:
// "kivo debug: METHOD /path?query STATUS BYTES bytes MS ms", then ": " and the server's message
// of an error answer (VisibleLine, at most 200 characters) or the failure of a request that got
// no answer (status "-"). The line never holds the token: the address's userinfo and host are
// left out, and the values of token and access_token query parameters show as "xxxxx". Lines
// come from whichever thread drives the engines, one at a time. Set before the first request
// (KIVO_DEBUG); empty, no lines.
using RequestLog = std::function<void(std::string_view line)>;
void setRequestLog(RequestLog log);

// The first request of the process that failed for want of something of this machine's own
// (a descriptor under the limit of open files, a thread, memory), whatever its caller made of
// the failure: a view that passes by failed requests as the server's (`stalled`) is incomplete
// for a reason of this machine's, and fails with it.
std::optional<Error> localFailure();

// The error of a request refused or abandoned because its work was stopped.
Error cancelled(const std::string& op);

// What a 403 answer's body says the token lacks. Gitea refuses a token made without a scope the
// route needs with the message "token does not have at least one of required scope(s),
// required=[read:user read:organization], token scope=read:user" (up to 1.21 "…scope(s):
// [read:issue]", without the token's list): the required scopes that the token's list does not
// grant (write grants read, "all" everything), or all of them when it names none; only names of
// the form read:/write: and lower-case letters are kept. nullopt for any other body.
std::optional<std::vector<std::string>> missingTokenScopes(std::string_view body);

}  // namespace kivo::gitea
