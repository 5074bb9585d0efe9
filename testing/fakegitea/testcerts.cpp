// Test certificates made with the openssl command-line tool: one authority, one server key and
// two certificates for it (valid and expired), all from one configuration file written first.
#include "testcerts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

extern char** environ;

namespace kivo::fakegitea {
namespace {

// `openssl ca` keeps its database in files; the policy only asks for a common name. Every file
// name is relative: openssl runs inside the directory.
constexpr std::string_view kConfig =
    "[req]\n"
    "distinguished_name = dn\n"
    "[dn]\n"
    "[ca]\n"
    "default_ca = test_ca\n"
    "[test_ca]\n"
    "database = ca-index.txt\n"
    "new_certs_dir = .\n"
    "rand_serial = yes\n"
    "default_md = sha256\n"
    "policy = any\n"
    "unique_subject = no\n"
    "[any]\n"
    "commonName = supplied\n"
    "[server]\n"
    "basicConstraints = critical,CA:FALSE\n"
    "keyUsage = critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1,DNS:localhost\n";

// P-256 keys: made in milliseconds, unlike RSA. The expired certificate has the key and names
// of the valid one, so that its dates are the only thing wrong with it.
constexpr const char* kSteps[] = {
    "req -config openssl.cnf -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
    " -keyout ca.key -out ca.pem -days 7 -subj /CN=kivo-test-CA"
    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
    "req -config openssl.cnf -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
    " -keyout server.key -out server.csr -subj /CN=localhost",
    "ca -config openssl.cnf -batch -notext -cert ca.pem -keyfile ca.key -in server.csr"
    " -extensions server -out server.pem -days 7",
    "ca -config openssl.cnf -batch -notext -cert ca.pem -keyfile ca.key -in server.csr"
    " -extensions server -out server-expired.pem"
    " -startdate 20200101000000Z -enddate 20200201000000Z",
};

// Runs `openssl <args>` in `dir`, its output going to openssl.log there; empty on success,
// else the command with its output.
std::string runOpenSsl(const std::string& dir, std::string_view args) {
  std::vector<std::string> words = {"openssl"};
  for (size_t start = 0; start < args.size();) {
    size_t end = std::min(args.find(' ', start), args.size());
    if (end > start) words.emplace_back(args.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string shown = "openssl " + std::string(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "openssl.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return shown + ": cannot run: " + std::strerror(rc) +
           " (scripts/install-deps installs openssl)";
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::ifstream log(dir + "/openssl.log");
  std::stringstream text;
  text << log.rdbuf();
  return shown + ": exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
         "\n" + text.str();
}

}  // namespace

std::expected<TestCertificates, std::string> makeTestCertificates(const std::string& dir) {
  std::ofstream config(dir + "/openssl.cnf");
  config << kConfig;
  std::ofstream index(dir + "/ca-index.txt");
  if (!config.flush() || !index.flush()) return std::unexpected("cannot write into " + dir);
  for (const char* step : kSteps) {
    if (std::string err = runOpenSsl(dir, step); !err.empty()) return std::unexpected(err);
  }
  return TestCertificates{dir + "/ca.pem", dir + "/server.pem", dir + "/server-expired.pem",
                          dir + "/server.key"};
}

}  // namespace kivo::fakegitea
