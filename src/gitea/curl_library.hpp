// libcurl, loaded when the first request is about to be made rather than when the program
// starts: mapping libcurl and the thirty-odd libraries it pulls in (TLS, Kerberos, LDAP, …)
// and running their initialisers costs several milliseconds, which a command that ends before
// its first request (help, version, a usage error, a write refused for want of --yes) should
// not pay. Only the client uses it. Depends on base only.
#pragma once

#include <curl/curl.h>

#include "base/error.hpp"

namespace kivo::gitea {

// The libcurl entry points the client calls.
struct CurlLibrary {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
};

// The dlopen flags libcurl is loaded with.
int CurlLoadFlags();

// Loads libcurl and runs its global initialisation, once per process (thread-safe); every
// later call gives the same library, or the same failure: "cannot load libcurl: <reason>".
Result<const CurlLibrary*> LoadCurl();

}  // namespace kivo::gitea
