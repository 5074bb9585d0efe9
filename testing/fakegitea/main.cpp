// The stand-in Gitea server as a program, for the demo and the benchmarks:
//   fakegitea --scenario FILE [--port P] [--latency-ms N] [--port-file F]
//             [--tls-cert F --tls-key F] [--max-response-items N]
//   fakegitea -h | --help
// Serves (HTTPS with a certificate and key) until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "server.hpp"

namespace {

constexpr const char* kSynopsis =
    "usage: fakegitea --scenario FILE [--port P] [--latency-ms N] [--port-file F]\n"
    "                 [--tls-cert F --tls-key F] [--max-response-items N]\n";

int usage(const std::string& problem) {
  std::cerr << "fakegitea: " << problem << "\n" << kSynopsis;
  return 2;
}

int help() {
  std::cout
      << kSynopsis
      << "\n"
         "The stand-in Gitea server of kivo's tests, demo and benchmarks: answers the part of\n"
         "Gitea's API v1 that kivo uses from the scenario, on 127.0.0.1, until SIGTERM or SIGINT,\n"
         "and prints \"fakegitea listening on URL\" once it listens.\n"
         "\n"
         "  --scenario FILE           the scenario, JSON (testing/fakegitea/README.md); required\n"
         "  --port P                  the port to listen on (default 0: a free one)\n"
         "  --port-file F             write the port bound to F (whole, by a rename)\n"
         "  --latency-ms N            delay every answer by N milliseconds (default 0)\n"
         "  --max-response-items N    the longest page served, in place of the scenario's\n"
         "                            max_response_items (default 50)\n"
         "  --tls-cert F, --tls-key F serve HTTPS with this PEM certificate and key\n"
         "  -h, --help                print this help\n";
  // The flush shows whether the text really went out; a closed or full output gives status 1.
  return std::cout.flush() ? 0 : 1;
}

// Nine digits at most keep the value within int, the largest being 999999999. Signs and blanks are
// refused, and out may hold a partial value when the result is false.
bool parseNumber(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenarioPath, portFile, tlsCert, tlsKey;
  int port = 0, latency = 0, maxItems = 0;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") return help();
    // Every flag but help takes a value, so this comes before the name is looked at; an unknown
    // flag in last place is reported as missing its value.
    if (i + 1 >= argc) return usage("missing value for " + flag);
    std::string value = argv[++i];
    if (flag == "--scenario") {
      scenarioPath = value;
    } else if (flag == "--port-file") {
      portFile = value;
    } else if (flag == "--tls-cert") {
      tlsCert = value;
    } else if (flag == "--tls-key") {
      tlsKey = value;
    } else if (flag == "--port") {
      if (!parseNumber(value, port)) return usage("bad --port " + value);
    } else if (flag == "--latency-ms") {
      if (!parseNumber(value, latency)) return usage("bad --latency-ms " + value);
    } else if (flag == "--max-response-items") {
      // Zero is refused because maxItems == 0 means below that the flag was not given.
      if (!parseNumber(value, maxItems) || maxItems == 0)
        return usage("bad --max-response-items " + value);
    } else {
      return usage("unknown flag " + flag);
    }
  }
  if (scenarioPath.empty()) return usage("--scenario is required");
  if (tlsCert.empty() != tlsKey.empty()) return usage("--tls-cert and --tls-key go together");

  std::ifstream in(scenarioPath);
  if (!in) return usage("cannot read " + scenarioPath);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value, which is tested next.
  auto scenario = nlohmann::json::parse(text.str(), nullptr, false);
  if (scenario.is_discarded()) {
    std::cerr << "fakegitea: " << scenarioPath << ": not valid JSON\n";
    return 1;
  }
  // The flag overrides the scenario's own setting.
  if (maxItems > 0 && scenario.is_object()) scenario["max_response_items"] = maxItems;

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Threads started later inherit this mask. Without it a signal would end the process by its
  // default action and server.stop() would not run.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  kivo::fakegitea::Server server(std::move(scenario));
  if (!server.scenarioError().empty()) {
    std::cerr << "fakegitea: " << scenarioPath << ": " << server.scenarioError() << "\n";
    return 1;
  }
  server.setLatency(std::chrono::milliseconds(latency));
  // With port 0 the system picks a free port, so the number to publish is the one returned, not
  // the one asked for.
  int bound = tlsCert.empty() ? server.start(port) : server.startTls(tlsCert, tlsKey, port);
  if (bound < 0) {
    std::cerr << "fakegitea: cannot listen on 127.0.0.1:" << port;
    if (!tlsCert.empty()) std::cerr << " (or cannot load " << tlsCert << " and " << tlsKey << ")";
    std::cerr << "\n";
    return 1;
  }
  if (!portFile.empty()) {
    // Written aside and renamed, so that a script polling for the file never reads it half done.
    std::string aside = portFile + ".tmp";
    // The stream is a temporary that closes at the end of this statement, so the number is written
    // out before the rename.
    std::ofstream(aside) << bound << "\n";
    if (std::rename(aside.c_str(), portFile.c_str()) != 0) {
      std::cerr << "fakegitea: cannot write " << portFile << "\n";
      return 1;
    }
  }
  // std::endl flushes, so a script reading through a pipe gets the line at once.
  std::cout << "fakegitea listening on " << server.url() << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  return 0;
}
