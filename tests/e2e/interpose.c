/* Preloaded into kivo (LD_PRELOAD) in place of the C library's connect() and socket(), as
 * torsocks or proxychains put themselves there. Each connect() to an IPv4 or IPv6 address
 * appends "connect <port>" to the file KIVO_TEST_CONNECT_LOG names; with KIVO_TEST_REFUSE set
 * it is refused (ECONNREFUSED) instead of made. With KIVO_TEST_SOCKETS=N, the network sockets
 * after the first N fail with EMFILE, as under a limit of open files. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static atomic_int socketsMade;

int socket(int domain, int type, int protocol) {
  static int (*real)(int, int, int);
  if (!real) real = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  const char* allowed = getenv("KIVO_TEST_SOCKETS");
  if (allowed && (domain == AF_INET || domain == AF_INET6) &&
      atomic_fetch_add(&socketsMade, 1) >= atoi(allowed)) {
    errno = EMFILE;
    return -1;
  }
  return real(domain, type, protocol);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*real)(int, const struct sockaddr*, socklen_t);
  if (!real) real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  int port = -1;
  if (address->sa_family == AF_INET) port = ntohs(((const struct sockaddr_in*)address)->sin_port);
  if (address->sa_family == AF_INET6) {
    port = ntohs(((const struct sockaddr_in6*)address)->sin6_port);
  }
  if (port < 0) return real(fd, address, length);
  const char* log = getenv("KIVO_TEST_CONNECT_LOG");
  if (log) {
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
      char line[32];
      int n = snprintf(line, sizeof line, "connect %d\n", port);
      if (write(out, line, (size_t)n) < 0) {
      }
      close(out);
    }
  }
  if (getenv("KIVO_TEST_REFUSE")) {
    errno = ECONNREFUSED;
    return -1;
  }
  return real(fd, address, length);
}
