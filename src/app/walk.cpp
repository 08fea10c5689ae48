#include "app/walk.h"

#include "app/output.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "dom/render.h"

namespace app {
namespace {

void toOutput(void*, std::string_view piece) { writeOut(piece); }

}  // namespace

void getEntryFromHtml(const std::vector<Entry>& entries, const dom::XmlNode& node) {
  RECORD_CALL();
  if (entries.empty()) throw base::IndexDefect("index out of bounds, the container is empty");
  const Entry& e = entries.front();
  writeOutLine(toString(e));

  const std::vector<dom::XmlNode> contexts = dom::findAll(node, e.html_context_tag);
  std::vector<dom::XmlNode> targets;
  // Each rendering goes to the output as it is produced: an element printed
  // once per enclosing context, each time with all it holds, may print far
  // more than the page, and none of it is held.
  dom::MarkupSink sink(toOutput, nullptr);
  for (const dom::XmlNode& context : contexts) {
    targets.clear();
    dom::findAll(context, e.html_tag, targets);
    for (const dom::XmlNode& target : targets) {
      dom::renderMarkup(sink, target);
      sink.flush();
      endOutLine();
      if (!e.attrs.empty()) {
        const dom::StringTable& table = dom::attrs(target);
        if (table && dom::hasKey(table, e.attrs)) {
          writeOutLine("found key");
          if (!e.contains_string.empty()) writeOutLine(" and string");
        }
      }
      if (!e.contains_string.empty()) writeOutLine("found string");
    }
  }
  flushOut();
}

}  // namespace app
