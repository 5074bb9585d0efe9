// The HTTP side of the stand-in server: cpp-httplib underneath, with our own per-connection
// loop so that each answer knows its TCP connection (for counting connections, dropping one or
// cutting an answer short), the request log, the faults and the latency. HTTPS is the same loop
// with an OpenSSL session between the socket and httplib.
#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>

#include "api.hpp"
#include "model.hpp"
#include "render.hpp"

namespace kivo::fakegitea {

std::string RecordedRequest::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return "";
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  for (auto& h : headers)
    if (equalFold(h.first, name)) return true;
  return false;
}

std::string RecordedRequest::target() const { return query.empty() ? path : path + "?" + query; }

namespace {

using Clock = std::chrono::steady_clock;

bool running(const std::atomic<socket_t>& listening) { return listening != INVALID_SOCKET; }

// Waits up to `ms` for the events, in short slices so that a stopping server is noticed.
bool waitFor(int sock, short events, int ms, const std::atomic<socket_t>& listening) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (running(listening)) {
    pollfd p{sock, events, 0};
    int n = ::poll(&p, 1, 50);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

bool sendRaw(int sock, const char* data, size_t size, int ms,
             const std::atomic<socket_t>& listening) {
  size_t done = 0;
  while (done < size) {
    if (!waitFor(sock, POLLOUT, ms, listening)) return false;
    ssize_t n = ::send(sock, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The TCP connection a worker thread is serving; httplib keeps a connection on one worker for
// its whole life, so a thread-local pointer reaches it from inside a handler.
struct Connection {
  int sock = -1;
  const std::atomic<socket_t>* listening = nullptr;  // the server's socket; invalid once stopping
  // HTTPS: the session reads the (non-blocking) socket itself, but writes its records into the
  // memory buffer `tlsOut`, which sendRaw moves on: a socket BIO would write() without
  // MSG_NOSIGNAL, and a client that hangs up mid-answer would kill the process with SIGPIPE.
  SSL* ssl = nullptr;
  BIO* tlsOut = nullptr;
  int number = 0;                // its place in the connection count, once counted
  std::uint64_t generation = 0;  // the log generation it was counted in
  bool aborted = false;          // no further bytes go out; the loop closes it
};

thread_local Connection* tConnection = nullptr;

// What the request being served cost besides the server's own work: the injected latency it
// slept, the bytes it wrote, and whether it was a control request (left out of the counters).
struct RequestCost {
  Clock::duration slept{};
  std::uint64_t bytes = 0;
  bool control = false;
  bool recorded = false;  // in the log (and counted in flight until answered)
};

thread_local RequestCost tCost;

bool flushTls(Connection& c, int ms) {
  char buf[16384];
  while (BIO_ctrl_pending(c.tlsOut) > 0) {
    int n = BIO_read(c.tlsOut, buf, sizeof buf);
    if (n <= 0 || !sendRaw(c.sock, buf, static_cast<size_t>(n), ms, *c.listening)) return false;
  }
  return true;
}

// Runs one OpenSSL call until it gets through, sending what it wrote and waiting whenever it
// needs more from the client. Returns the call's positive result, 0 for a clean close by the
// client, -1 for anything else.
template <class Call>
int driveTls(Connection& c, int ms, Call call) {
  while (true) {
    ERR_clear_error();
    int rc = call();
    int err = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(c.ssl, rc);
    if (!flushTls(c, ms)) return -1;
    if (err == SSL_ERROR_NONE) return rc;
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err != SSL_ERROR_WANT_READ || !waitFor(c.sock, POLLIN, ms, *c.listening)) return -1;
  }
}

bool sendAll(Connection& c, const char* data, size_t size, int ms) {
  if (c.aborted) return false;
  if (!c.ssl) return sendRaw(c.sock, data, size, ms, *c.listening);
  while (size > 0) {
    // In pieces, so that a large answer never sits in memory twice over.
    int piece = static_cast<int>(std::min<size_t>(size, 1 << 16));
    if (driveTls(c, ms, [&] { return SSL_write(c.ssl, data, piece); }) != piece) return false;
    data += piece;
    size -= static_cast<size_t>(piece);
  }
  return true;
}

ssize_t receive(Connection& c, char* buf, size_t size, int ms) {
  if (c.aborted) return -1;
  if (c.ssl) {
    int cap = static_cast<int>(std::min<size_t>(size, 1 << 16));
    return driveTls(c, ms, [&] { return SSL_read(c.ssl, buf, cap); });
  }
  if (!waitFor(c.sock, POLLIN, ms, *c.listening)) return -1;
  ssize_t n;
  do {
    n = ::recv(c.sock, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Decrypted bytes OpenSSL holds that the socket's readiness does not show.
bool hasPendingTls(const Connection& c) { return c.ssl && SSL_pending(c.ssl) > 0; }

void address(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// httplib's Stream over one accepted connection, buffered for reading (httplib reads the
// request line a byte at a time).
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& conn, int readMs, int writeMs)
      : conn_(conn), readMs_(readMs), writeMs_(writeMs) {}

  bool is_readable() const override {
    return hasBuffered() || waitFor(conn_.sock, POLLIN, readMs_, *conn_.listening);
  }
  bool is_writable() const override {
    return !conn_.aborted && waitFor(conn_.sock, POLLOUT, writeMs_, *conn_.listening);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      ssize_t n = receive(conn_, buf_, sizeof buf_, readMs_);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t k = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!sendAll(conn_, ptr, size, writeMs_)) return -1;
    tCost.bytes += size;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(conn_.sock, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(conn_.sock, false, ip, port);
  }
  socket_t socket() const override { return conn_.sock; }

  // Bytes already received that the socket's readiness no longer shows.
  bool hasBuffered() const { return pos_ < len_ || hasPendingTls(conn_); }

 private:
  Connection& conn_;
  int readMs_, writeMs_;
  char buf_[16384];
  size_t pos_ = 0, len_ = 0;
};

// httplib's server with our own keep-alive loop around its request processing.
class HttpServer final : public httplib::Server {
 public:
  HttpServer() {
    // Every idle keep-alive connection holds a worker: room for a client with 64 requests in
    // flight on as many connections, and for the control requests of a benchmark beside it.
    new_task_queue = [] { return new httplib::ThreadPool(80); };
  }

  // httplib listens with a queue of 5 (built into Debian's library, not a setting): 64 clients
  // connecting at once overflow it, and each dropped SYN costs its client a second. Listening
  // again on the bound socket sets a longer queue.
  bool lengthenListenQueue() { return ::listen(svr_sock_, 1024) == 0; }

  int keepAliveMs = 30000;
  SSL_CTX* tls = nullptr;  // set: every connection starts with a TLS handshake
  // Told after every request: the time from its first byte to the end of its answer, and its
  // costs (benchmarks take the server's own time out of it).
  std::function<void(Clock::duration, const RequestCost&)> onServed;

 private:
  bool process_and_close_socket(socket_t sock) override {
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection conn;
    conn.sock = sock;
    conn.listening = &svr_sock_;
    int readMs = static_cast<int>(read_timeout_sec_ * 1000);
    int writeMs = static_cast<int>(write_timeout_sec_ * 1000);
    bool ready = tls == nullptr || handshake(conn, readMs);
    ConnectionStream strm(conn, readMs, writeMs);
    tConnection = &conn;
    bool ok = false;
    while (ready && !conn.aborted &&
           (strm.hasBuffered() || waitFor(sock, POLLIN, keepAliveMs, svr_sock_))) {
      bool closed = false;
      tCost = RequestCost{};
      auto start = Clock::now();
      ok = process_request(strm, false, closed, nullptr);
      if (onServed) onServed(Clock::now() - start, tCost);
      if (!ok || closed) break;
    }
    tConnection = nullptr;
    if (conn.ssl) {
      // A clean close_notify, unless a fault wants the client to see the connection break.
      if (!conn.aborted) {
        ERR_clear_error();
        SSL_shutdown(conn.ssl);
        flushTls(conn, 1000);
      }
      SSL_free(conn.ssl);
      ERR_clear_error();
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  // A client that rejects the certificate ends here: nothing of its request is read or logged.
  bool handshake(Connection& conn, int ms) {
    int flags = ::fcntl(conn.sock, F_GETFL, 0);
    if (flags < 0 || ::fcntl(conn.sock, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    conn.ssl = SSL_new(tls);
    BIO* in = BIO_new_socket(conn.sock, BIO_NOCLOSE);
    conn.tlsOut = BIO_new(BIO_s_mem());
    if (!conn.ssl || !in || !conn.tlsOut) {
      BIO_free(in);
      BIO_free(conn.tlsOut);
      SSL_free(conn.ssl);
      conn.ssl = nullptr;
      conn.tlsOut = nullptr;
      return false;
    }
    SSL_set_bio(conn.ssl, in, conn.tlsOut);  // the session owns both now
    SSL_set_accept_state(conn.ssl);
    return driveTls(conn, ms, [&] { return SSL_do_handshake(conn.ssl); }) > 0;
  }
};

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 422:
      return "Unprocessable Entity";
    default:
      return "Status";
  }
}

// Fault paths may be given with or without the /api/v1 prefix; '*' at the end makes a prefix.
bool pathMatches(std::string pattern, std::string_view path) {
  if (!pattern.starts_with("/api/v1/") && !pattern.starts_with("/api/v1*") && pattern != "/api/v1")
    pattern = "/api/v1" + pattern;
  if (pattern.ends_with('*'))
    return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return path == pattern;
}

// Puts a field of the wrong type into an answer: the first element of a list or the object.
void makeWrongType(Json& j) {
  if (j.is_null()) j = Json::array();
  if (j.is_array()) {
    if (j.empty()) j.push_back(Json::object());
    makeWrongType(j[0]);
    return;
  }
  if (!j.is_object()) {
    j = Json{{"number", "x"}};
  } else if (j.contains("number")) {
    j["number"] = "x";
  } else if (j.contains("login")) {
    j["login"] = 5;
  } else if (j.contains("id")) {
    j["id"] = "x";
  } else {
    j["number"] = "x";
  }
}

// WrongType aimed at one key of the first element of a list, or of the object.
void makeFieldWrongType(Json& j, const std::string& field) {
  if (j.is_null()) j = Json::array();
  if (j.is_array()) {
    if (j.empty()) j.push_back(Json::object());
    makeFieldWrongType(j[0], field);
    return;
  }
  if (!j.is_object()) j = Json::object();
  j[field] = j.contains(field) && j[field].is_string() ? Json(5) : Json("x");
}

std::string dumpJson(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

constexpr std::string_view kRedirectPrefix = "/api/v1/_redirect/";

// The Stream fault: "[0" and then ",0" over and over, `bytes` in all (0: until the client hangs
// up or the server stops), straight onto the connection, which then closes.
void streamBody(Connection& c, std::int64_t bytes) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf-8\r\n";
  if (bytes > 0) head += "Content-Length: " + std::to_string(bytes) + "\r\n";
  head += "Connection: close\r\n\r\n";
  c.aborted = !sendAll(c, head.data(), head.size(), 5000);
  std::string piece(1 << 16, ',');
  for (size_t i = 1; i < piece.size(); i += 2) piece[i] = '0';
  bool first = true;
  for (std::int64_t left = bytes; !c.aborted && (bytes == 0 || left > 0);) {
    size_t n =
        bytes == 0 ? piece.size() : static_cast<size_t>(std::min<std::int64_t>(left, piece.size()));
    if (first) piece[0] = '[';
    c.aborted = !sendAll(c, piece.data(), n, 5000);
    if (first) piece[0] = ',', first = false;
    left -= static_cast<std::int64_t>(n);
  }
  c.aborted = true;
}

// The EndlessPages fault: page p (from the query, 1 when absent) holds the records
// 50(p-1)+1 … 50p, each {"id":k,"number":k,"name":"r<k>","title":"r<k>","login":"r<k>"}; the
// headers promise one page more, always.
ApiReply endlessPage(const std::string& query) {
  std::int64_t page = 1;
  for (size_t at = 0; at <= query.size();) {
    size_t end = std::min(query.find('&', at), query.size());
    if (query.compare(at, 5, "page=") == 0) {
      page = std::max<std::int64_t>(1, std::atoll(query.substr(at + 5, end - at - 5).c_str()));
    }
    at = end + 1;
  }
  Json list = Json::array();
  for (std::int64_t k = (page - 1) * 50 + 1; k <= page * 50; ++k) {
    std::string name = "r" + std::to_string(k);
    list.push_back({{"id", k}, {"number", k}, {"name", name}, {"title", name}, {"login", name}});
  }
  ApiReply reply{200, "application/json;charset=utf-8", dumpJson(list), {}};
  reply.headers.emplace_back("X-Total-Count", std::to_string((page + 1) * 50));
  reply.headers.emplace_back("Link", "<?page=" + std::to_string(page + 1) + ">; rel=\"next\"");
  return reply;
}

}  // namespace

struct Server::Impl {
  struct ArmedFault {
    Fault fault;
    int seen = 0;
  };

  Model model;
  std::string scenarioError;
  // Guards the model: reads share it, so that answers are built side by side as Gitea builds
  // them; a write has it alone. Never taken while holding mu.
  mutable std::shared_mutex modelMu;

  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<RecordedRequest> log;
  std::vector<ArmedFault> faults;
  std::uint64_t generation = 1;
  int connections = 0;
  // Since the last reset, over the recorded requests: the server's own time (answer time less
  // injected latency), the latency it slept, and the bytes it wrote.
  std::chrono::nanoseconds ownTime{0}, sleptTime{0};
  std::uint64_t bytesSent = 0;
  // Recorded requests being answered now, and the most there were at once since the last reset.
  int inFlight = 0;
  int peakInFlight = 0;
  std::atomic<long long> latencyMs{0};

  HttpServer http;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};
  std::thread thread;
  int port = -1;
  std::string scheme = "http";
  std::string base;

  int listen(int port);

  void handle(const httplib::Request& req, httplib::Response& res);
  void control(const std::string& path, httplib::Response& res);
  void served(Clock::duration total, const RequestCost& cost);
  void resetLocked();  // the log and the counters; the caller holds mu
  void record(const httplib::Request& req, const std::string& path, const std::string& query);
  std::optional<Fault> fireFault(const std::string& method, const std::string& path,
                                 const std::string& query, const std::string& host);
  void applyFault(const Fault& f, ApiRequest api, const std::string& target,
                  httplib::Response& res);
  void followRedirect(ApiRequest api, httplib::Response& res);
  ApiReply answer(const ApiRequest& api);
  void send(const ApiReply& reply, httplib::Response& res);
  void redirect(const std::string& location, httplib::Response& res, int status = 302);
  void sleep(std::chrono::milliseconds d);
};

void Server::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  auto q = req.target.find('?');
  std::string path = req.target.substr(0, q);
  std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
  if (path.starts_with("/_fake/")) return control(path, res);
  record(req, path, query);
  sleep(std::chrono::milliseconds(latencyMs.load()));
  ApiRequest api{req.method, path, query, req.body, req.get_header_value("Authorization"), false};
  api.contentType = req.get_header_value("Content-Type");
  if (path.starts_with(kRedirectPrefix)) return followRedirect(std::move(api), res);
  if (auto f = fireFault(req.method, path, query, req.get_header_value("Host")))
    return applyFault(*f, std::move(api), req.target, res);
  send(answer(api), res);
}

// The control routes, for the benchmarks and the demo; never logged or counted.
void Server::Impl::control(const std::string& path, httplib::Response& res) {
  tCost.control = true;
  std::lock_guard lock(mu);
  if (path == "/_fake/stats") {
    Json stats{{"requests", log.size()},    {"connections", connections},
               {"own_ns", ownTime.count()}, {"latency_ns", sleptTime.count()},
               {"bytes_sent", bytesSent},   {"peak_in_flight", peakInFlight}};
    res.set_content(stats.dump(), "application/json");
  } else if (path == "/_fake/requests") {
    std::string text;
    for (auto& r : log) text += r.method + " " + r.target() + "\n";
    res.set_content(text, "text/plain");
  } else if (path == "/_fake/reset") {
    resetLocked();
    res.set_content("{}", "application/json");
  } else {
    res.status = 404;
    res.set_content("{}", "application/json");
  }
}

void Server::Impl::resetLocked() {
  log.clear();
  connections = 0;
  ++generation;
  ownTime = sleptTime = {};
  bytesSent = 0;
  peakInFlight = inFlight;
}

void Server::Impl::served(Clock::duration total, const RequestCost& cost) {
  if (cost.control || !cost.recorded) return;
  std::lock_guard lock(mu);
  --inFlight;
  ownTime += std::chrono::duration_cast<std::chrono::nanoseconds>(total - cost.slept);
  sleptTime += std::chrono::duration_cast<std::chrono::nanoseconds>(cost.slept);
  bytesSent += cost.bytes;
}

void Server::Impl::record(const httplib::Request& req, const std::string& path,
                          const std::string& query) {
  RecordedRequest r;
  r.method = req.method;
  r.path = path;
  r.query = query;
  for (auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  std::lock_guard lock(mu);
  if (Connection* c = tConnection) {
    if (c->generation != generation) {
      c->generation = generation;
      c->number = ++connections;
    }
    r.connection = c->number;
  }
  log.push_back(std::move(r));
  peakInFlight = std::max(peakInFlight, ++inFlight);
  tCost.recorded = true;
}

std::optional<Fault> Server::Impl::fireFault(const std::string& method, const std::string& path,
                                             const std::string& query, const std::string& host) {
  std::lock_guard lock(mu);
  std::optional<Fault> fired;
  for (auto& a : faults) {
    const Fault& f = a.fault;
    if (!f.method.empty() && f.method != method) continue;
    if (!pathMatches(f.path, path)) continue;
    if (!f.query.empty() && f.query != query) continue;
    // The redirected request arrives under the other host name; answer it normally.
    if (f.kind == FaultKind::RedirectOtherHost && host.starts_with("localhost")) continue;
    ++a.seen;
    if (!fired && (f.nth == 0 || a.seen == f.nth)) fired = f;
  }
  return fired;
}

void Server::Impl::applyFault(const Fault& f, ApiRequest api, const std::string& target,
                              httplib::Response& res) {
  Render render(model, base);
  switch (f.kind) {
    case FaultKind::Status: {
      std::string message = "injected fault: HTTP " + std::to_string(f.status);
      std::string body = dumpJson(render.error(message));
      if (f.bodyBytes > static_cast<int>(body.size())) {
        // Plain ASCII added to the message keeps the JSON valid and exactly that long.
        message += ' ' + std::string(static_cast<size_t>(f.bodyBytes) - body.size() - 1, 'x');
        body = dumpJson(render.error(message));
      }
      send({f.status, "application/json;charset=utf-8", std::move(body), {}}, res);
      return;
    }
    case FaultKind::Body: {
      ApiReply reply{200, "application/json;charset=utf-8", f.body, {}};
      if (!f.totalCount.empty()) reply.headers.emplace_back("X-Total-Count", f.totalCount);
      send(reply, res);
      return;
    }
    case FaultKind::Delay:
      sleep(f.delay);
      send(answer(api), res);
      return;
    case FaultKind::NotJSON:
      send(
          {200,
           "text/html; charset=utf-8",
           "<!DOCTYPE html>\n<html><head><title>Gitea</title></head><body>Not JSON</body></html>\n",
           {}},
          res);
      return;
    case FaultKind::Truncated: {
      ApiReply reply = answer(api);
      Connection* c = tConnection;
      if (!c) break;
      std::string raw = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                        "\r\nContent-Type: " +
                        (reply.contentType.empty() ? "application/json" : reply.contentType) +
                        "\r\nContent-Length: " + std::to_string(reply.body.size() + 64) + "\r\n";
      for (auto& [k, v] : reply.headers) raw += k + ": " + v + "\r\n";
      raw += "\r\n" + reply.body;
      sendAll(*c, raw.data(), raw.size(), 5000);
      c->aborted = true;
      return;
    }
    case FaultKind::WrongType: {
      ApiReply reply = answer(api);
      Json j = reply.body.empty() ? Json(nullptr) : Json::parse(reply.body, nullptr, false);
      if (!j.is_discarded()) {
        if (f.field.empty()) {
          makeWrongType(j);
        } else {
          makeFieldWrongType(j, f.field);
        }
        reply.status = 200;
        reply.contentType = "application/json;charset=utf-8";
        reply.body = dumpJson(j);
      }
      send(reply, res);
      return;
    }
    case FaultKind::Drop:
      if (Connection* c = tConnection) {
        c->aborted = true;
        ::shutdown(c->sock, SHUT_RDWR);
        return;
      }
      break;
    case FaultKind::RedirectChain:
      if (f.hops <= 0) break;
      redirect(base + std::string(kRedirectPrefix) + std::to_string(f.hops - 1) + target, res,
               f.status >= 300 && f.status <= 399 ? f.status : 302);
      return;
    case FaultKind::RedirectOtherHost:
      redirect(scheme + "://localhost:" + std::to_string(port) + target, res);
      return;
    case FaultKind::RedirectTo:
      redirect(f.location + target, res);
      return;
    case FaultKind::IgnorePage:
      api.ignorePage = true;
      break;
    case FaultKind::Stream:
      if (Connection* c = tConnection) return streamBody(*c, f.streamBytes);
      break;
    case FaultKind::EndlessPages:
      send(endlessPage(api.query), res);
      return;
    case FaultKind::LongHeader: {
      // "X-Padding: " and the line's CRLF are 13 of its bytes.
      constexpr std::int64_t kFrame = 13;
      send(answer(api), res);
      res.set_header(
          "X-Padding",
          std::string(static_cast<size_t>(std::max(f.headerBytes - kFrame, int64_t{1})), 'x'));
      return;
    }
  }
  send(answer(api), res);
}

// /api/v1/_redirect/N/<original path>: N more hops, then the original answer.
void Server::Impl::followRedirect(ApiRequest api, httplib::Response& res) {
  std::string_view rest = std::string_view(api.path).substr(kRedirectPrefix.size());
  auto slash = rest.find('/');
  int hops = 0;
  for (char ch : rest.substr(0, slash)) hops = ch >= '0' && ch <= '9' ? hops * 10 + (ch - '0') : -1;
  if (slash == std::string_view::npos || hops < 0) return send(answer(api), res);
  std::string original(rest.substr(slash));
  if (hops > 0) {
    std::string target = original + (api.query.empty() ? "" : "?" + api.query);
    return redirect(base + std::string(kRedirectPrefix) + std::to_string(hops - 1) + target, res);
  }
  api.path = original;
  send(answer(api), res);
}

ApiReply Server::Impl::answer(const ApiRequest& api) {
  if (api.method == "GET" || api.method == "HEAD") {
    std::shared_lock lock(modelMu);
    return dispatch(model, base, api);
  }
  std::unique_lock lock(modelMu);
  return dispatch(model, base, api);
}

void Server::Impl::send(const ApiReply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (auto& [k, v] : reply.headers) res.set_header(k, v);
  if (!reply.body.empty()) res.set_content(reply.body, reply.contentType);
}

void Server::Impl::redirect(const std::string& location, httplib::Response& res, int status) {
  res.status = status;
  res.set_header("Location", location);
  res.set_content("<a href=\"" + location + "\">Found</a>.\n", "text/html; charset=utf-8");
}

void Server::Impl::sleep(std::chrono::milliseconds d) {
  if (d.count() <= 0) return;
  auto start = Clock::now();
  std::unique_lock lock(mu);
  wake.wait_for(lock, d, [&] { return stopping; });
  tCost.slept += Clock::now() - start;
}

Server::Server(nlohmann::json scenario) : impl_(std::make_unique<Impl>()) {
  impl_->scenarioError = impl_->model.load(scenario, nowSeconds());
}

Server::~Server() { stop(); }

const std::string& Server::scenarioError() const { return impl_->scenarioError; }

namespace {

// The servers between a successful start and their stop, for forEachRunning.
std::mutex gRunningMu;
std::set<const Server*> gRunning;

int registered(const Server* server, int port) {
  if (port > 0) {
    std::lock_guard lock(gRunningMu);
    gRunning.insert(server);
  }
  return port;
}

}  // namespace

void Server::forEachRunning(const std::function<void(const Server&)>& visit) {
  std::lock_guard lock(gRunningMu);
  for (const Server* s : gRunning) visit(*s);
}

int Server::start(int port) {
  if (!impl_->scenarioError.empty() || impl_->thread.joinable()) return -1;
  return registered(this, impl_->listen(port));
}

int Server::startTls(const std::string& certPemFile, const std::string& keyPemFile, int port) {
  Impl& s = *impl_;
  if (!s.scenarioError.empty() || s.thread.joinable()) return -1;
  s.tls.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = s.tls.get();
  bool loaded = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                SSL_CTX_use_certificate_chain_file(ctx, certPemFile.c_str()) == 1 &&
                SSL_CTX_use_PrivateKey_file(ctx, keyPemFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
                SSL_CTX_check_private_key(ctx) == 1;
  ERR_clear_error();
  if (!loaded) {
    s.tls.reset();
    return -1;
  }
  s.http.tls = ctx;
  s.scheme = "https";
  return registered(this, s.listen(port));
}

int Server::Impl::listen(int wanted) {
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1000000);
  http.set_keep_alive_timeout(30);
  http.set_read_timeout(10);
  http.set_write_timeout(10);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  http.onServed = [this](Clock::duration total, const RequestCost& cost) { served(total, cost); };
  const std::string any = R"([\s\S]*)";
  http.Get(any, handler);
  http.Post(any, handler);
  http.Put(any, handler);
  http.Patch(any, handler);
  http.Delete(any, handler);
  http.Options(any, handler);
  int bound = wanted;
  if (wanted == 0) {
    bound = http.bind_to_any_port("127.0.0.1");
  } else if (!http.bind_to_port("127.0.0.1", wanted)) {
    bound = -1;
  }
  if (bound <= 0 || !http.lengthenListenQueue()) return -1;
  port = bound;
  base = scheme + "://127.0.0.1:" + std::to_string(port);
  thread = std::thread([this] { http.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so do not hand out a server before that.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!http.is_running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void Server::stop() {
  {
    std::lock_guard lock(gRunningMu);
    gRunning.erase(this);
  }
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.wake.notify_all();
  if (s.thread.joinable()) {
    s.http.stop();
    s.thread.join();
  }
}

int Server::port() const { return impl_->port; }

std::string Server::url() const { return impl_->base; }

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void Server::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->resetLocked();
}

int Server::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

int Server::peakInFlight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->peakInFlight;
}

void Server::addFault(Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back({std::move(fault), 0});
}

void Server::clearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

void Server::setLatency(std::chrono::milliseconds latency) { impl_->latencyMs = latency.count(); }

nlohmann::json Server::state() const {
  std::shared_lock lock(impl_->modelMu);
  return nlohmann::json::parse(dumpJson(Render(impl_->model, impl_->base).state()), nullptr, false);
}

}  // namespace kivo::fakegitea
