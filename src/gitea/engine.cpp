// The request engine over libcurl's multi interface.
#include "gitea/engine.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/json_read.hpp"
#include "base/parallel.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "gitea/curl_library.hpp"

namespace kivo::gitea {

namespace {

// Bytes kept free behind a body for the JSON parser (simdjson's padding is 64).
constexpr size_t kPadding = 64;

// What the header lines of an answer tell, of the last answer when redirects were followed: its
// X-Total-Count, when it is a number, and its Location.
struct HeaderNotes {
  std::optional<int64_t>* totalCount = nullptr;
  std::string location;
};

// The value of a header line of this (lower-case) name, or nullopt.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || toLowerAscii(line.substr(0, name.size())) != name) {
    return std::nullopt;
  }
  return trimSpace(line.substr(name.size()));
}

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* notes = static_cast<HeaderNotes*>(userp);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new answer
    notes->totalCount->reset();
    notes->location.clear();
  } else if (auto value = headerValue(line, "x-total-count:")) {
    int64_t total = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), total);
    if (ec == std::errc() && end == value->data() + value->size()) *notes->totalCount = total;
  } else if (auto location = headerValue(line, "location:")) {
    notes->location = *location;
  }
  return size * n;
}

// The error answer's one member a failure is told by.
struct ErrorAnswer {
  std::string message;
};
const json::FieldTable<ErrorAnswer>& jsonFields(const ErrorAnswer*) {
  static const json::FieldTable<ErrorAnswer> t = {json::bind<&ErrorAnswer::message>("message")};
  return t;
}

