// Stand-ins for libssl in start-up tests, bind-mounted over the real one.
// Built twice: without TLS_STUB_BIND_ALL it exports none of the library's
// entry points; with it, every entry point the binding requires exists (and
// does nothing) while the initialisation entry points are missing, so
// binding succeeds and initialisation fails.
#include "net/openssl.h"

extern "C" int scraperStubMarker() { return 1; }

#ifdef TLS_STUB_BIND_ALL
#define STUB_required(name) \
  extern "C" void name() {}
#define STUB_optional(name)
#define STUB(tag, lib, name, ret, params) STUB_##tag(name)
NET_TLS_ENTRY_POINTS(STUB)
#endif
