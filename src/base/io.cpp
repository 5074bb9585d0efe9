// FdWriter: full writes with EINTR retried.
#include "base/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo {

Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailPlain("write " + name_ + ": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace kivo