// A scope's name as Gitea writes it: "read:" or "write:", then a category of lower-case letters.
bool scopeName(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon + 1 == s.size()) return false;
  std::string_view level = s.substr(0, colon), category = s.substr(colon + 1);
  return (level == "read" || level == "write") &&
         std::all_of(category.begin(), category.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The pieces of `list` between separators, empty ones left out.
std::vector<std::string_view> splitAny(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    size_t end = list.find_first_of(separators);
    if (end != 0) out.push_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

// Whether libcurl can be trusted with several transfers on one HTTP/2 connection. Before 8.1.0
// (Debian 12 ships 7.88.1) its HTTP/2 reader stops nghttp2's parsing of what it read from the
// connection when a DATA frame does not fit the free room of its stream's receive buffer
// (CURLOPT_BUFFERSIZE, 16 KiB by default), as happens whenever one stream's data arrives while
// other transfers do the reading. The rest of what it read is parsed only when some transfer
// next reads with nothing of its own buffered, and its check for input still buffered compares
// the wrong way round, so no transfer is told to. When the stopped stream's last bytes complete
// its transfer, the frames behind them (often other streams' last DATA and END_STREAM) stay
// unread: with the socket silent those transfers end only with their time-out, and the
// completed one is reset, its own END_STREAM unread. 8.1.0 rewrote the receive path; it no
// longer stops the parsing.
bool multiplexesSafely(const CurlLibrary& lib) {
  const curl_version_info_data* v = lib.versionInfo(CURLVERSION_NOW);
  return v && v->version_num >= 0x080100;
}

// With one transfer a connection, 7.88's HTTP/2 reader stops only when a single read of the
// socket (at most 32 KiB) holds more than the stream's buffer takes: room for that read and an
// answer's header lines keeps it from stopping at all, and so from resetting the stream when the
// last bytes of a body come after such a stop.
constexpr long kOneStreamBuffer = 64L * 1024;

std::atomic<int64_t> gRequestsMade{0};

bool cancelledHere() { return currentCancel() && currentCancel()->isSet(); }

RequestLog gRequestLog;

// The longest server message a line shows.
constexpr size_t kShownMessage = 200;

// The text with every occurrence of the token shown as "xxxxx".
std::string withoutToken(std::string_view text, const std::string& token) {
  if (token.empty()) return std::string(text);
  std::string out;
  for (size_t at; (at = text.find(token)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append("xxxxx");
    text.remove_prefix(at + token.size());
  }
  return out.append(text);
}

// The server's `message` of an error answer's body, the token hidden should the server repeat
// it; empty when the body is no JSON object with one (cut at ErrorBodyLimit, a proxy's page).
std::string serverMessage(std::string_view body, const std::string& token) {
  ErrorAnswer answer;
  if (body.empty() || !json::decode(body, answer)) return {};
  return withoutToken(answer.message, token);
}

// The path and query of a request's address, as a log line shows them: the scheme, userinfo and
// host left out, and the values of the query parameters that carry a token replaced.
std::string shownTarget(std::string_view target) {
  size_t authority = target.find("://");
  authority = authority == std::string_view::npos ? 0 : authority + 3;
  size_t path = target.find('/', authority);
  std::string_view rest = path == std::string_view::npos ? "/" : target.substr(path);
  size_t q = rest.find('?');
  if (q == std::string_view::npos) return std::string(rest);
  std::string out(rest.substr(0, q + 1));
  std::string_view query = rest.substr(q + 1);
  for (bool more = true; more;) {
    size_t end = query.find('&');
    more = end != std::string_view::npos;
    std::string_view pair = query.substr(0, end);
    std::string_view key = pair.substr(0, pair.find('='));
    if (key.size() < pair.size() && (key == "token" || key == "access_token")) {
      out.append(key).append("=xxxxx");
    } else {
      out.append(pair);
    }
    if (more) {
      out += '&';
      query.remove_prefix(end + 1);
    }
  }
  return out;
}

// Marks close-on-exec every descriptor open now that `before` (increasing) does not hold: those
// libcurl and its libraries opened of their own when they were loaded and the multi handle was
// made (the socket pair multi_wakeup writes to), which a program kivo starts would otherwise
// inherit. Gives the number of descriptors open now.
size_t closeOnExecSince(const std::vector<int>& before) {
  std::vector<int> now = openDescriptors();
  for (int fd : now) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return now.size();
}

// The descriptors a connection may hold while it is made: its socket and, for a host name,
// the lookup's socket pair and the resolver's own file or socket.
constexpr long kDescriptorsPerConnection = 4;
// Those kept free beside the connections for kivo's own files: the login file and its lock, a
// save's temporary file and directory, git's pipes and standard input, a certificate bundle.
constexpr long kDescriptorsKept = 8;

// The transfers at once, at most `jobs`, whose connections the limit of open descriptors
// leaves room for beside the `open` ones: with `ulimit -n 30`, 64 connections would find no
// descriptor from the 26th on. At least one: a limit that leaves none fails the request with
// that limit named (finish).
int transfersWithinLimit(int jobs, size_t open) {
  rlimit l{};
  if (jobs <= 1 || ::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY ||
      l.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    return jobs;
  }
  long room = static_cast<long>(l.rlim_cur) - static_cast<long>(open) - kDescriptorsKept;
  return static_cast<int>(
      std::clamp(room / kDescriptorsPerConnection, 1L, static_cast<long>(jobs)));
}

// The first failure of a request for want of something of this machine's own (a descriptor, a
// thread, memory), whatever its caller made of it.
std::mutex gLocalMu;
std::optional<Error> gLocalFailure;

Error noteLocal(Error e) {
  std::lock_guard lock(gLocalMu);
  if (!gLocalFailure) gLocalFailure = e;
  return e;
}

// The TCP connections of one engine: those libcurl holds, and those the engine opened ahead of
// libcurl's need. A server that answers over HTTP/1 (or a libcurl that gives every transfer a
// connection of its own) carries one request at a time on a connection, and each connection
// opened when a fan-out needs it pays its connect then, one wave of new connections for each
// widening of the work. Once such an answer came and more work is under way, the engine opens
// TCP connections to the same address up to its limit, and hands them to libcurl as connected
// when it next asks for a socket. libcurl cannot be handed a connection that has made its TLS
// handshake and carried nothing (it never reuses a connect-only one, and one stopped before its
// request is closed), so what is saved is the TCP handshake's round trip; TLS's follows it. The
// driver's alone (libcurl calls the socket callbacks inside multi_perform); the counts are
// atomic for Connections().
struct Sockets {
  // libcurl's open sockets, those it took from `ahead` among them (opened − closed).
  std::atomic<int> held{0};
  // Sockets connecting or connected, not yet handed over, all to `address`.
  std::vector<int> ahead;
  std::atomic<int> aheadCount{0};
  // Handed over from `ahead`, for the socket-options callback to say so to libcurl.
  std::vector<int> handed;
  // The address of the last socket libcurl asked for, and how it wanted the socket.
  bool known = false;
  int family = 0, socktype = 0, protocol = 0;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  // Set once an answer came over HTTP/1, or every transfer has a connection of its own.
  bool openAhead = false;

  bool sameAddress(const curl_sockaddr& a) const {
    return known && a.family == family && a.socktype == socktype && a.protocol == protocol &&
           a.addrlen == addressLength && std::memcmp(&a.addr, &address, addressLength) == 0;
  }
  void closeAhead() {
    for (int fd : ahead) ::close(fd);
    ahead.clear();
    aheadCount = 0;
  }
};

}  // namespace

namespace detail {

struct Call {
  enum class State { Queued, Running, Done, Dropped };
  explicit Call(Exchange ex) : x(std::move(ex)) {}

  Exchange x;
  // The work of the thread that submitted it: stopped while the call waits for a place, it is
  // never sent. Read only while the call is queued, and every call leaves the queue (Take or
  // Drop) before the task that submitted it returns, so the Cancel outlives every use.
  const Cancel* cancel = nullptr;
  // Guarded by the engine's mutex.
  State state = State::Queued;
  // Its taker waits here: woken when the call ends, or to drive the engine.
  std::condition_variable cv;
  bool unwanted = false;  // dropped while running: the answer is thrown away
  Result<Response> result;

  // The driver's alone while the call runs.
  CURL* easy = nullptr;
  int socketErrno = 0;         // set when the system refused a socket for the call's connection
  Sockets* sockets = nullptr;  // the engine's
  curl_slist* headers = nullptr;
  std::string auth;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Response r;
  HeaderNotes notes;
  std::optional<BodySink> sink;
};

}  // namespace detail

using detail::Call;

namespace {

// CURLOPT_OPENSOCKETFUNCTION: a socket opened ahead to the address libcurl asks for, when there
// is one whose connect has not failed, or else a new one (OpenSocket). Either way no more
// sockets than the engine's limit: a new one takes the place of one opened ahead.
curl_socket_t openSocket(void* clientp, curlsocktype purpose, curl_sockaddr* a) {
  auto* c = static_cast<Call*>(clientp);
  Sockets& k = *c->sockets;
  auto takeAhead = [&] {
    int fd = k.ahead.back();
    k.ahead.pop_back();
    --k.aheadCount;
    return fd;
  };
  if (purpose == CURLSOCKTYPE_IPCXN && k.sameAddress(*a)) {
    while (!k.ahead.empty()) {
      int fd = takeAhead();
      // Not one whose connect failed, nor one the server has closed while it waited (nothing
      // comes on a connection before its first request but its end).
      int err = 0;
      socklen_t len = sizeof err;
      pollfd p{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0 ||
          ::poll(&p, 1, 0) != 0) {
        ::close(fd);
        continue;
      }
      k.handed.push_back(fd);
      ++k.held;
      return fd;
    }
  }
  if (!k.ahead.empty()) ::close(takeAhead());
  curl_socket_t fd = openCloseOnExecSocket(&c->socketErrno, purpose, a);
  if (fd == CURL_SOCKET_BAD) return fd;
  ++k.held;
  if (purpose == CURLSOCKTYPE_IPCXN && a->addrlen <= sizeof k.address && !k.sameAddress(*a)) {
    // Another address (another host, a redirect's): what was opened ahead is of no use now.
    k.closeAhead();
    k.known = true;
    k.family = a->family;
    k.socktype = a->socktype;
    k.protocol = a->protocol;
    k.addressLength = a->addrlen;
    std::memcpy(&k.address, &a->addr, a->addrlen);
  }
  return fd;
}

// CURLOPT_SOCKOPTFUNCTION: a socket opened ahead is connected (or connecting: libcurl's first
// write waits until it is).
int socketOptions(void* clientp, curl_socket_t fd, curlsocktype /*purpose*/) {
  std::vector<int>& handed = static_cast<Call*>(clientp)->sockets->handed;
  auto at = std::find(handed.begin(), handed.end(), fd);
  if (at == handed.end()) return CURL_SOCKOPT_OK;
  handed.erase(at);
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// CURLOPT_CLOSESOCKETFUNCTION; its data is the engine's Sockets, which outlive every connection
// (a connection keeps the data of the transfer that opened it).
int closeSocket(void* clientp, curl_socket_t fd) {
  --static_cast<Sockets*>(clientp)->held;
  return ::close(fd);
}

}  // namespace

struct Engine::Impl {
  explicit Impl(int n) : jobs(n) {}
  int jobs;
  const CurlLibrary* lib = nullptr;
  CURLM* multi = nullptr;
  // Several transfers share an HTTP/2 connection (multiplexesSafely); else each has its own.
  bool multiplex = true;

  std::mutex mu;
  std::deque<Ticket> queue;
  // The calls whose takers wait, the first to come first; guarded by mu. Each is woken alone:
  // with many threads waiting, waking them all for every answer costs more than the answers.
  std::deque<Call*> waiting;
  std::vector<Ticket> running;
  std::vector<CURL*> spare;
  bool driving = false;
  Sockets sockets;

  // With mu held: the call has ended, its taker is woken.
  static void ended(Call& c) { c.cv.notify_one(); }
  // With mu held, once nobody drives: one taker whose call is still under way or queued
  // drives next.
  void handOver() {
    for (Call* c : waiting) {
      if (c->state == Call::State::Queued || c->state == Call::State::Running) {
        c->cv.notify_one();
        return;
      }
    }
  }

  // The driver's steps; called without mu.
  void startQueued(std::atomic<int64_t>& sent);
  // Opens connections ahead of need, up to the limit, once the server is known to carry one
  // request at a time on each (Sockets) and work is under way.
  void openAhead();
  void setUp(Call& c);
  void harvest();
  Result<Response> finish(Call& c, CURLcode rc);
  // The result of a request that has ended, a status error with what the server said about it;
  // its line goes to the request log.
  Result<Response> reported(Call& c, Result<Response> result);
  // What failed for want of this machine's own resources (localFailure below).
  std::optional<Error> localFailure(const Call& c, CURLcode rc) const;
  // Drives until `t` is done, or (sentEnough) until its request has gone out, or until this
  // thread's work is stopped.
  void drive(const Ticket& t, bool sentEnough, std::atomic<int64_t>& sent);
  bool doneOrSent(const Ticket& t, bool sentEnough);
};

Engine::Engine(int jobs)
    : jobs_(std::clamp(jobs, 1, kMaxJobs)), impl_(std::make_unique<Impl>(jobs_)) {}

Engine::~Engine() {
  Impl& s = *impl_;
  if (!s.lib) return;
  for (const Ticket& c : s.running) {
    s.lib->multiRemoveHandle(s.multi, c->easy);
    s.lib->easyCleanup(c->easy);
    s.lib->slistFreeAll(c->headers);
  }
  for (CURL* e : s.spare) s.lib->easyCleanup(e);
  if (s.multi) s.lib->multiCleanup(s.multi);
  s.sockets.closeAhead();
}

int Engine::connections() const {
  return impl_->sockets.held.load() + impl_->sockets.aheadCount.load();
}

Engine::Ticket Engine::submit(Exchange x) {
  auto t = std::make_shared<Call>(std::move(x));
  t->cancel = currentCancel();
  Impl& s = *impl_;
  if (cancelledHere()) {
    t->state = Call::State::Done;
    t->result = fail(cancelled(t->x.op));
    return t;
  }
  std::unique_lock lock(s.mu);
  if (!s.lib) {
    std::vector<int> before = openDescriptors();
    auto loaded = loadCurl();
    if (loaded) {
      s.lib = *loaded;
      s.multi = s.lib->multiInit();
      if (s.multi) s.jobs = transfersWithinLimit(s.jobs, closeOnExecSince(before));
    }
    if (!loaded || !s.multi) {
      t->state = Call::State::Done;
      t->result = fail(
          Error::apiCause(t->x.op, loaded ? Error("cannot create HTTP client") : loaded.error()));
      s.lib = nullptr;
      return t;
    }
    // At most `jobs` connections, each kept alive for the next request: no more than `jobs`
    // transfers are ever under way (the engine's own limit), and up to `jobs` idle ones are kept
    // (by default the cache holds only a few per transfer under way, and a connection closed
    // between two bursts of requests would be opened again). libcurl's own connection limits
    // are left unset: a transfer they hold back waits, in libcurl 7.88, until a timer of its own
    // fires, up to a second after a connection is free. One connection carries them all when
    // the server multiplexes (HTTP/2) and libcurl does so without stalling; with an older
    // libcurl each transfer has a connection of its own, HTTP/2 or not.
    s.multiplex = multiplexesSafely(*s.lib);
    s.lib->multiSetopt(s.multi, CURLMOPT_PIPELINING,
                       static_cast<long>(s.multiplex ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING));
    s.lib->multiSetopt(s.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(jobs_));
  }
  s.queue.push_back(t);
  if (s.driving) {
    lock.unlock();
    s.lib->multiWakeup(s.multi);
    return t;
  }
  if (static_cast<int>(s.running.size()) >= s.jobs) return t;
  // Nobody drives and there is room: send it now, so that it is on its way while the caller
  // does what it has to before it takes the answer.
  s.driving = true;
  lock.unlock();
  s.drive(t, true, sent_);
  lock.lock();
  s.driving = false;
  s.handOver();
  return t;
}

Result<Response> Engine::take(const Ticket& t) {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (t->state == Call::State::Done) {
      t->state = Call::State::Dropped;  // taken
      if (!s.driving) s.handOver();
      return std::move(t->result);
    }
    if (t->state == Call::State::Dropped) return fail(cancelled(t->x.op));
    if (cancelledHere()) {
      if (!s.driving) s.handOver();
      lock.unlock();
      drop(t);
      return fail(cancelled(t->x.op));
    }
    if (!s.driving) {
      s.driving = true;
      lock.unlock();
      s.drive(t, false, sent_);
      lock.lock();
      s.driving = false;
      s.handOver();
      continue;
    }
    // Woken when the call ends or it is this thread's turn to drive; a caller whose work may be
    // stopped looks again soon.
    s.waiting.push_back(t.get());
    t->cv.wait_for(lock, std::chrono::milliseconds(20));
    std::erase(s.waiting, t.get());
  }
}

void Engine::drop(const Ticket& t) {
  if (!t) return;
  Impl& s = *impl_;
  std::lock_guard lock(s.mu);
  switch (t->state) {
    case Call::State::Queued:
      std::erase(s.queue, t);
      t->state = Call::State::Dropped;
      break;
    case Call::State::Running:
      t->unwanted = true;
      break;
    case Call::State::Done:
      t->state = Call::State::Dropped;
      t->result = Response{};
      break;
    case Call::State::Dropped:
      break;
  }
}

void Engine::settle(const Ticket& t) {
  if (!t) return;
  bool underWay = false;
  {
    std::lock_guard lock(impl_->mu);
    underWay = t->state == Call::State::Running;
  }
  if (underWay) (void)take(t);
  drop(t);
}

bool Engine::Impl::doneOrSent(const Ticket& t, bool sentEnough) {
  std::lock_guard lock(mu);
  if (t->state != Call::State::Running) return t->state != Call::State::Queued;
  if (!sentEnough) return false;
  long size = 0;
  lib->easyGetinfo(t->easy, CURLINFO_REQUEST_SIZE, &size);
  return size > 0;
}

void Engine::Impl::drive(const Ticket& t, bool sentEnough, std::atomic<int64_t>& sent) {
  for (;;) {
    startQueued(sent);
    int still = 0;
    CURLMcode mc = lib->multiPerform(multi, &still);
    harvest();
    openAhead();
    // The driver's own answer goes to its caller before the place it left goes to a request
    // waiting for one: the caller may find the answer wanting (a body that does not decode) and
    // stop the work after its own, which must then not have sent what waited.
    if (doneOrSent(t, sentEnough) || cancelledHere()) return;
    if (mc != CURLM_OK) {
      // libcurl's own machinery failed: every running request ends with it.
      std::lock_guard lock(mu);
      for (const Ticket& c : running) {
        lib->multiRemoveHandle(multi, c->easy);
        c->result = fail(Error::apiCause(
            c->x.op, Error(mc == CURLM_OUT_OF_MEMORY ? lib->easyStrerror(CURLE_OUT_OF_MEMORY)
                                                     : "HTTP engine failure")));
        lib->slistFreeAll(std::exchange(c->headers, nullptr));
        spare.push_back(std::exchange(c->easy, nullptr));
        c->state = c->unwanted ? Call::State::Dropped : Call::State::Done;
        ended(*c);
      }
      running.clear();
      return;
    }
    // The places the answers just harvested left go to the requests waiting for one now, not
    // after the wait: with every transfer ended, nothing else would end it before its time-out.
    startQueued(sent);
    // Waits for the connections, a new request, or the next of libcurl's own time-outs; a
    // caller whose work may be stopped looks again soon.
    lib->multiPoll(multi, nullptr, 0, currentCancel() ? 100 : 1000, nullptr);
  }
}

void Engine::Impl::startQueued(std::atomic<int64_t>& sent) {
  std::vector<Ticket> starting;
  {
    std::lock_guard lock(mu);
    while (static_cast<int>(running.size()) < jobs && !queue.empty()) {
      Ticket c = std::move(queue.front());
      queue.pop_front();
      if (c->cancel && c->cancel->isSet()) {
        // Its work was stopped while it waited: a sequential run would never have asked.
        c->state = Call::State::Done;
        c->result = fail(cancelled(c->x.op));
        ended(*c);
        continue;
      }
      c->state = Call::State::Running;
      if (!spare.empty()) {
        c->easy = spare.back();
        spare.pop_back();
      }
      running.push_back(c);
      starting.push_back(std::move(c));
    }
  }
  for (const Ticket& c : starting) {
    setUp(*c);
    ++sent;
    ++gRequestsMade;
  }
}

void Engine::Impl::openAhead() {
  Sockets& k = sockets;
  if (!k.openAhead || !k.known || jobs <= 1 || k.socktype != SOCK_STREAM) return;
  {
    std::lock_guard lock(mu);
    if (running.empty() && queue.empty()) return;  // the command may be at its end
  }
  while (k.held.load() + k.aheadCount.load() < jobs) {
    int fd = ::socket(k.family, k.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, k.protocol);
    if (fd < 0) return;  // libcurl's own sockets say why, if they fail too
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&k.address), k.addressLength) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      return;
    }
    k.ahead.push_back(fd);
    ++k.aheadCount;
  }
}

