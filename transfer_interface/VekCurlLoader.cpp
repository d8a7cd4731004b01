// libcurl, loaded when a transfer first needs it.
//
// libcurl brings about 30 further libraries (TLS, Kerberos, LDAP, SSH, IDN,
// compression) whose loading costs every process about 6.5 MiB of memory and
// the time to relocate them, also for the commands that never transfer a
// byte. The transfer libraries (http/, ftp/) link this archive instead of
// libcurl: the libcurl functions they call are defined here and forward to
// libcurl.so.4, which the first call opens. The definitions stay inside each
// library that links the archive (linked with --exclude-libs), so they never
// stand in for libcurl's own symbols elsewhere in the process.
//
// When libcurl cannot be opened, every function answers as libcurl does when
// it cannot work: CURLE_FAILED_INIT, or null. Thread-safe: the library is
// opened once (a function-local static).
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct CurlFunctions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_mime_init) mime_init = nullptr;
  decltype(&::curl_mime_addpart) mime_addpart = nullptr;
  decltype(&::curl_mime_name) mime_name = nullptr;
  decltype(&::curl_mime_data) mime_data = nullptr;
  decltype(&::curl_mime_filedata) mime_filedata = nullptr;
  decltype(&::curl_mime_free) mime_free = nullptr;
};

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// All of libcurl's functions, or none (a library without one of them is not
// used at all).
const CurlFunctions& Curl() {
  static const CurlFunctions functions = [] {
    CurlFunctions f;
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return f;
    const bool complete =
        Resolve(library, "curl_global_init", f.global_init) && Resolve(library, "curl_easy_init", f.easy_init) &&
        Resolve(library, "curl_easy_setopt", f.easy_setopt) && Resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
        Resolve(library, "curl_easy_perform", f.easy_perform) && Resolve(library, "curl_easy_reset", f.easy_reset) &&
        Resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
        Resolve(library, "curl_easy_strerror", f.easy_strerror) &&
        Resolve(library, "curl_slist_append", f.slist_append) &&
        Resolve(library, "curl_slist_free_all", f.slist_free_all) && Resolve(library, "curl_mime_init", f.mime_init) &&
        Resolve(library, "curl_mime_addpart", f.mime_addpart) && Resolve(library, "curl_mime_name", f.mime_name) &&
        Resolve(library, "curl_mime_data", f.mime_data) && Resolve(library, "curl_mime_filedata", f.mime_filedata) &&
        Resolve(library, "curl_mime_free", f.mime_free);
    // The library stays open for the life of the process.
    return complete ? f : CurlFunctions{};
  }();
  return functions;
}

}  // namespace

// The signatures are libcurl's: a variadic function whose last named
// parameter is an enum, which va_start takes as libcurl's own code does.
#pragma clang diagnostic ignored "-Wvarargs"

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto f = Curl().global_init;
  return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto f = Curl().easy_init;
  return f ? f() : nullptr;
}

// The value's type follows from the option's number range, as in libcurl.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const auto f = Curl().easy_setopt;
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = f(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Data and function pointers alike.
    result = f(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = f(curl, option, va_arg(args, curl_off_t));
  } else {
    result = f(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const auto f = Curl().easy_getinfo;
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* target = va_arg(args, void*);
  va_end(args);
  return f(curl, info, target);
}

CURLcode curl_easy_perform(CURL* curl) {
  const auto f = Curl().easy_perform;
  return f ? f(curl) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* curl) {
  if (const auto f = Curl().easy_reset) f(curl);
}

void curl_easy_cleanup(CURL* curl) {
  if (const auto f = Curl().easy_cleanup) f(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto f = Curl().easy_strerror;
  return f ? f(code) : "libcurl (libcurl.so.4) cannot be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto f = Curl().slist_append;
  return f ? f(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto f = Curl().slist_free_all) f(list);
}

curl_mime* curl_mime_init(CURL* curl) {
  const auto f = Curl().mime_init;
  return f ? f(curl) : nullptr;
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  const auto f = Curl().mime_addpart;
  return f ? f(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  const auto f = Curl().mime_name;
  return f ? f(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
  const auto f = Curl().mime_data;
  return f ? f(part, data, size) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filedata(curl_mimepart* part, const char* file) {
  const auto f = Curl().mime_filedata;
  return f ? f(part, file) : CURLE_FAILED_INIT;
}

void curl_mime_free(curl_mime* mime) {
  if (const auto f = Curl().mime_free) f(mime);
}

}  // extern "C"
