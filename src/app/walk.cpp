#include "app/walk.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/output.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "dom/render.h"

namespace app {
namespace {

void toOutput(void*, std::string_view piece) { writeOut(piece); }

// The targets below one context: targets[first, end).
struct TargetRange {
  size_t first;
  size_t end;
};

// One pass over the tree below `root`, in document order: every element
// tagged `targetTag`, and for every element tagged `contextTag` the range of
// those below it, which are one run of the list since a subtree is one run
// of the document. An element is never its own target or context; `root`
// is neither. The handles are the tree's own, valid while it is not changed.
void collectTargets(const dom::XmlNodeObj& root, std::string_view targetTag,
                    std::string_view contextTag, std::vector<const dom::XmlNode*>& targets,
                    std::vector<TargetRange>& contexts) {
  struct Frame {
    const dom::XmlNodeObj* node;
    size_t next;     // the child to look at next
    int64_t context; // its range in `contexts` when the node is a context, else -1
  };
  std::vector<Frame> stack{{&root, 0, -1}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->parts.size()) {
      if (frame.context >= 0) contexts[static_cast<size_t>(frame.context)].end = targets.size();
      stack.pop_back();
      continue;
    }
    const dom::XmlNode& child = frame.node->parts[frame.next++];
    if (!child || child->k != dom::xnElement) continue;
    const std::string_view tag = child->fText.view();
    if (tag == targetTag) targets.push_back(&child);
    int64_t context = -1;
    if (tag == contextTag) {
      context = static_cast<int64_t>(contexts.size());
      contexts.push_back({targets.size(), targets.size()});
    }
    if (!child->parts.empty()) stack.push_back({child.get(), 0, context});
  }
}

}  // namespace

void getEntryFromHtml(const std::vector<Entry>& entries, const dom::XmlNode& node) {
  RECORD_CALL();
  if (entries.empty()) throw base::IndexDefect("index out of bounds, the container is empty");
  const Entry& e = entries.front();
  writeOutLine(toString(e));

  // Each context prints every target below it, so a target inside nested
  // contexts is printed once for each of them.
  std::vector<const dom::XmlNode*> targets;
  std::vector<TargetRange> contexts;
  if (node && dom::kind(node) == dom::xnElement) {
    collectTargets(*node, e.html_tag, e.html_context_tag, targets, contexts);
  }
  // Each rendering goes to the output as it is produced: an element printed
  // once per enclosing context, each time with all it holds, may print far
  // more than the page, and none of it is held.
  dom::MarkupSink sink(toOutput, nullptr);
  for (const TargetRange& context : contexts) {
    for (size_t i = context.first; i < context.end; ++i) {
      const dom::XmlNode& target = *targets[i];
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
