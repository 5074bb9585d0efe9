// kivo's transport alone: the same Client as every command (one libcurl handle, loaded at the
// first request, the same options and headers) making a list of GET requests one after
// another, each answer read whole and thrown away. What a command takes above this is its
// decoding and its own work; what this takes above the bare socket client is libcurl's.
//
//   bench_transport URL TOKEN < REQUESTS
//
// REQUESTS holds one "GET <target>" line per request (the server's /_fake/requests list),
// targets with the API base path /api/v1 in front. Exits 1 on any failure.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "gitea/client.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_transport URL TOKEN < REQUESTS\n");
    return 2;
  }
  auto client = kivo::gitea::Client::create(argv[1], argv[2], {});
  if (!client) {
    std::fprintf(stderr, "bench_transport: %s\n", client.error().message().c_str());
    return 1;
  }
  const std::string& base = (*client)->basePath();
  std::vector<std::pair<std::string, std::string>> targets;  // path below the base, query
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.starts_with("GET " + base + "/")) {
      std::fprintf(stderr, "bench_transport: not a GET below %s: %s\n", base.c_str(), line.c_str());
      return 1;
    }
    std::string target = line.substr(4 + base.size());
    size_t q = target.find('?');
    targets.emplace_back(target.substr(0, q), q == std::string::npos ? "" : target.substr(q + 1));
  }
  for (const auto& [path, query] : targets) {
    auto body = (*client)->doRaw("GET", path, query, nullptr);
    if (!body) {
      std::fprintf(stderr, "bench_transport: %s\n", body.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
