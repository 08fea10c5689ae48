/* The least a TLS client must do before its first prompt: open the TLS
 * library at run time, create a client context and load the CA bundle.
 * The start-up baseline for the scraper. Exit status 0 when all worked. */
#include <dlfcn.h>
#include <stdio.h>

typedef void* (*method_fn)(void);
typedef void* (*ctx_new_fn)(void*);
typedef int (*load_fn)(void*, const char*, const char*);
typedef int (*init_fn)(unsigned long long, const void*);

int main(void) {
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_GLOBAL);
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_GLOBAL);
  if (!crypto || !ssl) return 1;
  init_fn init;
  method_fn method;
  ctx_new_fn ctxNew;
  load_fn load;
  /* The POSIX way to turn a symbol address into a function pointer. */
  *(void**)&init = dlsym(ssl, "OPENSSL_init_ssl");
  *(void**)&method = dlsym(ssl, "TLS_method");
  *(void**)&ctxNew = dlsym(ssl, "SSL_CTX_new");
  *(void**)&load = dlsym(ssl, "SSL_CTX_load_verify_locations");
  if (!init || !method || !ctxNew || !load) return 1;
  init(0, NULL);
  void* ctx = ctxNew(method());
  if (!ctx) return 1;
  if (load(ctx, "/etc/ssl/certs/ca-certificates.crt", NULL) != 1) return 1;
  fputs("URL:\n", stdout);
  return 0;
}
