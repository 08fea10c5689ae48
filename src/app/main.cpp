// The scraper. Without arguments it asks for a URL, fetches the page, reads
// it as HTML and prints every `a` element found inside a `div`; with
// arguments it is the command-line tool of cli.h.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/console.h"
#include "app/records.h"
#include "app/report.h"
#include "app/walk.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "dom/xmltree.h"
#include "html/htmlparser.h"
#include "http/httpclient.h"
#include "net/openssl.h"

namespace {

// Closes the client when a failure leaves the scope, before the failure is
// reported. A failure while closing must not hide the one that ended the
// fetch, so it is dropped here; the normal path closes explicitly and
// reports it.
class ClientCloser {
 public:
  explicit ClientCloser(http::HttpClientObj& client)
      : client_(client), failuresAtStart_(std::uncaught_exceptions()) {}
  ~ClientCloser() {
    if (std::uncaught_exceptions() <= failuresAtStart_) return;
    try {
      http::close(client_);
    } catch (...) {
    }
  }
  ClientCloser(const ClientCloser&) = delete;
  ClientCloser& operator=(const ClientCloser&) = delete;

 private:
  http::HttpClientObj& client_;
  int failuresAtStart_;
};

// Fetches the page, reads it and runs the walk. The text form, the records
// and the tree are released when this returns or fails.
void scrape(http::HttpClientObj& client, const std::string& url) {
  RECORD_CALL();
  // The body stays where it was received: the reader reads it in place, and
  // the tree's long texts stay in it.
  base::ByteBuffer html = http::getContent(client, url);
  const dom::XmlNode node = html::parseHtml(std::move(html));
  const app::EntryList entry = app::builtInEntries();
  const std::string recordsText = app::toString(entry);
  app::echo(recordsText);
  app::getEntryFromHtml(entry.name, node);
}

int runSequence() {
  RECORD_CALL();
  // The TLS context (and its CA search) is set up before the prompt, whatever
  // URL comes.
  const net::SslContext context = http::getDefaultSSL();
  const http::HttpHeaders headers = http::newHttpHeaders();
  const http::HttpClient client = http::newHttpClient(
      http::kDefaultUserAgent, http::kDefaultMaxRedirects, context, std::nullopt, -1, headers);

  app::echo("URL:");
  const std::string url = app::readLine(stdin);
  // Shown without its password; fetched as typed.
  app::echo({"given url is: ", http::redactPassword(url)});

  {
    const ClientCloser closer(*client);
    scrape(*client, url);
  }
  http::close(*client);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  app::installFatalSignalHandlers();
  try {
    if (argc > 1) return app::runCommandLine(argc, argv);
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
