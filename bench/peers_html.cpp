// The HTML readers (the lenient one and the one that reads as browsers do)
// against libxml2's HTML parser, gumbo and, when built with it, lexbor, on
// the same bytes. The second is measured four ways: readHtml on the bytes,
// and readHtmlPage as the command line calls it, each with and without the
// tokenizer's own thread (taken for pages from html5::kPipelineFrom on).
//
//   peers_html [--rounds N] [--cold] FILE...
//                                       every file is one document; the set
//                                       is read once per round by each reader
//                                       (with --cold, without the pass that
//                                       warms the process up first)
//   peers_html --check FILE...          reads each file with this program's
//                                       reader only, in a child process, and
//                                       prints the files that end the run
//                                       (the call-depth stop), one a line
//
// For each round the three readers take turns in a rotating order. Each turn
// runs in a child process of its own that reads the set once to warm up and
// then once timed, so that no reader inherits another's heap: after a reader
// frees millions of small blocks, the general allocator sorts them on its
// next large request, and that cost would land on whichever reader came next.
// With --cold the timed pass is the first one, as in a program that reads one
// page and ends: fresh memory and its page faults are then part of the time.
// Prints one line per reader: "<name> <median MB/s> <min> <max>", then the
// ratios of the medians. Each reader builds its whole tree and releases it.
#include <gumbo.h>
#include <libxml/HTMLparser.h>
#ifdef SCRAPER_BENCH_LEXBOR
#include <lexbor/html/html.h>
#endif
#include <libxml/parser.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytebuffer.h"
#include "html/htmlparser.h"
#include "html5/reader.h"

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void readOurs(const std::string& doc) {
  dom::XmlNode root = html::parseHtml(std::string_view(doc));
  if (!root) std::abort();
}

void readHtml5(const std::string& doc) {
  html5::Document document = html5::readHtml(std::string_view(doc));
  if (!document.root) std::abort();
}

// The same with the tokenizer in its own thread for pages large enough.
void readHtml5Thread(const std::string& doc) {
  html5::Document document =
      html5::readHtml(std::string_view(doc), html5::TokenizerThread::forLargePages);
  if (!document.root) std::abort();
}

// As the command line reads a page: its encoding sniffed, its texts left in
// its bytes (a copy of the document, as a file's bytes would be).
void readHtml5Page(const std::string& doc) {
  html5::Document document = html5::readHtmlPage(base::ByteBuffer(doc), "", "");
  if (!document.root) std::abort();
}

void readHtml5PageThread(const std::string& doc) {
  html5::Document document =
      html5::readHtmlPage(base::ByteBuffer(doc), "", "", html5::TokenizerThread::forLargePages);
  if (!document.root) std::abort();
}

void readLibxml2(const std::string& doc) {
  htmlDocPtr tree = htmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                   HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                       HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                       XML_PARSE_HUGE);
  if (tree) xmlFreeDoc(tree);
}

void readGumbo(const std::string& doc) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, doc.data(), doc.size());
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

#ifdef SCRAPER_BENCH_LEXBOR
void readLexbor(const std::string& doc) {
  lxb_html_document_t* document = lxb_html_document_create();
  if (document == nullptr ||
      lxb_html_document_parse(document, reinterpret_cast<const lxb_char_t*>(doc.data()),
                              doc.size()) != LXB_STATUS_OK) {
    std::abort();
  }
  lxb_html_document_destroy(document);
}
#endif

struct Reader {
  const char* name;
  void (*read)(const std::string&);
  std::vector<double> mbps;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds the reader takes over the set, measured in a child process (after
// one untimed pass unless `cold`).
double timedTurn(const Reader& r, const std::vector<std::string>& docs, bool cold) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) std::exit(2);
  if (child == 0) {
    close(fds[0]);
    if (!cold) {
      for (const std::string& doc : docs) r.read(doc);
    }
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& doc : docs) r.read(doc);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double seconds = took.count();
    const bool sent = write(fds[1], &seconds, sizeof seconds) == sizeof seconds;
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  double seconds = 0;
  const bool got = read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", r.name);
    std::exit(2);
  }
  return seconds;
}

int check(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      const std::string doc = readFile(argv[i]);
      std::freopen("/dev/null", "w", stderr);
      readOurs(doc);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%s\n", argv[i]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int first = 1;
  if (first < argc && std::strcmp(argv[first], "--check") == 0) return check(argc, argv, 2);
  if (first + 1 < argc && std::strcmp(argv[first], "--rounds") == 0) {
    rounds = std::atoi(argv[first + 1]);
    first += 2;
  }
  bool cold = false;
  if (first < argc && std::strcmp(argv[first], "--cold") == 0) {
    cold = true;
    ++first;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: peers_html [--rounds N] [--cold] FILE... | --check FILE...\n");
    return 2;
  }
  std::vector<std::string> docs;
  double bytes = 0;
  for (int i = first; i < argc; ++i) {
    docs.push_back(readFile(argv[i]));
    bytes += static_cast<double>(docs.back().size());
  }
  xmlInitParser();

  std::vector<Reader> readers = {{"scraper", readOurs, {}},
                                 {"html5", readHtml5, {}},
                                 {"html5-thread", readHtml5Thread, {}},
                                 {"html5-page", readHtml5Page, {}},
                                 {"html5-page-thread", readHtml5PageThread, {}},
                                 {"libxml2", readLibxml2, {}},
                                 {"gumbo", readGumbo, {}}};
#ifdef SCRAPER_BENCH_LEXBOR
  readers.push_back({"lexbor", readLexbor, {}});
#endif
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < readers.size(); ++k) {
      Reader& r = readers[(round + k) % readers.size()];
      r.mbps.push_back(bytes / 1e6 / timedTurn(r, docs, cold));
    }
  }
  std::printf("documents %zu bytes %.0f rounds %d\n", docs.size(), bytes, rounds);
  for (const Reader& r : readers) {
    std::printf("%s %.1f %.1f %.1f\n", r.name, median(r.mbps),
                *std::min_element(r.mbps.begin(), r.mbps.end()),
                *std::max_element(r.mbps.begin(), r.mbps.end()));
  }
  const double ours = median(readers[0].mbps);
  for (size_t k = 1; k < readers.size(); ++k) {
    std::printf("ratio-%s %.2f\n", readers[k].name, ours / median(readers[k].mbps));
  }
  xmlCleanupParser();
  return 0;
}
