// The TLS library, bound at run time. The program is not linked against
// libssl or libcrypto: start-up opens both by file name, binds the entry
// points it needs and initialises the library. Entry points that differ
// between library generations are looked up on first use, each with a
// fallback name, so one build runs against several generations.
//
// Every entry point is listed once in NET_TLS_ENTRY_POINTS with its
// signature and a tag:
//   required  bound at start-up, in list order; a missing one ends the process
//   optional  looked up when needed; absence has a defined fallback
// The list yields the pointer types, the table of required pointers and the
// start-up lookup loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

// Opaque library types: only ever handled through pointers.
struct SSL;
struct SSL_CTX;
struct SSL_METHOD;
struct X509;
struct X509_STORE_CTX;
struct OPENSSL_INIT_SETTINGS;

using SslVerifyCallback = int (*)(int preverifyOk, X509_STORE_CTX* store);

// X(tag, library, name, return type, parameter list)
// `library` is the handle a required entry point is looked up in; the X509_
// entry points live in libcrypto but are found through libssl's dependencies.
#define NET_TLS_ENTRY_POINTS(X)                                                              \
  X(required, crypto, ERR_peek_last_error, unsigned long, (void))                           \
  X(required, crypto, ERR_error_string, char*, (unsigned long e, char* buf))                \
  X(required, ssl, SSL_CTX_new, SSL_CTX*, (const SSL_METHOD* method))                       \
  X(required, ssl, SSL_CTX_set_cipher_list, int, (SSL_CTX * ctx, const char* list))         \
  X(required, ssl, SSL_CTX_ctrl, long, (SSL_CTX * ctx, int cmd, long larg, void* parg))     \
  X(required, ssl, SSL_CTX_set_verify, void,                                                \
    (SSL_CTX * ctx, int mode, SslVerifyCallback callback))                                  \
  X(required, ssl, SSL_CTX_use_certificate_chain_file, int, (SSL_CTX * ctx, const char* f)) \
  X(required, ssl, SSL_CTX_use_PrivateKey_file, int,                                        \
    (SSL_CTX * ctx, const char* f, int type))                                               \
  X(required, ssl, SSL_CTX_check_private_key, int, (const SSL_CTX* ctx))                    \
  X(required, ssl, SSL_CTX_load_verify_locations, int,                                      \
    (SSL_CTX * ctx, const char* file, const char* dir))                                     \
  X(required, crypto, ERR_clear_error, void, (void))                                        \
  X(required, ssl, SSL_shutdown, int, (SSL * ssl))                                          \
  X(required, ssl, SSL_get_error, int, (const SSL* ssl, int ret))                           \
  X(required, ssl, SSL_free, void, (SSL * ssl))                                             \
  X(required, ssl, SSL_new, SSL*, (SSL_CTX * ctx))                                          \
  X(required, ssl, SSL_set_fd, int, (SSL * ssl, int fd))                                    \
  X(required, ssl, SSL_ctrl, long, (SSL * ssl, int cmd, long larg, void* parg))             \
  X(required, ssl, SSL_connect, int, (SSL * ssl))                                           \
  X(required, ssl, X509_check_host, int,                                                    \
    (X509 * cert, const char* name, size_t len, unsigned int flags, char** peer))           \
  X(required, ssl, X509_check_ip_asc, int, (X509 * cert, const char* ip, unsigned int flags)) \
  X(required, ssl, X509_free, void, (X509 * cert))                                          \
  X(required, ssl, SSL_accept, int, (SSL * ssl))                                            \
  X(required, ssl, SSL_write, int, (SSL * ssl, const void* buf, int num))                   \
  X(required, ssl, SSL_pending, int, (const SSL* ssl))                                      \
  X(required, ssl, SSL_read, int, (SSL * ssl, void* buf, int num))                          \
  X(optional, ssl, SSL_in_init, int, (const SSL* ssl))                                      \
  X(optional, ssl, SSL_state, int, (const SSL* ssl))                                        \
  X(optional, ssl, SSL_CTX_set_ciphersuites, int, (SSL_CTX * ctx, const char* suites))      \
  X(optional, ssl, OPENSSL_init_ssl, int, (uint64_t opts, const OPENSSL_INIT_SETTINGS* s))  \
  X(optional, ssl, SSL_library_init, int, (void))                                           \
  X(optional, ssl, SSL_load_error_strings, void, (void))                                    \
  X(optional, crypto, ERR_load_BIO_strings, void, (void))                                   \
  X(optional, ssl, OPENSSL_add_all_algorithms_conf, void, (void))                           \
  X(optional, ssl, TLS_method, const SSL_METHOD*, (void))                                   \
  X(optional, ssl, SSLv23_method, const SSL_METHOD*, (void))                                \
  X(optional, crypto, OpenSSL_version_num, unsigned long, (void))                           \
  X(optional, crypto, SSLeay, unsigned long, (void))                                        \
  X(optional, ssl, SSL_get_peer_certificate, X509*, (const SSL* ssl))                       \
  X(optional, ssl, SSL_get1_peer_certificate, X509*, (const SSL* ssl))                      \
  X(optional, ssl, SSL_CTX_free, void, (SSL_CTX * ctx))                                     \
  X(optional, ssl, SSL_has_pending, int, (const SSL* ssl))                                  \
  X(optional, ssl, SSL_CTX_set_default_read_buffer_len, void, (SSL_CTX * ctx, size_t len))

