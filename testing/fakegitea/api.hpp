// The stand-in server's endpoints: a request under /api/v1 in, an answer out. No sockets here;
// the HTTP side (server.cpp) adds the log, faults and latency around it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model.hpp"

namespace kivo::fakegitea {

struct ApiRequest {
  std::string method;
  std::string path;   // raw, e.g. /api/v1/repos/a%20b/x/issues
  std::string query;  // raw, without "?"
  std::string body;
  std::string authorization;
  bool ignorePage = false;  // answer the first page whatever `page` says
  std::string contentType;  // the Content-Type header; empty when there was none
};

struct ApiReply {
  int status = 200;
  std::string contentType;  // empty with an empty body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Decoded query parameters in the order given.
using Query = std::vector<std::pair<std::string, std::string>>;
Query parseQuery(std::string_view raw);
std::string percentDecode(std::string_view s, bool plusIsSpace);

// Answers one request against the model; the caller holds the model's lock.
ApiReply dispatch(Model& model, const std::string& baseURL, const ApiRequest& req);

}  // namespace kivo::fakegitea
