// loadCurl: dlopen of libcurl's run-time name and dlsym of each entry point.
#include "gitea/curl_library.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/elf.hpp"
#include "base/file.hpp"
#include "base/sanitizers.hpp"
#include "base/text.hpp"

namespace kivo::gitea {

namespace {

// The name the dynamic linker knows libcurl by (its ABI has been version 4 since 2006).
constexpr const char* kLibraryName = "libcurl.so.4";

// True when the text names a library as the loader reads such a list: names between blanks
// and colons, and in the file, comments from "#" to the end of the line.
bool namesALibrary(std::string_view text, bool comments) {
  bool inComment = false;
  for (char c : text) {
    if (c == '\n') {
      inComment = false;
    } else if (comments && c == '#') {
      inComment = true;
    } else if (!inComment && c != ' ' && c != '\t' && c != ':') {
      return true;
    }
  }
  return false;
}

// A library preloaded into the process (LD_PRELOAD, /etc/ld.so.preload) is in the global scope
// precisely to stand in for the C library's functions: torsocks or proxychains replace
// connect() and the name lookups to route every connection, a test harness replaces what it
// watches. A file that cannot be read is taken to preload, the safe side.
[[maybe_unused]] bool preloadInEffect() {
  const char* env = std::getenv("LD_PRELOAD");
  if (env != nullptr && namesALibrary(env, false)) return true;
  Result<std::optional<std::string>> file = readFileIfExists("/etc/ld.so.preload");
  if (!file) return true;
  const std::optional<std::string>& text = *file;
  return text && namesALibrary(*text, true);
}

// Every symbol reference in libcurl and the thirty-odd libraries it pulls in (about 9,000 of
// them) is looked up first in the global scope (kivo, RE2, simdjson, utf8proc, libstdc++ and
// the C library) and only then among libcurl's own: a quarter more work for the dynamic linker
// than curl's whole start, and most of the instructions one request took beyond one curl.
// Binding them in their own scope first finds the same definitions: the C library is one of
// libcurl's own dependencies, kivo's executable keeps no copy of `environ` (base/process.cpp)
// and the C library keeps its copy of `__libc_single_threaded` in step; the other data the
// executable copies belongs to the C++ libraries, which these C libraries do not use. The
// sanitizers' runtimes interpose malloc and friends from the executable and refuse such a load, so
// their builds keep the plain order.
//
// With a library preloaded, libcurl's calls bound in their own scope first would reach the C
// library past it (connections meant for a proxy would go out directly): the plain order then.
int loadFlags() {
#ifdef KIVO_SANITIZED_RUNTIME
  return RTLD_LAZY | RTLD_LOCAL;
#else
  static const int flags =
      preloadInEffect() ? RTLD_LAZY | RTLD_LOCAL : RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
  return flags;
#endif
}

template <class F>
bool bindSymbol(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

// OpenSSL's functions, from the very libraries libcurl loaded, when its TLS is OpenSSL (its
// version text starts "OpenSSL/<major>"); left null otherwise, or when one is missing.
void bindOpenSSL(void* curlHandle, CurlLibrary::OpenSSL& out) {
  const curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
  std::string missing;
  if (!bindSymbol(curlHandle, "curl_version_info", versionInfo, missing)) return;
  const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
  std::string_view version = info && info->ssl_version ? info->ssl_version : "";
  if (!version.starts_with("OpenSSL/")) return;
  version.remove_prefix(std::string_view("OpenSSL/").size());
  // 3.x is libssl.so.3; 1.1.x is libssl.so.1.1.
  std::string soname = version.starts_with("1.1.")
                           ? "libssl.so.1.1"
                           : "libssl.so." + std::string(version.substr(0, version.find('.')));
  void* ssl = dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (ssl == nullptr) return;
  CurlLibrary::OpenSSL f{};
  bindSymbol(ssl, "SSL_CTX_get_cert_store", f.sslCtxGetCertStore, missing);
  bindSymbol(ssl, "X509_STORE_add_cert", f.x509StoreAddCert, missing);
  bindSymbol(ssl, "BIO_new_mem_buf", f.bioNewMemBuf, missing);
  bindSymbol(ssl, "BIO_free", f.bioFree, missing);
  bindSymbol(ssl, "PEM_read_bio_X509", f.pemReadBioX509, missing);
  bindSymbol(ssl, "X509_free", f.x509Free, missing);
  bindSymbol(ssl, "ERR_clear_error", f.errClearError, missing);
  if (missing.empty()) out = f;
}

// The first file named `soname` in the directories the dynamic linker searches without its
// cache: LD_LIBRARY_PATH's, then the system's (Debian's libcurl is in one of those). Empty when
// there is none.
std::string findLibrary(const char* soname) {
  void* self = dlopen(nullptr, RTLD_LAZY);
  Dl_serinfo size{};
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
  *info = size;
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) != 0 || dlinfo(self, RTLD_DI_SERINFO, info) != 0) {
    return {};
  }
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    std::string path = std::string(info->dls_serpath[i].dls_name) + "/" + soname;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

// Loads each library libcurl needs, in the order its file names them, before libcurl itself.
// Loaded through libcurl, each of their symbol references would be looked up among all thirty-
// odd libraries of libcurl's tree, the C library fifteenth; loaded first, each is bound within
// its own dependencies. The same libraries load, by the names libcurl gives; only the searches
// are shorter (a fifth of the instructions of a command that makes one request). A libcurl with
// a search path of its own might find its libraries elsewhere than kivo would, so it is left to
// load them itself. Whatever fails here is left to libcurl's own load to report.
void loadDependenciesOf(const char* soname) {
  std::string path = findLibrary(soname);
  if (path.empty()) return;
  elf::Dependencies deps = elf::readDependencies(path);
  if (deps.ownSearchPath) return;
  for (const std::string& name : deps.needed) {
    if (dlopen(name.c_str(), loadFlags()) == nullptr) (void)dlerror();
  }
}

// libcurl's allocations, through the C library's, noting a failure: libcurl gives its own
// limits and memory that ran out the same code.
std::atomic<bool> gAllocationFailed{false};

void* noted(void* p, bool wanted) {
  if (p == nullptr && wanted) gAllocationFailed.store(true, std::memory_order_relaxed);
  return p;
}
void* curlMalloc(size_t n) { return noted(std::malloc(n), n > 0); }
void curlFree(void* p) { std::free(p); }
void* curlRealloc(void* p, size_t n) { return noted(std::realloc(p, n), n > 0); }
char* curlStrdup(const char* s) { return static_cast<char*>(noted(::strdup(s), true)); }
void* curlCalloc(size_t count, size_t n) {
  return noted(std::calloc(count, n), count > 0 && n > 0);
}

Result<const CurlLibrary*> load() {
  loadDependenciesOf(kLibraryName);
  // Lazy binding, as at program start: only the functions called get resolved.
  void* handle = dlopen(kLibraryName, loadFlags());
  if (handle == nullptr) {
    const char* why = dlerror();
    return failPlain(std::string("cannot load libcurl: ") + (why ? why : kLibraryName));
  }
  static CurlLibrary lib;
  CURLcode (*globalInit)(long, curl_malloc_callback, curl_free_callback, curl_realloc_callback,
                         curl_strdup_callback, curl_calloc_callback) = nullptr;
  std::string missing;
  bindSymbol(handle, "curl_global_init_mem", globalInit, missing);
  bindSymbol(handle, "curl_easy_init", lib.easyInit, missing);
  bindSymbol(handle, "curl_easy_cleanup", lib.easyCleanup, missing);
  bindSymbol(handle, "curl_easy_reset", lib.easyReset, missing);
  bindSymbol(handle, "curl_easy_setopt", lib.easySetopt, missing);
  bindSymbol(handle, "curl_easy_getinfo", lib.easyGetinfo, missing);
  bindSymbol(handle, "curl_easy_strerror", lib.easyStrerror, missing);
  bindSymbol(handle, "curl_slist_append", lib.slistAppend, missing);
  bindSymbol(handle, "curl_slist_free_all", lib.slistFreeAll, missing);
  bindSymbol(handle, "curl_multi_init", lib.multiInit, missing);
  bindSymbol(handle, "curl_multi_cleanup", lib.multiCleanup, missing);
  bindSymbol(handle, "curl_multi_add_handle", lib.multiAddHandle, missing);
  bindSymbol(handle, "curl_multi_remove_handle", lib.multiRemoveHandle, missing);
  bindSymbol(handle, "curl_multi_perform", lib.multiPerform, missing);
  bindSymbol(handle, "curl_multi_poll", lib.multiPoll, missing);
  bindSymbol(handle, "curl_multi_info_read", lib.multiInfoRead, missing);
  bindSymbol(handle, "curl_multi_setopt", lib.multiSetopt, missing);
  bindSymbol(handle, "curl_multi_wakeup", lib.multiWakeup, missing);
  bindSymbol(handle, "curl_version_info", lib.versionInfo, missing);
  if (!missing.empty()) {
    return failPlain("cannot load libcurl: " + std::string(kLibraryName) + " has no " + missing);
  }
  bindOpenSSL(handle, lib.ssl);
  // The library stays loaded for the life of the process.
  if (CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup,
                               curlCalloc);
      rc != CURLE_OK) {
    return failPlain("cannot load libcurl: global initialisation failed (" + std::to_string(rc) +
                     ")");
  }
  return &lib;
}

// Bytes kept free behind a held body for the JSON parser (simdjson's padding is 64).
constexpr size_t kPadding = 64;

// The system's bundles and certificate directories, in the order Go looks at them on Linux.
constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr const char* kCertDirectories[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// The file's bytes; nullopt when it cannot be read (missing, a directory, no permission), which
// Go skips as well. A FIFO is read: SSL_CERT_FILE=<(…) is a shell's way to hand over a bundle.
std::optional<std::string> readFile(const std::string& path) {
  Result<std::optional<std::string>> read = readFileIfExists(path, SpecialFiles::Read);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The bytes of a PEM block's body: base64 and the blanks between its lines. A table, since a
// system's store is scanned byte by byte (some 660 KB when SSL_CERT_DIR names /etc/ssl/certs)
// before every command's first request.
constexpr auto kBase64Body = [] {
  std::array<bool, 256> t{};
  for (unsigned char c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (unsigned char c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("+/=\n\r \t")) t[c] = true;
  return t;
}();

// Appends the CERTIFICATE blocks of a PEM text, each on lines of its own; anything else in the
// text (other blocks, comments, bytes that are not PEM) stays out, as Go leaves it out.
void appendCertificates(std::string& bundle, std::string_view text) {
  static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view end = "-----END CERTIFICATE-----";
  for (size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at)) {
    size_t stop = text.find(end, at + begin.size());
    if (stop == std::string_view::npos) return;
    std::string_view block = text.substr(at, stop + end.size() - at);
    // A block whose body is not base64 (a nested BEGIN, a torn file) would make OpenSSL refuse
    // the whole bundle.
    std::string_view inner = block.substr(begin.size(), block.size() - begin.size() - end.size());
    bool clean =
        std::all_of(inner.begin(), inner.end(), [](unsigned char c) { return kBase64Body[c]; });
    if (clean) {
      bundle.append(block);
      bundle += '\n';
    }
    at = stop + end.size();
  }
}

// A directory's entries by name, leaving out links to a name in the same directory (the hashed
// names of c_rehash), which Go skips as copies.
std::vector<std::string> uniqueEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    char target[4096];
    // Only a link (or an entry of a type the file system does not tell) can be one.
    ssize_t n = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN
                    ? ::readlink(path.c_str(), target, sizeof target)
                    : -1;
    if (n >= 0 &&
        std::string_view(target, static_cast<size_t>(n)).find('/') == std::string_view::npos)
      continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int curlLoadFlags() { return loadFlags(); }

size_t writeBody(char* data, size_t size, size_t n, void* userp) {
  auto* s = static_cast<BodySink*>(userp);
  size_t len = size * n;
  long status = 0;
  s->lib.easyGetinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    s->errorStatus = true;
    size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, s->body->size());
    if (len > room) return 0;  // enough read: abort the transfer
    s->body->append(data, len);
    return len;
  }
  if (s->stream) {
    if (Status st = (*s->stream)(std::string_view(data, len)); !st) {
      s->streamFailed = st.error();
      return 0;
    }
    return len;
  }
  if (s->body->empty()) {
    // Room for the whole announced body and the JSON parser's padding at once, so that the
    // body is neither moved while it grows nor copied for decoding.
    curl_off_t announced = -1;
    s->lib.easyGetinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(kMaxAnswerBytes)) {
      s->tooLarge = true;
      return 0;
    }
    if (announced > 0) s->body->reserve(static_cast<size_t>(announced) + kPadding);
  }
  if (len > kMaxAnswerBytes - s->body->size()) {
    s->tooLarge = true;
    return 0;
  }
  // Doubling, but never past the bound (and the padding): a body near 64 MiB would otherwise
  // be copied into room for 128.
  size_t need = s->body->size() + len;
  if (need > s->body->capacity()) {
    s->body->reserve(std::min(std::max(need, 2 * s->body->capacity()), kMaxAnswerBytes + kPadding));
  }
  s->body->append(data, len);
  return len;
}

