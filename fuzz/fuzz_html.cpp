// Reads arbitrary bytes as a page, renders the tree and runs the matching
// walk over it, with the walk's output thrown away.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"
#include "app/walk.h"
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

// The tokenizer gives the same events whether it copies every text or
// leaves those that need no change in the page, as the tree builder has it.
void compareTextsInPlace(std::string_view page) {
  html::XmlParser copying;
  html::XmlParser inPlace;
  html::open(copying, page, "fuzz", {html::keepSpaceRuns, html::keepComments,
                                     html::acceptUnquotedValues, html::acceptBareAttributes});
  html::open(inPlace, page, "fuzz", copying.flags);
  inPlace.leaveRunsInPlace = true;
  do {
    html::next(copying);
    html::next(inPlace);
    if (copying.kind != inPlace.kind || html::getLine(copying) != html::getLine(inPlace) ||
        html::getColumn(copying) != html::getColumn(inPlace)) {
      __builtin_trap();
    }
    // Only the texts an event has are compared: what is left in the buffers
    // from earlier events differs, and nothing reads it.
    const html::XmlEvent kind = copying.kind;
    const bool hasText = kind != html::xmlTagClose && kind != html::xmlError &&
                         kind != html::xmlEndOfInput;
    const bool hasSecondText = kind == html::xmlAttr || kind == html::xmlInstruction;
    if ((hasText && html::eventText(copying) != html::eventText(inPlace)) ||
        (hasSecondText && html::eventText2(copying) != html::eventText2(inPlace))) {
      __builtin_trap();
    }
  } while (copying.kind != html::xmlEndOfInput);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  compareTextsInPlace(page);
  if (!shallowEnough(page)) return -1;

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

  const app::EntryList entries = app::builtInEntries();
  app::getEntryFromHtml(entries.name, root);

  // The short form, and the form that takes the page, must build the same tree.
  if (dom::toString(html::parseHtml(page)) != text) __builtin_trap();
  if (dom::toString(html::parseHtml(base::ByteBuffer(page))) != text) __builtin_trap();
  return 0;
}
