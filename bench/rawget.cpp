// The floor of scripts/bench: the least a client can do for a list of GET requests to the
// stand-in server. One TCP connection, blocking reads, each request written in one piece and
// its answer read to the end of its Content-Length, nothing parsed beyond that, nothing kept.
// What it takes above the limit is the kernel's share of the round trips on this machine.
//
//   bench_rawget PORT TOKEN < REQUESTS
//
// REQUESTS holds one "GET <target>" line per request (the server's /_fake/requests list).
// Exits 1 on any failure; the stand-in server always sends Content-Length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool sendAll(int sock, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(sock, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one answer: the head up to the blank line, then Content-Length bytes. `pending` holds
// bytes read past the previous answer (none with a client that waits for each answer).
bool readAnswer(int sock, std::string& pending, std::vector<char>& buf) {
  size_t need = std::string::npos;
  while (true) {
    if (need == std::string::npos) {
      size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = pending.find("\r\nContent-Length:");
        if (at == std::string::npos || at > end) return false;
        need = end + 4 + std::strtoul(pending.c_str() + at + 17, nullptr, 10);
      }
    }
    if (need != std::string::npos && pending.size() >= need) {
      pending.erase(0, need);
      return true;
    }
    ssize_t n = ::recv(sock, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buf.data(), static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_rawget PORT TOKEN < REQUESTS\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::string head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::string(argv[1]) +
                     "\r\nAuthorization: token " + argv[2] + "\r\nAccept: application/json\r\n\r\n";
  std::vector<std::string> targets;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.starts_with("GET ")) {
      std::fprintf(stderr, "bench_rawget: not a GET: %s\n", line.c_str());
      return 1;
    }
    targets.push_back(line.substr(4));
  }

  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bench_rawget: connect");
    return 1;
  }
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buf(1 << 20);
  std::string pending;
  for (const auto& target : targets) {
    if (!sendAll(sock, "GET " + target + head) || !readAnswer(sock, pending, buf)) {
      std::fprintf(stderr, "bench_rawget: %s failed\n", target.c_str());
      return 1;
    }
  }
  ::close(sock);
  return 0;
}