// One pointer type per entry point: net::tls::SSL_new_fn and so on.
namespace tls {
#define NET_TLS_DECLARE_TYPE(tag, lib, name, ret, params) using name##_fn = ret(*) params;
NET_TLS_ENTRY_POINTS(NET_TLS_DECLARE_TYPE)
#undef NET_TLS_DECLARE_TYPE

// The entry points, filled by bindTlsLibraries: every required one, and
// each optional one the library has (null otherwise). Call as
// net::tls::api.SSL_new(ctx). Tests may replace entries to reach the
// library's rarer answers.
struct Api {
#define NET_TLS_DECLARE_FIELD_required(name) name##_fn name = nullptr;
#define NET_TLS_DECLARE_FIELD_optional(name) name##_fn name = nullptr;
#define NET_TLS_DECLARE_FIELD(tag, lib, name, ret, params) NET_TLS_DECLARE_FIELD_##tag(name)
  NET_TLS_ENTRY_POINTS(NET_TLS_DECLARE_FIELD)
#undef NET_TLS_DECLARE_FIELD
#undef NET_TLS_DECLARE_FIELD_optional
#undef NET_TLS_DECLARE_FIELD_required
};
extern Api api;
}  // namespace tls

// The library file-name patterns: a prefix, one group of alternatives, and
// an empty suffix.
inline constexpr const char* kLibCryptoPattern =
    "libcrypto.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|"
    ".38|.10|)";
inline constexpr const char* kLibSslPattern =
    "libssl.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|"
    ".38|.10|)";

// Start-up: opens libcrypto and libssl, binds the required entry points in
// list order and initialises the library. A library that opens under none of
// its names, or a missing required entry point, is reported on standard
// error ("could not load: " + pattern / "could not import: " + name) and ends
// the process with status 1. Runs once; later calls do nothing.
void bindTlsLibraries();
// The same for a program that binds the library only when a TLS connection
// is first needed: a library or entry point that cannot be found raises
// LibraryError with the same text ("could not load: " + pattern + the
// loader's reason, "could not import: " + name) instead of ending the
// process, and a later call tries again. Does nothing once bound.
void bindTlsLibrariesOrRaise();

// Optional lookups: in the given handle (name, then the alternative), else in
// the running program itself. Null when absent. `alternative` may be null.
void* symNullable(void* handle, const char* name, const char* alternative = nullptr);
// The same in libssl / libcrypto, each opened by pattern on first need.
void* sslSymNullable(const char* name, const char* alternative = nullptr);
void* utilSymNullable(const char* name, const char* alternative = nullptr);
// sslSymNullable that raises LibraryError "could not find symbol: " + name.
void* sslSymThrows(const char* name);

// Version-dependent operations.
// OpenSSL_version_num, else SSLeay; 0 when the library reports no version.
unsigned long getOpenSSLVersion();
// TLS_method, else SSLv23_method; LibraryError when neither exists.
const SSL_METHOD* loadTlsMethod();
// SSL_CTX_set_ciphersuites, looked up on first use.
int setCipherSuites(SSL_CTX* ctx, const char* suites);
// Non-zero while the handshake has not completed.
int sslInInit(const SSL* ssl);
// The peer certificate as a counted reference (free with X509_free), or null.
X509* getPeerCertificate(const SSL* ssl);

// The version rules of context set-up: TLS 1.3 suites are set from 1.1.1
// on, and automatic ECDH curve selection has to be asked for before 1.1.0.
// 0x20000000 is a library that reports a fixed version and gets neither
// treatment of a modern one.
bool wantsCipherSuites(unsigned long version);
bool wantsEcdhAuto(unsigned long version);

// The control calls.
inline constexpr long kSslModeAutoRetry = 4;
long setContextMode(SSL_CTX* ctx, long mode);
long setReadAhead(SSL_CTX* ctx);
long setEcdhAuto(SSL_CTX* ctx);
long setTlsExtHostName(SSL* ssl, const char* hostname);

}  // namespace net
