// LoadCurl: dlopen of libcurl's run-time name and dlsym of each entry point.
#include "gitea/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace kivo::gitea {

namespace {

// The name the dynamic linker knows libcurl by (its ABI has been version 4 since 2006).
constexpr const char* kLibraryName = "libcurl.so.4";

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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIVO_SANITIZED_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KIVO_SANITIZED_RUNTIME 1
#endif
#endif
#ifdef KIVO_SANITIZED_RUNTIME
constexpr int kLoadFlags = RTLD_LAZY | RTLD_LOCAL;
#else
constexpr int kLoadFlags = RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

template <class F>
bool bindSymbol(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

Result<const CurlLibrary*> load() {
  // Lazy binding, as at program start: only the functions called get resolved.
  void* handle = dlopen(kLibraryName, kLoadFlags);
  if (handle == nullptr) {
    const char* why = dlerror();
    return FailPlain(std::string("cannot load libcurl: ") + (why ? why : kLibraryName));
  }
  static CurlLibrary lib;
  CURLcode (*globalInit)(long) = nullptr;
  std::string missing;
  bindSymbol(handle, "curl_global_init", globalInit, missing);
  bindSymbol(handle, "curl_easy_init", lib.easy_init, missing);
  bindSymbol(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bindSymbol(handle, "curl_easy_reset", lib.easy_reset, missing);
  bindSymbol(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bindSymbol(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bindSymbol(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  bindSymbol(handle, "curl_slist_append", lib.slist_append, missing);
  bindSymbol(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  bindSymbol(handle, "curl_multi_init", lib.multi_init, missing);
  bindSymbol(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  bindSymbol(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  bindSymbol(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  bindSymbol(handle, "curl_multi_perform", lib.multi_perform, missing);
  bindSymbol(handle, "curl_multi_poll", lib.multi_poll, missing);
  bindSymbol(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  if (!missing.empty()) {
    return FailPlain("cannot load libcurl: " + std::string(kLibraryName) + " has no " + missing);
  }
  // The library stays loaded for the life of the process.
  if (CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return FailPlain("cannot load libcurl: global initialisation failed (" + std::to_string(rc) +
                     ")");
  }
  return &lib;
}

}  // namespace

int CurlLoadFlags() { return kLoadFlags; }

Result<const CurlLibrary*> LoadCurl() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace kivo::gitea
