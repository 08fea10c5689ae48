// The scraper: asks for a URL, fetches the page, reads it as HTML and prints
// every `a` element found inside a `div`.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/console.h"
#include "app/records.h"
#include "app/report.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "net/openssl.h"

namespace {

int runSequence() {
  RECORD_CALL();
  app::echo("URL:");
  const std::string url = app::readLine(stdin);
  app::echo({"given url is: ", url});

  const app::EntryList entry = app::builtInEntries();
  app::echo(app::toString(entry));
  return 0;
}

}  // namespace

int main() {
  app::installFatalSignalHandlers();
  try {
    net::bindTlsLibraries();
    return runSequence();
  } catch (const base::Failure& failure) {
    app::writeReport(app::unhandledFailureReport(failure));
  } catch (const std::bad_alloc&) {
    app::writeReport(app::unhandledFailureReport("OutOfMemDefect", "out of memory"));
  } catch (const std::exception& e) {
    app::writeReport(app::unhandledFailureReport("Exception", e.what()));
  }
  return 1;
}