void Engine::Impl::setUp(Call& c) {
  if (c.easy == nullptr) c.easy = lib->easyInit();
  CURL* curl = c.easy;
  if (curl == nullptr) {
    std::lock_guard lock(mu);
    std::erase_if(running, [&](const Ticket& t) { return t.get() == &c; });
    c.result = fail(Error::apiCause(c.x.op, Error("cannot create HTTP client")));
    c.state = c.unwanted ? Call::State::Dropped : Call::State::Done;
    ended(c);
    return;
  }
  // The live connections stay in the multi handle; every option is set afresh below.
  lib->easyReset(curl);
  const Exchange& x = c.x;
  lib->easySetopt(curl, CURLOPT_PRIVATE, static_cast<void*>(&c));
  lib->easySetopt(curl, CURLOPT_ERRORBUFFER, c.errbuf);
  lib->easySetopt(curl, CURLOPT_URL, x.target.c_str());
  // The path goes as formed: libcurl would resolve "." and ".." segments itself, and a name of
  // ".." would then reach another endpoint than the one the request names.
  lib->easySetopt(curl, CURLOPT_PATH_AS_IS, 1L);
  lib->easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easySetopt(curl, CURLOPT_FOLLOWLOCATION, x.followRedirects ? 1L : 0L);
  // Go's client stops after 10 consecutive requests: the tenth redirect is not followed.
  lib->easySetopt(curl, CURLOPT_MAXREDIRS, 9L);
  lib->easySetopt(curl, CURLOPT_TIMEOUT_MS, x.timeoutMs);
  lib->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easySetopt(curl, CURLOPT_TCP_NODELAY, 1L);
  // Sockets close-on-exec, and the reason the system refused one kept for finish; those opened
  // ahead handed over, and every socket counted.
  c.sockets = &sockets;
  curl_opensocket_callback opener = openSocket;
  lib->easySetopt(curl, CURLOPT_OPENSOCKETFUNCTION, opener);
  lib->easySetopt(curl, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&c));
  curl_sockopt_callback options = socketOptions;
  lib->easySetopt(curl, CURLOPT_SOCKOPTFUNCTION, options);
  lib->easySetopt(curl, CURLOPT_SOCKOPTDATA, static_cast<void*>(&c));
  curl_closesocket_callback closer = closeSocket;
  lib->easySetopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closer);
  lib->easySetopt(curl, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&sockets));
  // HTTP/2 where TLS offers it, so that the requests in flight share one connection.
  lib->easySetopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Over TLS a new transfer waits to learn whether a connection multiplexes rather than open
  // one more; plain HTTP never does (no h2c), and waiting there would only hold it up.
  if (multiplex && jobs > 1 && x.target.starts_with("https:")) {
    lib->easySetopt(curl, CURLOPT_PIPEWAIT, 1L);
  }
  if (!multiplex) lib->easySetopt(curl, CURLOPT_BUFFERSIZE, kOneStreamBuffer);
  // The proxy was chosen when the client was made; libcurl is kept from reading NO_PROXY on its
  // own, by rules other than Go's.
  lib->easySetopt(curl, CURLOPT_PROXY, x.proxy.c_str());
  lib->easySetopt(curl, CURLOPT_NOPROXY, "");
  if (x.trust) x.trust->apply(*lib, curl);

  const std::string& m = x.method;
  if (x.payload) {
    lib->easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.payload->size()));
    lib->easySetopt(curl, CURLOPT_POSTFIELDS, x.payload->data());
    if (m != "POST") lib->easySetopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    lib->easySetopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    lib->easySetopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // No body, said as Go's client says it for every method but GET and HEAD: Content-Length 0.
    // Without it a server may wait for a body of a DELETE or PATCH until it times out.
    lib->easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    lib->easySetopt(curl, CURLOPT_POSTFIELDS, "");
    if (m != "POST") lib->easySetopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Exactly the headers the server is meant to see; curl's own defaults for
  // Content-Type and Expect are switched off.
  curl_slist* headers = nullptr;
  headers = lib->slistAppend(headers, "Accept: application/json");
  if (x.payload && !x.contentType.empty()) {
    headers = lib->slistAppend(headers, ("Content-Type: " + x.contentType).c_str());
  } else {
    headers = lib->slistAppend(headers, "Content-Type:");
  }
  headers = lib->slistAppend(headers, "Expect:");
  if (!x.token.empty()) {
    c.auth = "Authorization: token " + x.token;
    headers = lib->slistAppend(headers, c.auth.c_str());
    // The header text held the token; do not leave it in memory longer than needed.
    std::fill(c.auth.begin(), c.auth.end(), '\0');
  }
  c.headers = headers;
  lib->easySetopt(curl, CURLOPT_HTTPHEADER, headers);

  c.r.op = x.op;
  c.sink.emplace(BodySink{.lib = *lib, .curl = curl, .body = &c.r.body, .stream = x.stream});
  lib->easySetopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  lib->easySetopt(curl, CURLOPT_WRITEDATA, &*c.sink);
  c.notes = {.totalCount = &c.r.totalCount, .location = {}};
  lib->easySetopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  lib->easySetopt(curl, CURLOPT_HEADERDATA, &c.notes);
  if (CURLMcode mc = lib->multiAddHandle(multi, curl); mc != CURLM_OK) {
    std::lock_guard lock(mu);
    std::erase_if(running, [&](const Ticket& t) { return t.get() == &c; });
    lib->slistFreeAll(std::exchange(c.headers, nullptr));
    spare.push_back(std::exchange(c.easy, nullptr));
    c.result = fail(Error::apiCause(
        c.x.op, Error(mc == CURLM_OUT_OF_MEMORY ? lib->easyStrerror(CURLE_OUT_OF_MEMORY)
                                                : "HTTP engine failure")));
    c.state = c.unwanted ? Call::State::Dropped : Call::State::Done;
    ended(c);
  }
}

