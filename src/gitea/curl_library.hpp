// libcurl, loaded when the first request is about to be made rather than when the program
// starts: mapping libcurl and the thirty-odd libraries it pulls in (TLS, Kerberos, LDAP, …)
// and running their initialisers costs several milliseconds, which a command that ends before
// its first request (help, version, a usage error, a write refused for want of --yes) should
// not pay. Only the client uses it. Depends on base only.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kivo::gitea {

// The libcurl entry points the client calls.
struct CurlLibrary {
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  void (*easyReset)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  CURLM* (*multiInit)();
  CURLMcode (*multiCleanup)(CURLM*);
  CURLMcode (*multiAddHandle)(CURLM*, CURL*);
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
  CURLMcode (*multiPerform)(CURLM*, int*);
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned, int, int*);
  CURLMsg* (*multiInfoRead)(CURLM*, int*);
  CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multiWakeup)(CURLM*);
  const curl_version_info_data* (*versionInfo)(CURLversion);
  // OpenSSL's functions for handing certificates to a connection at its handshake; all null
  // unless libcurl's TLS is OpenSSL (they are found among the libraries libcurl loaded).
  struct OpenSSL {
    void* (*sslCtxGetCertStore)(const void*);
    int (*x509StoreAddCert)(void*, void*);
    void* (*bioNewMemBuf)(const void*, int);
    int (*bioFree)(void*);
    void* (*pemReadBioX509)(void*, void**, void*, void*);
    void (*x509Free)(void*);
    void (*errClearError)();
  } ssl{};
  bool hasOpenSsl() const { return ssl.errClearError != nullptr; }
};

// The dlopen flags libcurl is loaded with.
int curlLoadFlags();

// What libcurl hands over of an answer's body goes to a BodySink (CURLOPT_WRITEFUNCTION
// writeBody, CURLOPT_WRITEDATA the sink): a successful answer is held in `body`, or handed on
// piece by piece to `stream`; an error answer is read no further than ErrorBodyLimit.
inline constexpr size_t kErrorBodyLimit = 4096;
// A successful answer held in memory is at most this long; a longer one stops the transfer, so
// a server that sends without end cannot exhaust memory.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;
// The message of an answer over MaxAnswerBytes.
inline constexpr std::string_view kAnswerTooLarge = "response body larger than 64 MiB";

struct BodySink {
  const CurlLibrary& lib;
  CURL* curl;
  std::string* body = nullptr;  // where a held answer goes
  // When set, a successful answer's pieces go here instead, however long it is; its error stops
  // the transfer and is kept in streamFailed.
  const std::function<Status(std::string_view)>* stream = nullptr;
  bool errorStatus = false;  // the answer's status is outside 200–299
  bool tooLarge = false;     // the held answer passed MaxAnswerBytes; the transfer stopped
  std::optional<Error> streamFailed;
};
size_t writeBody(char* data, size_t size, size_t n, void* userp);

// CURLOPT_OPENSOCKETFUNCTION: the socket of a new connection, opened close-on-exec so that no
// program kivo starts (git, its hooks) inherits it. When the system refuses one, its errno is
// kept in the int CURLOPT_OPENSOCKETDATA points to: libcurl itself only says that it could not
// connect, as if the server had refused.
curl_socket_t openCloseOnExecSocket(void* errnoOut, curlsocktype purpose, curl_sockaddr* address);

// The descriptors open in this process now, in increasing order: those /proc/self/fd lists, or
// without it those below the limit of open files that are valid.
std::vector<int> openDescriptors();

// True once an allocation of libcurl's has failed in this process. libcurl also reports its
// own limits as "out of memory" (a response header line of 100 KiB or more), which this tells
// apart from memory that ran out.
bool curlAllocationFailed();

// Only GET and HEAD follow redirects. libcurl would send a PATCH, PUT or DELETE again to
// whatever address the answer names, token and body included, and turn a POST into a GET whose
// answer then passes for the created record; any other method's 3xx answer is its result.
bool followsRedirects(std::string_view method);

// The trusted certificates by Go's rules on Linux, when SSL_CERT_FILE or SSL_CERT_DIR is set
// (getenv reads them): the first bundle of SSL_CERT_FILE, or else of the system's bundle files,
// that can be read (one that does not exist is skipped), and every file of each directory of
// SSL_CERT_DIR (":"-separated; else the system's certificate directories) but links to a name
// in the same directory. Gives the PEM certificates found, joined; nullopt when neither
// variable is set, and libcurl's own defaults (the system's store) then apply.
std::optional<std::string> trustBundle(const std::function<const char*(const char*)>& getenv);

// The certificates a client trusts when SSL_CERT_FILE or SSL_CERT_DIR is set, read when a TLS
// connection first needs them, as Go reads them: a command that speaks plain HTTP never reads
// them (a GET may still be redirected to https, so every transfer is set up for them), and the
// connections share one parsed copy. Reading them takes a few milliseconds (the system's store
// is hundreds of files), and handing libcurl the bundle itself would have it copy the whole
// bundle for every connection and compare it for every request.
class Trust {
 public:
  // None when neither variable is set (getenv reads them now): libcurl's defaults apply.
  static std::unique_ptr<Trust> fromEnvironment(
      const std::function<const char*(const char*)>& getenv);
  ~Trust();
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;

  // Makes the transfer trust exactly these certificates. Through OpenSSL's store at the
  // handshake when libcurl's TLS is OpenSSL; else the bundle, read now, as libcurl's blob.
  void apply(const CurlLibrary& lib, CURL* curl) const;

 private:
  Trust() = default;
  const std::string& bundle() const;
  static CURLcode atHandshake(CURL* curl, void* sslContext, void* self);

  std::optional<std::string> file_, dir_;  // the variables as the client found them
  mutable std::once_flag read_, parsed_;
  mutable std::string bundle_;
  mutable std::vector<void*> certificates_;  // OpenSSL's X509, each parsed once
};

// Loads libcurl and runs its global initialisation, once per process (thread-safe); every
// later call gives the same library, or the same failure: "cannot load libcurl: <reason>".
Result<const CurlLibrary*> loadCurl();

}  // namespace kivo::gitea