curl_socket_t openCloseOnExecSocket(void* errnoOut, curlsocktype /*purpose*/,
                                    curl_sockaddr* address) {
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) *static_cast<int*>(errnoOut) = errno;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      int fd = 0;
      std::string_view name = e->d_name;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (ec == std::errc() && end == name.data() + name.size() && fd != own) fds.push_back(fd);
    }
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
  }
  rlimit l{};
  int limit = ::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < 65536
                  ? static_cast<int>(l.rlim_cur)
                  : 65536;
  for (int fd = 0; fd < limit; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  return fds;
}

bool curlAllocationFailed() { return gAllocationFailed.load(std::memory_order_relaxed); }

bool followsRedirects(std::string_view method) { return method == "GET" || method == "HEAD"; }

std::optional<std::string> trustBundle(const std::function<const char*(const char*)>& getenv) {
  const char* file = getenv("SSL_CERT_FILE");
  const char* dir = getenv("SSL_CERT_DIR");
  bool fileSet = file && *file, dirSet = dir && *dir;
  if (!fileSet && !dirSet) return std::nullopt;
  std::string bundle;
  std::vector<std::string> files;
  if (fileSet) {
    files.emplace_back(file);
  } else {
    files.assign(std::begin(kBundleFiles), std::end(kBundleFiles));
  }
  for (const std::string& f : files) {
    if (auto text = readFile(f)) {
      appendCertificates(bundle, *text);
      break;
    }
  }
  std::vector<std::string> dirs;
  if (dirSet) {
    dirs = split(dir, ":");
  } else {
    dirs.assign(std::begin(kCertDirectories), std::end(kCertDirectories));
  }
  for (const std::string& d : dirs) {
    for (const std::string& name : uniqueEntries(d)) {
      if (auto text = readFile(d + "/" + name)) appendCertificates(bundle, *text);
    }
  }
  return bundle;
}

