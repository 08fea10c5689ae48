/*
 * Opens libcrypto and libssl at run time, fills the shared table tls::api from the list in
 * openssl.h and wraps the calls that differ between library generations. Binding runs in a fixed
 * order: required entry points, then optional ones, then library initialisation, and only then is
 * it marked done. Required entries come from the start-up handles; the optional lookups keep
 * handles of their own and fall back to the running program. The control-call wrappers and
 * getPeerCertificate go through the table, so they need binding to have finished first.
 */
#include "net/openssl.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/callchain.h"
#include "base/failure.h"
#include "net/dynlib.h"

namespace net {

namespace tls {
Api api;
}  // namespace tls

namespace {

// Start-up handles, opened over the candidate names of each pattern.
void* cryptoHandle = nullptr;
void* sslHandle = nullptr;

// Handles opened by pattern on first need by the optional lookups; one that
// fails to open stays null and is tried again next time.
void* sslModule = nullptr;
void* utilModule = nullptr;
// The running program itself, the last place symNullable searches.
void* thisModule = nullptr;

// Optional entry points kept after their first lookup.
tls::SSL_in_init_fn sslInInitFn = nullptr;
// Set by initTlsLibrary together with sslInInitFn; at least one of the two must be present for
// sslInInit to answer.
tls::SSL_state_fn sslStateFn = nullptr;
tls::SSL_CTX_set_ciphersuites_fn setCipherSuitesFn = nullptr;

// Becomes true only after all binding steps succeed, so an exception part-way leaves it false and
// the next call repeats them.
bool bound = false;

// How a library or entry point that cannot be found is reported. At
// start-up the report goes straight to standard error and ends the process:
// nothing else of the program is running yet. A program that binds the
// library only when a TLS connection is first needed raises instead, so that
// only the connection that needed it fails.
enum class OnLoadFailure : bool { exitProcess, raise };
// Switched to raise by bindTlsLibrariesOrRaise and not switched back. It governs loadError and
// procAddrError alone; the other failures here throw in either mode.
OnLoadFailure onLoadFailure = OnLoadFailure::exitProcess;

[[noreturn]] void loadError(const char* pattern) {
  const std::string reason = lastLoaderMessage();
  if (onLoadFailure == OnLoadFailure::raise) {
    throw base::LibraryError(std::string("could not load: ") + pattern + " (loader said: " +
                             (reason.empty() ? "nothing" : reason) + ")");
  }
  std::fprintf(stderr, "could not load: %s\n", pattern);
  std::fprintf(stderr,
               "(loader said: %s; configure with -DSCRAPER_DEBUG_DLOPEN=ON to see every name "
               "tried)\n",
               reason.empty() ? "nothing" : reason.c_str());
  std::fflush(stderr);
  std::exit(1);
}

[[noreturn]] void procAddrError(const char* name) {
  if (onLoadFailure == OnLoadFailure::raise) {
    throw base::LibraryError(std::string("could not import: ") + name);
  }
  std::fprintf(stderr, "could not import: %s\n", name);
  std::fflush(stderr);
  std::exit(1);
}

// The first candidate that opens wins, so the order of names decides which generation is used.
// loadError does not return, hence no return after the loop.
void* openAtStartUp(const char* pattern) {
  for (const std::string& name : libCandidates(pattern)) {
    if (void* handle = loadLib(name)) return handle;
  }
  loadError(pattern);
}

// Opens each library at most once. A handle obtained before a raised failure is kept, and a later
// binding attempt reuses it.
void* startUpHandle(bool ssl) {
  if (ssl) {
    if (sslHandle == nullptr) sslHandle = openAtStartUp(kLibSslPattern);
    return sslHandle;
  }
  if (cryptoHandle == nullptr) cryptoHandle = openAtStartUp(kLibCryptoPattern);
  return cryptoHandle;
}

// The compiler cannot check the address against Fn: the caller must name the type whose signature
// matches the symbol looked up.
template <class Fn>
Fn cast(void* address) {
  return reinterpret_cast<Fn>(address);
}

[[noreturn]] void raiseInvalidLibrary(const char* name) {
  throw base::LibraryError(std::string("could not find symbol: ") + name);
}

// The two steps of bindTlsLibraries.
void bindRequiredEntryPoints() {
  RECORD_CALL();
  // Each library is opened when the first entry point from it is needed, so
  // the order of the list is also the order of opening: libcrypto, then
  // libssl.
#define NET_TLS_BIND_required(lib, name)                                          \
  {                                                                               \
    void* address = symAddr(startUpHandle(NET_TLS_IS_SSL_##lib), #name);          \
    if (address == nullptr) procAddrError(#name);                                 \
    tls::api.name = cast<tls::name##_fn>(address);                                \
  }
// Optional entries expand to nothing here, so a missing one cannot end start-up.
#define NET_TLS_BIND_optional(lib, name)
#define NET_TLS_IS_SSL_ssl true
#define NET_TLS_IS_SSL_crypto false
// Pasting the tag selects the macro: (required, ssl, SSL_new) becomes NET_TLS_BIND_required(ssl,
// SSL_new), which looks up "SSL_new" through startUpHandle(true) and stores it in
// tls::api.SSL_new.
#define NET_TLS_BIND(tag, lib, name, ret, params) NET_TLS_BIND_##tag(lib, name)
  NET_TLS_ENTRY_POINTS(NET_TLS_BIND)
#undef NET_TLS_BIND
#undef NET_TLS_IS_SSL_crypto
#undef NET_TLS_IS_SSL_ssl
#undef NET_TLS_BIND_optional
#undef NET_TLS_BIND_required
}

// The optional entry points the libraries have, looked up as the optional
// lookups below do.
void bindOptionalEntryPoints() {
  RECORD_CALL();
#define NET_TLS_BIND_optional(lib, name) \
  tls::api.name = cast<tls::name##_fn>(NET_TLS_LOOKUP_##lib(#name));
#define NET_TLS_BIND_required(lib, name)
#define NET_TLS_LOOKUP_ssl sslSymNullable
#define NET_TLS_LOOKUP_crypto utilSymNullable
#define NET_TLS_BIND(tag, lib, name, ret, params) NET_TLS_BIND_##tag(lib, name)
  // An absent entry stores null instead of failing, so users must test the pointer, as
  // getPeerCertificate does.
  NET_TLS_ENTRY_POINTS(NET_TLS_BIND)
#undef NET_TLS_BIND
#undef NET_TLS_LOOKUP_crypto
#undef NET_TLS_LOOKUP_ssl
#undef NET_TLS_BIND_required
#undef NET_TLS_BIND_optional
}

void initTlsLibrary() {
  RECORD_CALL();
  sslInInitFn = cast<tls::SSL_in_init_fn>(sslSymNullable("SSL_in_init"));
  sslStateFn = cast<tls::SSL_state_fn>(sslSymNullable("SSL_state"));

  int initResult = 0;
  // Newer libraries initialise through OPENSSL_init_ssl, older ones through SSL_library_init.
  // Having neither raises LibraryError; both report success as 1.
  if (auto initSsl = cast<tls::OPENSSL_init_ssl_fn>(sslSymNullable("OPENSSL_init_ssl"))) {
    initResult = initSsl(0, nullptr);
  } else {
    initResult = cast<tls::SSL_library_init_fn>(sslSymThrows("SSL_library_init"))();
  }
  if (initResult != 1) {
    throw base::AssertionDefect("openssl.cpp `initResult == 1` the TLS library failed to initialise");
  }

  // These calls are skipped where absent. On older libraries they register the error texts,
  // without which ERR_error_string gives only numeric codes.
  if (auto f = cast<tls::SSL_load_error_strings_fn>(sslSymNullable("SSL_load_error_strings"))) f();
  if (auto f = cast<tls::ERR_load_BIO_strings_fn>(utilSymNullable("ERR_load_BIO_strings"))) f();
  if (auto f = cast<tls::OPENSSL_add_all_algorithms_conf_fn>(
          sslSymNullable("OPENSSL_add_all_algorithms_conf"))) {
    f();
  }
}

}  // namespace

void bindTlsLibraries() {
  RECORD_CALL();
  if (bound) return;
  bindRequiredEntryPoints();
  bindOptionalEntryPoints();
  initTlsLibrary();
  bound = true;
}

void bindTlsLibrariesOrRaise() {
  RECORD_CALL();
  if (bound) return;
  // Must precede the binding call, which would otherwise exit the process on a missing library.
  onLoadFailure = OnLoadFailure::raise;
  bindTlsLibraries();
}

// Search order is name then alternative in the handle, then name then alternative in the running
// program. A library's alternative therefore beats the program's own copy of the primary name. A
// null handle goes straight to the program.
void* symNullable(void* handle, const char* name, const char* alternative) {
  void* address = nullptr;
  if (handle != nullptr) {
    address = symAddr(handle, name);
    if (address == nullptr && alternative != nullptr) address = symAddr(handle, alternative);
  }
  if (address == nullptr) {
    if (thisModule == nullptr) thisModule = loadLibSelf();
    if (thisModule == nullptr) return nullptr;
    address = symAddr(thisModule, name);
    if (address == nullptr && alternative != nullptr) address = symAddr(thisModule, alternative);
  }
  return address;
}

// Null means only that the symbol is absent; a libssl that cannot be opened raises LibraryError,
// and the next call tries again.
void* sslSymNullable(const char* name, const char* alternative) {
  if (sslModule == nullptr) {
    try {
      sslModule = loadLibPattern(kLibSslPattern);
    } catch (const base::Failure&) {
      throw base::LibraryError(std::string("Could not load SSL using ") + kLibSslPattern);
    }
  }
  return symNullable(sslModule, name, alternative);
}

// Unlike sslSymNullable, lets a failure from loadLibPattern through unchanged.
void* utilSymNullable(const char* name, const char* alternative) {
  if (utilModule == nullptr) utilModule = loadLibPattern(kLibCryptoPattern);
  return symNullable(utilModule, name, alternative);
}

void* sslSymThrows(const char* name) {
  void* address = sslSymNullable(name);
  if (address == nullptr) raiseInvalidLibrary(name);
  return address;
}

// Both names share one signature, so one pointer type serves. A result of 0 counts as old in the
// version rules below: no TLS 1.3 suites, and automatic ECDH requested.
unsigned long getOpenSSLVersion() {
  auto version = cast<tls::OpenSSL_version_num_fn>(utilSymNullable("OpenSSL_version_num", "SSLeay"));
  return version != nullptr ? version() : 0;
}

const SSL_METHOD* loadTlsMethod() {
  RECORD_CALL();
  auto method = cast<tls::TLS_method_fn>(sslSymNullable("TLS_method", "SSLv23_method"));
  if (method == nullptr) throw base::LibraryError("Could not load TLS_method nor SSLv23_method");
  return method();
}

int setCipherSuites(SSL_CTX* ctx, const char* suites) {
  if (setCipherSuitesFn == nullptr) {
    setCipherSuitesFn =
        cast<tls::SSL_CTX_set_ciphersuites_fn>(sslSymThrows("SSL_CTX_set_ciphersuites"));
  }
  return setCipherSuitesFn(ctx, suites);
}

// With only SSL_state available, a state of 0x1180 masks to 0x1000 (still in the handshake) and
// 0x0003 to 0 (completed).
int sslInInit(const SSL* ssl) {
  // Masks the handshake bits of the old state word.
  constexpr int kStateInInit = 0x1000 | 0x2000;
  if (sslInInitFn != nullptr) return sslInInitFn(ssl);
  if (sslStateFn != nullptr) return sslStateFn(ssl) & kStateInInit;
  raiseInvalidLibrary("SSL_in_init");
}

// OpenSSL 3 exports the accessor under the get1 name. Both add a reference, so the caller's duty
// to free is the same whichever is used.
X509* getPeerCertificate(const SSL* ssl) {
  auto accessor = tls::api.SSL_get_peer_certificate != nullptr
                      ? tls::api.SSL_get_peer_certificate
                      : tls::api.SSL_get1_peer_certificate;
  if (accessor == nullptr) {
    throw base::LibraryError(
        "Could not load SSL_get_peer_certificate or SSL_get1_peer_certificate");
  }
  return accessor(ssl);
}

// 1.1.0 releases such as 0x1010000F stay below the bound; 1.1.1 (0x1010100F) and 3.0 (0x30000000)
// pass.
bool wantsCipherSuites(unsigned long version) {
  return version > 0x10100FFFUL && version != 0x20000000UL;
}

// 1.0.2 (0x1000200F) gives true and 1.1.0 (0x1010000F) false; the fixed 0x20000000 gives true
// although it exceeds the bound.
bool wantsEcdhAuto(unsigned long version) {
  return !(version > 0x100FFFFFUL && version != 0x20000000UL);
}

// OpenSSL offers this operation as a header macro over SSL_CTX_ctrl, leaving no symbol to look up,
// so the command number is passed directly. The bits in `mode` are added to those already set.
long setContextMode(SSL_CTX* ctx, long mode) {
  constexpr int kCtrlMode = 33;
  return tls::api.SSL_CTX_ctrl(ctx, kCtrlMode, mode, nullptr);
}

long setReadAhead(SSL_CTX* ctx) {
  constexpr int kCtrlSetReadAhead = 41;
  return tls::api.SSL_CTX_ctrl(ctx, kCtrlSetReadAhead, 1, nullptr);
}

long setEcdhAuto(SSL_CTX* ctx) {
  constexpr int kCtrlSetEcdhAuto = 94;
  return tls::api.SSL_CTX_ctrl(ctx, kCtrlSetEcdhAuto, 1, nullptr);
}

// Must run before the handshake, because the name travels in the client's first message. The cast
// only satisfies the untyped control parameter; the library does not modify the string.
long setTlsExtHostName(SSL* ssl, const char* hostname) {
  constexpr int kCtrlSetTlsExtHostName = 55;
  constexpr long kNameTypeHostName = 0;
  return tls::api.SSL_ctrl(ssl, kCtrlSetTlsExtHostName, kNameTypeHostName,
                           const_cast<char*>(hostname));
}

}  // namespace net
