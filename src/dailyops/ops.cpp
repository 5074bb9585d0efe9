// Ops: request paths, queries and bodies of the single-repository operations.
#include "dailyops/ops.hpp"

namespace kivo::dailyops {

Result<std::string> Ops::CallAPIDirect(std::string_view method, std::string_view path,
                                       std::string_view rawQuery, const std::string* data) {
  if (path.empty() || path.front() != '/') {
    return FailPlain("api path 必須以 / 開頭（相對 api/v1）");
  }
  return Client.DoRaw(method, path, rawQuery, data);
}

}  // namespace kivo::dailyops
