#include "app/walk.h"

#include "app/console.h"
#include "base/callchain.h"
#include "base/failure.h"

namespace app {

void getEntryFromHtml(const std::vector<Entry>& entries, const dom::XmlNode& node) {
  RECORD_CALL();
  if (entries.empty()) throw base::IndexDefect("index out of bounds, the container is empty");
  const Entry& e = entries.front();
  echo(toString(e));

  const std::vector<dom::XmlNode> contexts = dom::findAll(node, e.html_context_tag);
  std::vector<dom::XmlNode> targets;
  // Each rendering is built in the same buffer, which keeps its room from one
  // match to the next.
  std::string markup;
  for (const dom::XmlNode& context : contexts) {
    targets.clear();
    dom::findAll(context, e.html_tag, targets);
    for (const dom::XmlNode& target : targets) {
      markup.clear();
      dom::addMarkup(markup, target);
      echo(markup);
      if (!e.attrs.empty()) {
        const dom::StringTable& table = dom::attrs(target);
        if (table && dom::hasKey(table, e.attrs)) {
          echo("found key");
          if (!e.contains_string.empty()) echo(" and string");
        }
      }
      if (!e.contains_string.empty()) echo("found string");
    }
  }
}

}  // namespace app
