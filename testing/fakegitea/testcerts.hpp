// Certificates for serving the stand-in server over HTTPS in tests. They are made at test time
// with the openssl command-line tool into a directory the test owns, so no key material lives
// in the repository.
#pragma once

#include <expected>
#include <string>

namespace kivo::fakegitea {

struct TestCertificates {
  std::string caFile;           // the test authority's certificate: what a client should trust
  std::string certFile;         // server certificate for IP 127.0.0.1 and DNS localhost, valid
  std::string expiredCertFile;  // the same names, key and authority, expired since 2020
  std::string keyFile;          // the private key of both server certificates
};

// Writes a fresh authority and the server certificates into the existing directory `dir`.
// The error names the openssl command that failed, with its output.
std::expected<TestCertificates, std::string> makeTestCertificates(const std::string& dir);

}  // namespace kivo::fakegitea
