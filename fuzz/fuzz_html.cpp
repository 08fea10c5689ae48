// Reads arbitrary bytes as a page, renders the tree and runs the matching
// walk over it, with the walk's output thrown away; deep pages are read
// without a limit on nesting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"
#include "app/walk.h"
#include "base/callchain.h"
#include "base/bytebuffer.h"
#include "dom/render.h"
#include "dom/xmltree.h"
#include "html/htmlparser.h"
#include "html/parsexml.h"

namespace {

// Each element keeps two builder calls active, and rendering and search add
// one call per level, so a page with few enough `<` stays well inside the
// call limit; deeper pages end the process through the limit's stop, which
// the hostile-page tests cover.
constexpr size_t kMostTags = 600;

bool shallowEnough(std::string_view page) {
  size_t tags = 0;
  for (char c : page) {
    if (c == '<' && ++tags > kMostTags) return false;
  }
  return true;
}

// A text said to be in the page lies within the part read so far, and not
// before the first byte the tokenizer says may still be read: the tree
// builder shares and gives back page memory on the strength of this.
void checkPlacedText(const html::XmlParser& parser, const html::EventText& text) {
  if (!text.inPage) return;
  const char* const page = parser.input.data();
  if (text.bytes.data() < page + html::firstUnreadByte(parser) ||
      text.bytes.data() + text.bytes.size() > page + parser.pos) {
    __builtin_trap();
  }
}

void checkTextPlaces(std::string_view page) {
  html::XmlParser parser;
  html::open(parser, page, "fuzz", {html::keepSpaceRuns, html::keepComments,
                                    html::acceptUnquotedValues, html::acceptBareAttributes});
  do {
    html::next(parser);
    checkPlacedText(parser, html::eventText(parser));
    checkPlacedText(parser, html::eventText2(parser));
  } while (parser.kind != html::xmlEndOfInput);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

namespace {

// Reads the page, renders it whole and through a sink, and reads it again
// in the other forms, all of which must agree; runs the walk when asked.
void readAndRender(std::string_view page, bool walk) {
  std::vector<std::string> messages;
  const dom::XmlNode root = html::parseHtml(page, html::kDefaultSourceName, messages);
  if (!root) __builtin_trap();  // the reader never returns null
  const std::string text = dom::toString(root);

  // Rendered into a sink, piece by piece, the text is the same.
  std::string streamed;
  {
    dom::MarkupSink sink(
        [](void* into, std::string_view piece) { static_cast<std::string*>(into)->append(piece); },
        &streamed);
    dom::renderMarkup(sink, root);
    sink.flush();
  }
  if (streamed != text) __builtin_trap();

  if (walk) {
    const app::EntryList entries = app::builtInEntries();
    app::getEntryFromHtml(entries.name, root);
  }

  // The short form, and the form that takes the page, must build the same tree.
  if (dom::toString(html::parseHtml(page)) != text) __builtin_trap();
  if (dom::toString(html::parseHtml(base::ByteBuffer(page))) != text) __builtin_trap();
}

// Deeper pages are read as the command line reads them, with no limit on
// nesting, up to a size whose indented rendering stays quick (it grows with
// the square of the depth); the walk, which prints a nested element once per
// enclosing context, is left out there.
constexpr size_t kMostDeepPageBytes = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  checkTextPlaces(page);
  if (shallowEnough(page)) {
    readAndRender(page, true);
    return 0;
  }
  if (page.size() > kMostDeepPageBytes) return -1;
  base::setCallDepthLimit(base::kNoCallDepthLimit);
  readAndRender(page, false);
  base::setCallDepthLimit(base::kCallDepthLimit);
  return 0;
}
