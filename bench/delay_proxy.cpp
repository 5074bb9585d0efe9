// A TCP proxy that adds a network's delay: every byte it forwards, either way, reaches the
// other side D ms after it arrived, and a new connection's first bytes to the server come a
// round trip later still, as the TCP handshake a real network would make them wait for (on
// loopback the client's connect ends at once). For scripts/bench's TLS front: kivo → this →
// nghttpx → the stand-in server.
//
//   bench_delay_proxy --to PORT --delay-ms D --port-file FILE [--log FILE]
//
// Listens on 127.0.0.1 (the port written to FILE once it listens) and forwards to 127.0.0.1:PORT.
// --log: one line for every connection accepted, its CLOCK_MONOTONIC time in microseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, to be written to the other at `due`; empty: the reading side closed.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

// One direction of a connection: a reader queues what it reads, a writer sends it when due.
class Direction {
 public:
  void push(Chunk c) {
    std::lock_guard lock(mu_);
    q_.push_back(std::move(c));
    cv_.notify_one();
  }
  Chunk pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty(); });
    Chunk c = std::move(q_.front());
    q_.pop_front();
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> q_;
};

bool writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Forwards from `from` to `to` through `d`, each chunk `delay` after it was read, and no chunk
// before `notBefore`.
void forward(int from, int to, Clock::duration delay, Clock::time_point notBefore) {
  auto d = std::make_shared<Direction>();
  std::thread writer([d, to] {
    for (;;) {
      Chunk c = d->pop();
      std::this_thread::sleep_until(c.due);
      if (c.bytes.empty() || !writeAll(to, c.bytes)) {
        ::shutdown(to, SHUT_WR);
        return;
      }
    }
  });
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(from, buf, sizeof buf, 0);
    Clock::time_point at = std::max(Clock::now(), notBefore) + delay;
    if (n <= 0) {
      d->push({at, {}});
      break;
    }
    d->push({at, std::string(buf, static_cast<size_t>(n))});
  }
  writer.join();
}

void serve(int client, int upstreamPort, Clock::duration delay) {
  Clock::time_point accepted = Clock::now();
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(upstreamPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(client);
    if (server >= 0) ::close(server);
    return;
  }
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The client's first bytes would leave only once the handshake's SYN and SYN-ACK had crossed.
  std::thread up(forward, client, server, delay, accepted + 2 * delay);
  forward(server, client, delay, Clock::time_point{});
  up.join();
  ::close(client);
  ::close(server);
}

}  // namespace

int main(int argc, char** argv) {
  int to = 0;
  long delayMs = 0;
  std::string portFile, logFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--to") {
      to = std::atoi(argv[i + 1]);
    } else if (k == "--delay-ms") {
      delayMs = std::atol(argv[i + 1]);
    } else if (k == "--port-file") {
      portFile = argv[i + 1];
    } else if (k == "--log") {
      logFile = argv[i + 1];
    } else {
      std::fprintf(stderr, "bench_delay_proxy: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (to <= 0 || portFile.empty()) {
    std::fprintf(stderr, "usage: bench_delay_proxy --to PORT --delay-ms D --port-file FILE\n");
    return 2;
  }
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 128) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("bench_delay_proxy");
    return 1;
  }
  {
    std::ofstream(portFile + ".tmp") << ntohs(a.sin_port) << "\n";
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());
  }
  std::chrono::milliseconds delay(delayMs);
  for (;;) {
    int c = ::accept(l, nullptr, nullptr);
    if (c < 0) continue;
    if (!logFile.empty()) {
      auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
              .count();
      std::ofstream(logFile, std::ios::app) << us << "\n";
    }
    std::thread(serve, c, to, delay).detach();
  }
}
