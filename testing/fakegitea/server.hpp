// The stand-in Gitea server used by the end-to-end tests, the demo and the benchmarks:
// a real HTTP (or HTTPS) server on 127.0.0.1 that answers a subset of Gitea's v1 API from an
// in-memory scenario, records every request exactly as it arrived and can misbehave on purpose
// (faults). Thread-safe: the test thread may read the log and add faults while the server answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::fakegitea {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // raw path of the request line, percent-encoding untouched
  std::string query;  // raw query text without "?", empty when there was none
  std::vector<std::pair<std::string, std::string>> headers;  // as sent (names keep their case)
  std::string body;
  int connection = 0;  // 1-based number of the TCP connection that carried it

  // First value of the header (name compared without regard to case); empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // path, then "?" and query when there is a query.
  std::string target() const;
};

enum class FaultKind {
  Status,             // answer `status` with a JSON error body (of `bodyBytes` when larger)
  Delay,              // sleep `delay`, then answer normally
  NotJSON,            // 200 with an HTML body
  Truncated,          // the normal answer, but Content-Length promises more; then close
  WrongType,          // 200 with valid JSON where a known field has the wrong type
  Drop,               // close the connection without answering
  RedirectChain,      // 302 (`status` when 3xx) `hops` times through /api/v1/_redirect/...,
                      // then the real answer
  RedirectOtherHost,  // 302 to the same target on http://localhost:PORT
  IgnorePage,         // list endpoints answer the first page whatever `page` says
  Body,               // 200 with `body` as the JSON answer (a shape the scenario cannot give)
  Stream,             // 200 with a body of `streamBytes` bytes (0: without end), sent as made
  EndlessPages,       // 200 with a full page of 50 records for every `page`, each page its own
  RedirectTo,         // 302 to the same target under `location` (another server's base URL)
  LongHeader,         // the normal answer with one more header line of `headerBytes` bytes
};

// A misbehaviour injected for matching requests.
struct Fault {
  std::string method;  // empty: any method
  // The raw path without query, either in full ("/api/v1/user") or relative to /api/v1
  // ("/user"); a trailing '*' makes it a prefix.
  std::string path;
  int nth = 0;  // fire on the nth matching request only (1-based); 0: on every one
  FaultKind kind = FaultKind::Status;
  int status = 500;
  std::chrono::milliseconds delay{0};
  int hops = 1;
  std::string body;        // for Body
  std::string totalCount;  // Body: sent as the answer's X-Total-Count when not empty
  // Status: the error body is padded to this many bytes (still a Gitea error object); smaller
  // than the plain body: the plain body.
  int bodyBytes = 0;
  // WrongType: the key that gets the wrong type (a string becomes 5, anything else "x"), added
  // when absent; empty: number, else login, else id.
  std::string field;
  // Stream: the body's length (announced in Content-Length); 0: it never ends.
  std::int64_t streamBytes = 0;
  // Non-empty: only requests whose raw query is exactly this (one page of a listing, whatever
  // order the pages are asked for in).
  std::string query;
  // RedirectTo: where to, e.g. "https://127.0.0.1:PORT".
  std::string location;
  // LongHeader: the length of the added line "X-Padding: xxx…", its CRLF included.
  std::int64_t headerBytes = 0;
};

class Server {
 public:
  // Loads the scenario (see README.md). A scenario that cannot be loaded leaves
  // scenarioError() non-empty, and Start() then refuses to run.
  explicit Server(nlohmann::json scenario);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& scenarioError() const;

  // Binds 127.0.0.1 (port 0: an ephemeral one) and serves on a thread of its own.
  // Returns the port, or -1 when the scenario is bad or the port cannot be bound.
  int start(int port = 0);
  // Start, serving HTTPS with the PEM certificate (chain) and private key; -1 also when they
  // cannot be loaded. The certificate should name 127.0.0.1 (URL()) and localhost (the
  // RedirectOtherHost fault); testcerts.hpp makes such certificates.
  int startTls(const std::string& certPemFile, const std::string& keyPemFile, int port = 0);
  // Stops serving and joins the threads; also done by the destructor.
  void stop();

  int port() const;
  std::string url() const;  // http://127.0.0.1:PORT, or https://127.0.0.1:PORT after StartTLS

  // Every request but those of the control routes /_fake/..., since the start or the last
  // clearRequests, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Forgets the log and restarts the connection count and the other counters of /_fake/stats.
  void clearRequests();
  // Distinct TCP connections that carried a recorded request since the last clearRequests.
  int connections() const;
  // The most recorded requests that were being answered at one time since the last
  // clearRequests (a request counts from its arrival until its answer is written).
  int peakInFlight() const;

  void addFault(Fault fault);
  void clearFaults();
  // Added before every answer (benchmarks).
  void setLatency(std::chrono::milliseconds latency);

  // The current data (after writes), for tests; layout in README.md.
  nlohmann::json state() const;

  // Calls `visit` for every server of the process that has started and not yet stopped, with
  // starting and stopping held off meanwhile: checks that look at whatever a run reached (the
  // e2e harness: no token went to another host).
  static void forEachRunning(const std::function<void(const Server&)>& visit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::fakegitea
