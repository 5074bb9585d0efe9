// The request engine: every request of a command goes through it. Callers hand it requests and
// take the answers back in the order they want them; it keeps up to `jobs` requests in flight
// on one libcurl multi handle, over at most `jobs` kept-alive connections (one, multiplexed,
// when the server speaks HTTP/2 over TLS and libcurl is 8.1.0 or later), and fewer when the
// limit of open files leaves no room for them. With one job it makes one request at a time on
// one connection, in the order they are taken. Every descriptor it or libcurl opens is
// close-on-exec.
//
// No thread of its own: whichever caller waits for an answer drives the transfers of everyone
// (one at a time), so a single-threaded command pays nothing for the machinery, and callers on
// several threads (RunInOrder) share the engine.
//
// RunInOrder runs independent pieces of work side by side and gives the outcome a sequential
// run would give: the first failure in order wins, and work after a failure is stopped before
// it makes another request.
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

inline constexpr int MaxJobs = 64;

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
std::string SteadyTransportWords(std::string words, long timeoutMs);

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
  Ticket Submit(Exchange x);
  // The answer; waits (driving the engine meanwhile) until it is in. Each ticket is taken once.
  Result<Response> Take(const Ticket& t);
  // The answer is not wanted: a request still waiting for a place is never sent; one under way
  // is left to finish and thrown away.
  void Drop(const Ticket& t);
  // As Drop, but a request under way is waited for, as a client that makes one request at a
  // time would wait for it, so that the connection is free for the next.
  void Settle(const Ticket& t);

  int Jobs() const { return jobs_; }
  // Requests that went out so far.
  int64_t Requests() const { return sent_.load(); }

 private:
  struct Impl;
  int jobs_;
  std::atomic<int64_t> sent_{0};
  std::unique_ptr<Impl> impl_;
};

// Requests sent so far by every engine of the process (one command per process).
int64_t RequestsMade();

// Receives one line (without its end) for every request that went out, once it has ended:
// "kivo debug: METHOD /path?query STATUS BYTES bytes MS ms", then ": " and the server's message
// of an error answer (VisibleLine, at most 200 characters) or the failure of a request that got
// no answer (status "-"). The line never holds the token: the address's userinfo and host are
// left out, and the values of token and access_token query parameters show as "xxxxx". Lines
// come from whichever thread drives the engines, one at a time. Set before the first request
// (KIVO_DEBUG); empty, no lines.
using RequestLog = std::function<void(std::string_view line)>;
void SetRequestLog(RequestLog log);

// The first request of the process that failed for want of something of this machine's own
// (a descriptor under the limit of open files, a thread, memory), whatever its caller made of
// the failure: a view that passes by failed requests as the server's (`stalled`) is incomplete
// for a reason of this machine's, and fails with it.
std::optional<Error> LocalFailure();

// Stops the work of a RunInOrder piece: once set, the engine sends nothing more for the thread
// that works on it (or on work nested in it), not even what it handed over before and what
// still waits for a place, and its waits end with an error.
class Cancel {
 public:
  explicit Cancel(const Cancel* parent = nullptr) : parent_(parent) {}
  void Set() { flag_.store(true); }
  bool IsSet() const {
    for (const Cancel* c = this; c; c = c->parent_) {
      if (c->flag_.load()) return true;
    }
    return false;
  }

 private:
  std::atomic<bool> flag_{false};
  const Cancel* parent_;
};

// The error of a request refused or abandoned because its work was stopped.
Error Cancelled(const std::string& op);

// What a 403 answer's body says the token lacks. Gitea refuses a token made without a scope the
// route needs with the message "token does not have at least one of required scope(s),
// required=[read:user read:organization], token scope=read:user" (up to 1.21 "…scope(s):
// [read:issue]", without the token's list): the required scopes that the token's list does not
// grant (write grants read, "all" everything), or all of them when it names none; only names of
// the form read:/write: and lower-case letters are kept. nullopt for any other body.
std::optional<std::vector<std::string>> MissingTokenScopes(std::string_view body);

// Runs task(0) … task(count-1) side by side on a few threads for each of the `jobs` requests
// at once (the caller's thread among them; nested calls share one budget of threads, at most
// four for each job, and the engine still sends at most `jobs` at once), and gives the first
// failure in index order, or success. A thread the system will not start is done without: the
// tasks run on the threads there are, down to the caller's alone.
// A failing task stops every task after it at its next request; tasks before it go on, since
// one of them may fail first. Each task must touch only what is its own.
Status RunInOrder(int jobs, size_t count, const std::function<Status(size_t)>& task);

// RunInOrder collecting each task's result, in order.
template <class T, class F>
Result<std::vector<T>> MapInOrder(int jobs, size_t count, F&& f) {
  std::vector<std::optional<T>> slots(count);
  KIVO_CHECK(RunInOrder(jobs, count, [&](size_t i) -> Status {
    slots[i].emplace(KIVO_TRY(f(i)));
    return {};
  }));
  std::vector<T> out;
  out.reserve(count);
  // RunInOrder succeeded, so every task ran and filled its slot.
  for (auto& s : slots) out.push_back(std::move(*s));  // NOLINT(bugprone-unchecked-optional-access)
  return out;
}

}  // namespace kivo::gitea
