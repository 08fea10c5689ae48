// Reads arbitrary bytes as a page with the tree builder (decoded to UTF-8
// first, the encoding tentative so that a <meta> may stop the reading) and
// checks the tree: every node reached once from the root, every element's
// namespace one of the three, no element deeper than the builder's stacks
// and moves allow, texts not empty, and the same for a fragment. The page
// is read again with the tokenizer in its own thread, every guess of the
// builder's states made wrong (so that each one is rolled back): the tree
// must be the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/bytebuffer.h"
#include "base/sharedbytes.h"
#include "html5/encoding.h"
#include "html5/reader.h"
#include "html5/token_pipeline.h"
#include "html5/tree_builder.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A node is inserted at most one level below the deepest stack; each time
// the adoption agency moves a furthest block's children under a new
// element, closed ones may go down by as much again.
void checkTree(const dom::XmlNode& root, const html5::TreeBuilderWork& builder) {
  const int64_t deepest = (builder.maxDepth + 1) * (builder.childrenMoves + 1);
  std::unordered_set<const dom::XmlNodeObj*> seen;
  std::vector<std::pair<const dom::XmlNodeObj*, int64_t>> work{{root.get(), 0}};
  seen.insert(root.get());
  while (!work.empty()) {
    const auto [node, depth] = work.back();
    work.pop_back();
    check(depth <= deepest);
    for (const dom::XmlNode& child : node->parts) {
      check(child != nullptr);
      check(seen.insert(child.get()).second);
      if (child->k == dom::xnElement) {
        check(static_cast<int>(html5::namespaceOf(child)) <= 2);
        check(!dom::tag(child).empty());
        work.emplace_back(child.get(), depth + 1);
      } else {
        check(child->k == dom::xnText || child->k == dom::xnVerbatimText ||
              child->k == dom::xnComment);
        check(child->k == dom::xnComment || !dom::text(child).empty());
        check(child->parts.empty());
      }
    }
  }
}

bool sameAttributes(const dom::XmlNode& a, const dom::XmlNode& b) {
  const dom::StringTable& left = dom::attrs(a);
  const dom::StringTable& right = dom::attrs(b);
  const int64_t count = left ? dom::len(left) : 0;
  if (count != (right ? dom::len(right) : 0)) return false;
  if (count == 0) return true;
  for (const dom::TableSlot& pair : dom::pairs(left)) {
    const std::optional<std::string_view> other = dom::findValue(right, pair.key);
    if (!other || *other != pair.value) return false;
  }
  return true;
}

// Node by node, without recursion (the trees may be deep).
void checkSameTree(const dom::XmlNode& a, const dom::XmlNode& b) {
  std::vector<std::pair<const dom::XmlNodeObj*, const dom::XmlNodeObj*>> work{{a.get(), b.get()}};
  while (!work.empty()) {
    const auto [left, right] = work.back();
    work.pop_back();
    check(left->k == right->k && left->parts.size() == right->parts.size());
    const dom::XmlNode l(const_cast<dom::XmlNodeObj*>(left));
    const dom::XmlNode r(const_cast<dom::XmlNodeObj*>(right));
    if (left->k == dom::xnElement) {
      check(dom::tag(l) == dom::tag(r) && html5::namespaceOf(l) == html5::namespaceOf(r));
      check(sameAttributes(l, r));
    } else {
      check(dom::text(l) == dom::text(r));
    }
    for (size_t i = 0; i < left->parts.size(); ++i) {
      work.emplace_back(left->parts[i].get(), right->parts[i].get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const base::SharedBytes page =
      base::shareBytes(html5::decodeToUtf8(base::ByteBuffer(bytes), html5::utf8Encoding(), 0));
  const std::string_view utf8 = page->bytes.view();

  html5::resetTreeBuilderWork();
  const html5::ReadResult result =
      html5::readHtml(page, utf8, {html5::utf8Encoding(), html5::Confidence::tentative});
  checkTree(result.document.root, html5::treeBuilderWork());
  check(result.document.doctypeIndex <= static_cast<size_t>(dom::len(result.document.root)));
  if (result.changeEncodingTo) check(*result.changeEncodingTo != html5::utf8Encoding());

  const html5::PipelineShape contrary{5, 2, INT64_MAX, true, INT64_MAX};
  const html5::ReadResult piped =
      html5::readHtmlPipelined(&page, utf8, {html5::utf8Encoding(), html5::Confidence::tentative},
                               html5::PageBytes::kept, contrary);
  checkSameTree(result.document.root, piped.document.root);
  check(piped.changeEncodingTo == result.changeEncodingTo);
  check(piped.document.quirks == result.document.quirks &&
        piped.document.doctypeIndex == result.document.doctypeIndex &&
        piped.document.doctype.has_value() == result.document.doctype.has_value());
  if (result.document.doctype) {
    check(piped.document.doctype->name == result.document.doctype->name &&
          piped.document.doctype->publicId == result.document.doctype->publicId &&
          piped.document.doctype->systemId == result.document.doctype->systemId);
  }

  html5::resetTreeBuilderWork();
  const dom::XmlNode fragment = html5::readHtmlFragment(utf8, "div");
  checkTree(fragment, html5::treeBuilderWork());
  return 0;
}