std::unique_ptr<Trust> Trust::fromEnvironment(
    const std::function<const char*(const char*)>& getenv) {
  const char* file = getenv("SSL_CERT_FILE");
  const char* dir = getenv("SSL_CERT_DIR");
  if (!(file && *file) && !(dir && *dir)) return nullptr;
  std::unique_ptr<Trust> t(new Trust);
  if (file) t->file_ = file;
  if (dir) t->dir_ = dir;
  return t;
}

Trust::~Trust() {
  if (certificates_.empty()) return;
  const CurlLibrary* lib = *loadCurl();  // certificates are parsed only once it is loaded
  for (void* x : certificates_) lib->ssl.x509Free(x);
}

const std::string& Trust::bundle() const {
  std::call_once(read_, [this] {
    bundle_ = trustBundle([this](const char* name) -> const char* {
                const std::optional<std::string>& v =
                    std::string_view(name) == "SSL_CERT_FILE" ? file_ : dir_;
                return v ? v->c_str() : nullptr;
              }).value_or("");
  });
  return bundle_;
}

CURLcode Trust::atHandshake(CURL* /*curl*/, void* sslContext, void* self) {
  const auto* t = static_cast<const Trust*>(self);
  const CurlLibrary::OpenSSL& ssl = (*loadCurl())->ssl;
  std::call_once(t->parsed_, [&] {
    // Block by block, so that one that does not parse costs only itself, as in Go.
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::string_view rest = t->bundle();
    for (size_t stop = rest.find(end); stop != std::string_view::npos; stop = rest.find(end)) {
      std::string_view block = rest.substr(0, stop + end.size());
      rest.remove_prefix(block.size());
      void* bio = ssl.bioNewMemBuf(block.data(), static_cast<int>(block.size()));
      if (bio == nullptr) continue;
      if (void* x = ssl.pemReadBioX509(bio, nullptr, nullptr, nullptr)) {
        t->certificates_.push_back(x);
      }
      ssl.bioFree(bio);
    }
  });
  void* store = ssl.sslCtxGetCertStore(sslContext);
  if (store != nullptr) {
    for (void* x : t->certificates_) ssl.x509StoreAddCert(store, x);
  }
  // What was refused on the way (a block that is no certificate, one already in the store)
  // must not pass for the handshake's own failure.
  ssl.errClearError();
  return CURLE_OK;
}

void Trust::apply(const CurlLibrary& lib, CURL* curl) const {
  // Only these certificates: libcurl's built-in file and directory stay out of it.
  lib.easySetopt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  lib.easySetopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  if (lib.hasOpenSsl()) {
    curl_ssl_ctx_callback hook = &Trust::atHandshake;
    if (lib.easySetopt(curl, CURLOPT_SSL_CTX_FUNCTION, hook) == CURLE_OK) {
      lib.easySetopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<Trust*>(this));
      return;
    }
  }
  const std::string& b = bundle();
  curl_blob blob{const_cast<char*>(b.data()), b.size(), CURL_BLOB_NOCOPY};
  lib.easySetopt(curl, CURLOPT_CAINFO_BLOB, &blob);
}

Result<const CurlLibrary*> loadCurl() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace kivo::gitea