void Engine::Impl::harvest() {
  int queued = 0;
  while (CURLMsg* msg = lib->multiInfoRead(multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode rc = msg->data.result;
    void* priv = nullptr;
    lib->easyGetinfo(easy, CURLINFO_PRIVATE, &priv);
    auto* c = static_cast<Call*>(priv);
    Result<Response> result = reported(*c, finish(*c, rc));
    if (!sockets.openAhead) {
      // An answer over HTTP/1 (or any answer, when every transfer has a connection of its own):
      // the server's connections carry one request at a time.
      long version = 0;
      lib->easyGetinfo(easy, CURLINFO_HTTP_VERSION, &version);
      sockets.openAhead = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1 ||
                          (version != 0 && !multiplex);
    }
    lib->multiRemoveHandle(multi, easy);
    lib->slistFreeAll(std::exchange(c->headers, nullptr));
    std::lock_guard lock(mu);
    c->easy = nullptr;
    spare.push_back(easy);
    c->state = c->unwanted ? Call::State::Dropped : Call::State::Done;
    if (!c->unwanted) c->result = std::move(result);
    ended(*c);
    // The last reference may be this one: erase after the call is finished with.
    std::erase_if(running, [&](const Ticket& t) { return t.get() == c; });
  }
}

Result<Response> Engine::Impl::finish(Call& c, CURLcode rc) {
  long status = 0;
  lib->easyGetinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
  // Every call that reaches its end was given its sink when it was set up.
  const BodySink& sink = *c.sink;  // NOLINT(bugprone-unchecked-optional-access)
  if (sink.errorStatus || (rc == CURLE_OK && (status < 200 || status > 299))) {
    if (status == 403) {
      if (auto scopes = missingTokenScopes(c.r.body)) {
        return fail(Error::apiMissingScope(c.x.op, *scopes));
      }
    }
    // A redirect not followed (a write's) says where it leads: a renamed or transferred
    // repository's new path, as Gitea answers under the old one.
    if (status >= 300 && status <= 399 && !c.notes.location.empty()) {
      return fail(Error::apiStatus(c.x.op, static_cast<int>(status),
                                   "moved to " + url::redacted(c.notes.location)));
    }
    return fail(Error::apiStatus(c.x.op, static_cast<int>(status)));
  }
  // The writer's own failure (standard output closed), as it is.
  if (sink.streamFailed) return fail(*sink.streamFailed);
  if (sink.tooLarge) return fail(Error::apiCause(c.x.op, Error(std::string(kAnswerTooLarge))));
  if (std::optional<Error> e = localFailure(c, rc)) return fail(std::move(*e));
  if (rc != CURLE_OK) {
    // Go's words for the redirect limit, which libcurl would give as "Maximum (9) …".
    std::string msg = rc == CURLE_TOO_MANY_REDIRECTS ? "stopped after 10 redirects"
                      : c.errbuf[0]                  ? c.errbuf
                                                     : lib->easyStrerror(rc);
    // A server that closes every connection without answering: with one connection libcurl
    // tries a fresh one after the kept one and says "Empty reply from server"; with several
    // kept alive it tries them in turn and gives up with words of its own. The same event,
    // the same words.
    if (rc == CURLE_SEND_ERROR && msg.starts_with("Connection died, tried ")) {
      msg = "Empty reply from server";
    }
    return fail(
        Error::apiCause(c.x.op, Error(steadyTransportWords(std::move(msg), c.x.timeoutMs))));
  }
  // Room for the JSON parser's padding, so decoding needs no copy (already there when the
  // length was announced, or when the body grew into room to spare).
  if (c.r.body.capacity() - c.r.body.size() < kPadding)
    c.r.body.reserve(c.r.body.size() + kPadding);
  return std::move(c.r);
}

Result<Response> Engine::Impl::reported(Call& c, Result<Response> result) {
  std::string message;
  if (!result && result.error().statusCode() != 0) {
    message = serverMessage(c.r.body, c.x.token);
    result = fail(result.error().withServerReply(message, !c.x.token.empty()));
  }
  if (!gRequestLog) return result;
  long status = 0;
  curl_off_t bytes = 0, micros = 0;
  lib->easyGetinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
  lib->easyGetinfo(c.easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  lib->easyGetinfo(c.easy, CURLINFO_TOTAL_TIME_T, &micros);
  std::string line = "kivo debug: " + c.x.method + " " + shownTarget(c.x.target) + " " +
                     (status > 0 ? std::to_string(status) : std::string("-")) + " " +
                     std::to_string(bytes) + " bytes " + std::to_string(micros / 1000) + " ms";
  if (status == 0 && !result) {
    // No answer: the failure itself, without the request it names at its start.
    const Error& e = result.error();
    message = e.cause() ? e.cause()->message() : e.message();
  }
  if (!message.empty()) line += ": " + visibleLine(message, kShownMessage);
  // The token may appear nowhere, also not inside a message of libcurl's.
  gRequestLog(withoutToken(line, c.x.token));
  return result;
}

// What failed for want of this machine's own resources, or of libcurl's limits that it reports
// as memory, rather than by the server or the network: nullopt for everything else.
std::optional<Error> Engine::Impl::localFailure(const Call& c, CURLcode rc) const {
  if (rc == CURLE_OK) return std::nullopt;
  const std::string prefix = "gitea: " + c.x.op + ": ";
  // A descriptor or the memory for a socket refused: libcurl says "Couldn't connect to
  // server", and `stalled` would pass the request by as the server's failure.
  int e = c.socketErrno;
  if (e == EMFILE || e == ENFILE || e == ENOMEM || e == ENOBUFS) {
    return noteLocal(
        Error(prefix + "cannot open a connection: " + process::descriptorErrorText(e)));
  }
  // libcurl's threaded resolver could not start its thread or make its socket pair.
  if (std::string_view(c.errbuf).starts_with("getaddrinfo() thread failed to start")) {
    return noteLocal(Error(prefix +
                           "cannot start the host name lookup, for want of a thread or a "
                           "socket pair (" +
                           process::processesLimit() + ", " + process::openFilesLimit() + ")"));
  }
  if (rc == CURLE_OUT_OF_MEMORY) {
    // Memory ran out inside libcurl: the same outcome as anywhere else, not a server's fault.
    if (curlAllocationFailed()) return noteLocal(Error(prefix + lib->easyStrerror(rc)));
    // No allocation failed: libcurl refused a header line of 100 KiB or more, the server's.
    return Error::apiCause(c.x.op, Error("response header too large (a line of 100 KiB or more)"));
  }
  return std::nullopt;
}

int64_t requestsMade() { return gRequestsMade.load(); }

void setRequestLog(RequestLog log) { gRequestLog = std::move(log); }
std::optional<Error> localFailure() {
  std::lock_guard lock(gLocalMu);
  return gLocalFailure;
}

std::string steadyTransportWords(std::string words, long timeoutMs) {
  // "HTTP/2 stream 5 was not closed cleanly: …", "HTTP/2 stream 7 reset by server …": a
  // stream's number counts the requests before it on its connection.
  static const RE2 streamNumber(R"((HTTP/[23] stream) \d+)");
  RE2::GlobalReplace(&words, streamNumber, R"(\1)");
  // "[5] nghttp2_submit_window_update() failed: …", "[HTTP2] [5] received invalid frame: …"
  static const RE2 streamTag(R"(^((?:\[HTTP2\] )?)\[\d+\] )");
  RE2::Replace(&words, streamTag, R"(\1)");
  // A time-out is noticed a little after its limit, with whatever had come of the answer by
  // then; the words name the limit. libcurl's own limit for connecting (5 minutes, kivo sets no
  // other) applies while it resolves or connects.
  constexpr long kConnectLimitMs = 300000;
  long connectLimitMs = timeoutMs > 0 ? std::min(timeoutMs, kConnectLimitMs) : kConnectLimitMs;
  static const RE2 timedOut(
      R"(^(Operation|Connection|Resolving) timed out after \d+ milliseconds)");
  std::string phase;
  if (RE2::PartialMatch(words, timedOut, &phase)) {
    long limit = phase == "Operation" ? timeoutMs : connectLimitMs;
    return phase + " timed out after " + std::to_string(limit) + " milliseconds";
  }
  static const RE2 connectTimeout(R"(^Connection timeout after \d+ ms$)");
  if (RE2::FullMatch(words, connectTimeout)) {
    return "Connection timeout after " + std::to_string(connectLimitMs) + " ms";
  }
  static const RE2 resolveTimeout(R"(^(Failed to resolve host '.*' with timeout after) \d+ ms$)");
  std::string head;
  if (RE2::FullMatch(words, resolveTimeout, &head)) {
    return head + " " + std::to_string(connectLimitMs) + " ms";
  }
  // "Failed to connect to example.org port 443 after 3 ms: Connection refused"
  static const RE2 connectTook(R"(^(Failed to connect to .* port \d+) after \d+ ms: )");
  RE2::Replace(&words, connectTook, R"(\1: )");
  return words;
}

Error cancelled(const std::string& op) {
  return Error::apiCause(op, Error("request not made: an earlier one failed"));
}

std::optional<std::vector<std::string>> missingTokenScopes(std::string_view body) {
  static constexpr std::string_view marker =
      "token does not have at least one of required scope(s)";
  ErrorAnswer answer;
  if (!json::decode(body, answer)) return std::nullopt;
  std::string_view message = answer.message;
  size_t at = message.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  message.remove_prefix(at + marker.size());
  std::vector<std::string_view> required, held;
  size_t open = message.find('['), close = message.find(']');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    required = splitAny(message.substr(open + 1, close - open - 1), " ,");
    static constexpr std::string_view has = "token scope=";
    if (size_t h = message.find(has, close); h != std::string_view::npos) {
      held = splitAny(message.substr(h + has.size()), ", ");
    }
  }
  auto grants = [&](std::string_view scope) {
    std::string_view category = scope.substr(scope.find(':') + 1);
    return std::any_of(held.begin(), held.end(), [&](std::string_view h) {
      return h == "all" || h == scope ||
             (scope.starts_with("read:") && h.starts_with("write:") && h.substr(6) == category);
    });
  };
  std::vector<std::string> named, missing;
  for (std::string_view scope : required) {
    if (!scopeName(scope)) continue;
    named.emplace_back(scope);
    if (!grants(scope)) missing.emplace_back(scope);
  }
  return missing.empty() ? named : missing;
}

}  // namespace kivo::gitea
