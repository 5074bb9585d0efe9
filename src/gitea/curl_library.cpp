// LoadCurl: dlopen of libcurl's run-time name and dlsym of each entry point.
#include "gitea/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace kivo::gitea {

namespace {

// The name the dynamic linker knows libcurl by (its ABI has been version 4 since 2006).
constexpr const char* kLibraryName = "libcurl.so.4";

template <class F>
bool bindSymbol(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

Result<const CurlLibrary*> load() {
  // Lazy binding, as at program start: only the functions called get resolved.
  void* handle = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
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
  bindSymbol(handle, "curl_multi_setopt", lib.multi_setopt, missing);
  bindSymbol(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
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

Result<const CurlLibrary*> LoadCurl() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace kivo::gitea
