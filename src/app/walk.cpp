#include "app/walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/output.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "dom/render.h"

namespace app {
namespace {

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

// The renderings of targets still to be printed again. A target inside
// nested contexts is printed once for each, all it holds each time, and
// copying what its first rendering wrote costs far less than rendering it
// again. Contexts come in document order, so the first target of the one
// being printed only moves forward and no target before it is printed
// again. Targets are first rendered in order too, and only a first
// rendering is kept, so the bytes kept are one run, dropped from its front.
// At most kMostKept bytes are held; a rendering that does not fit is made
// again each time it is printed.
class KeptRenderings {
 public:
  // Each target is printed once for every context that holds it.
  KeptRenderings(size_t targetCount, const std::vector<TargetRange>& contexts)
      : targets_(targetCount + 1) {
    for (const TargetRange& context : contexts) {
      ++targets_[context.first].printsLeft;
      --targets_[context.end].printsLeft;
    }
    uint32_t held = 0;
    for (Target& target : targets_) target.printsLeft = held += target.printsLeft;
    targets_.pop_back();
  }

  // No target before `first` is printed again: its bytes may go.
  void dropBefore(size_t first) {
    for (; oldest_ < first; ++oldest_) {
      const Target& target = targets_[oldest_];
      if (target.from != kNotKept) deadTo_ = target.from + target.length;
    }
  }

  // Target `i` is printed: its kept rendering, if there is one. Otherwise
  // it is about to be rendered, and is kept as it goes (add, then end) when
  // this is its first print and more follow.
  std::optional<std::string_view> print(size_t i) {
    Target& target = targets_[i];
    --target.printsLeft;
    if (target.from != kNotKept) {
      return std::string_view(bytes_).substr(target.from - base_, target.length);
    }
    keeping_ = kNone;
    if (i >= renderedTo_) {
      renderedTo_ = i + 1;
      if (target.printsLeft > 0) {
        keeping_ = i;
        start_ = bytes_.size();
      }
    }
    return std::nullopt;
  }
  void add(std::string_view piece) {
    if (keeping_ == kNone) return;
    if (bytes_.size() + piece.size() > kMostKept && !makeRoom(piece.size())) {
      bytes_.resize(start_);
      keeping_ = kNone;
      return;
    }
    // Held at its largest from the start: it never moves to grow, and only
    // the part written is ever touched.
    if (bytes_.capacity() < kMostKept) bytes_.reserve(kMostKept);
    bytes_.append(piece);
  }
  void end() {
    if (keeping_ == kNone) return;
    Target& target = targets_[keeping_];
    target.from = base_ + start_;
    target.length = static_cast<uint32_t>(bytes_.size() - start_);
    keeping_ = kNone;
  }

 private:
  static constexpr size_t kMostKept = size_t{2} << 20;
  static constexpr size_t kNone = SIZE_MAX;
  static constexpr uint64_t kNotKept = UINT64_MAX;
  // Drops the bytes of targets not printed again, when they are enough to
  // be worth moving the rest for (a quarter at least) and make room for
  // `count` more.
  bool makeRoom(size_t count) {
    const size_t dead = deadTo_ - base_;
    if (dead < kMostKept / 4 || bytes_.size() - dead + count > kMostKept) return false;
    bytes_.erase(0, dead);
    base_ = deadTo_;
    start_ -= dead;
    return true;
  }

  struct Target {
    uint64_t from = kNotKept;  // its kept bytes, counted from the first ever kept
    uint32_t length = 0;
    uint32_t printsLeft = 0;
  };

  std::vector<Target> targets_;
  std::string bytes_;
  size_t base_ = 0;        // where bytes_ starts, counted as Target::from is
  size_t deadTo_ = 0;      // the bytes before it are of targets not printed again
  size_t oldest_ = 0;      // no target before it is printed again
  size_t renderedTo_ = 0;  // the targets before it were rendered once
  size_t keeping_ = kNone;
  size_t start_ = 0;
};

// Rendered pieces go to the output, and to the kept renderings while one
// is being kept.
void toOutputKeeping(void* context, std::string_view piece) {
  writeOut(piece);
  static_cast<KeptRenderings*>(context)->add(piece);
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
  // more than the page, and only a bounded part of it is held.
  KeptRenderings kept(targets.size(), contexts);
  enum KeyState : uint8_t { kUnknown, kNo, kYes };
  std::vector<KeyState> hasKey(e.attrs.empty() ? 0 : targets.size(), kUnknown);
  dom::MarkupSink sink(toOutputKeeping, &kept);
  for (const TargetRange& context : contexts) {
    kept.dropBefore(context.first);
    for (size_t i = context.first; i < context.end; ++i) {
      const dom::XmlNode& target = *targets[i];
      if (const std::optional<std::string_view> rendering = kept.print(i)) {
        writeOut(*rendering);
      } else {
        dom::renderMarkup(sink, target);
        sink.flush();
        kept.end();
      }
      endOutLine();
      if (!e.attrs.empty()) {
        // Looked up at the first print, remembered for the others.
        if (hasKey[i] == kUnknown) {
          const dom::StringTable& table = dom::attrs(target);
          hasKey[i] = table && dom::hasKey(table, e.attrs) ? kYes : kNo;
        }
        if (hasKey[i] == kYes) {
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
