/*
 * Turns a parsed page or fragment into the indented text that the tree tests compare with the
 * expected trees. Both entry points hand one output string to dumpChildren, which walks the tree
 * in document order with its own stack and appends a line per node. A document also brings its
 * doctype and the child index it belongs at, while a fragment passes a null doctype.
 */
#include "tree_dump.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "html5/foreign.h"
#include "html5/tags.h"

namespace html5test {
namespace {

// The newline goes before each line but the first, so a dump has no trailing newline and can be
// compared as a whole string. Depth 2 gives "| " and four spaces.
void addLinePrefix(std::string& out, size_t depth) {
  if (!out.empty()) out += '\n';
  out += "| ";
  out.append(depth * 2, ' ');
}

void dumpDoctype(std::string& out, const html5::Doctype& doctype) {
  addLinePrefix(out, 0);
  out += "<!DOCTYPE ";
  out += doctype.name;
  const std::string publicId = doctype.publicId.value_or("");
  const std::string systemId = doctype.systemId.value_or("");
  // Either identifier brings out both, so a doctype with a system identifier alone prints an empty
  // pair of quotes before it.
  if (!publicId.empty() || !systemId.empty()) {
    out += " \"" + publicId + "\" \"" + systemId + "\"";
  }
  out += '>';
}

bool isTemplate(const dom::XmlNode& node) {
  return html5::namespaceOf(node) == html5::Namespace::html && dom::tag(node) == "template";
}

void dumpElementLine(std::string& out, const dom::XmlNode& element, size_t depth) {
  addLinePrefix(out, depth);
  out += '<';
  const html5::Namespace ns = html5::namespaceOf(element);
  if (ns == html5::Namespace::svg) out += "svg ";
  if (ns == html5::Namespace::mathml) out += "math ";
  out += dom::tag(element);
  out += '>';
  const dom::StringTable& table = dom::attrs(element);
  if (!table) return;
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const dom::TableSlot& pair : dom::pairs(table)) {
    std::string name(pair.key);
    // In foreign elements the first colon becomes a space, so "xlink:href" prints as "xlink href".
    // This comes before the sort, which therefore orders the names as printed.
    if (ns != html5::Namespace::html && html5::isNamespacedAttribute(name)) {
      const size_t colon = name.find(':');
      if (colon != std::string::npos) name[colon] = ' ';
    }
    attributes.emplace_back(std::move(name), std::string(pair.value));
  }
  std::sort(attributes.begin(), attributes.end());
  for (const auto& [name, value] : attributes) {
    addLinePrefix(out, depth + 1);
    out += name + "=\"" + value + "\"";
  }
}

// Walks the children of `root` without recursion.
void dumpChildren(std::string& out, const dom::XmlNode& root, size_t baseDepth,
                  const html5::Doctype* doctype, size_t doctypeIndex) {
  struct Frame {
    const dom::XmlNodeObj* parent;
    size_t next;
    size_t depth;
  };
  std::vector<Frame> frames{{root.get(), 0, baseDepth}};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const dom::XmlNode parent(const_cast<dom::XmlNodeObj*>(frame.parent));
    // Tested before the end of the children, so a doctype whose index equals the child count is
    // still written. Clearing the pointer keeps it to one line.
    if (doctype != nullptr && frames.size() == 1 && frame.next == doctypeIndex) {
      dumpDoctype(out, *doctype);
      doctype = nullptr;
    }
    if (frame.next >= static_cast<size_t>(dom::len(parent))) {
      frames.pop_back();
      continue;
    }
    const dom::XmlNode& node = dom::child(parent, static_cast<int64_t>(frame.next++));
    // Copied because the push_back below may move the frames and leave `frame` dangling; for the
    // same reason `next` is advanced before the push.
    const size_t depth = frame.depth;
    switch (dom::kind(node)) {
      case dom::xnElement:
        dumpElementLine(out, node, depth);
        if (isTemplate(node)) {
          // A template at depth 1 has its "content" line at depth 2 and its children at depth 3.
          addLinePrefix(out, depth + 1);
          out += "content";
          frames.push_back({node.get(), 0, depth + 2});
        } else {
          frames.push_back({node.get(), 0, depth + 1});
        }
        break;
      case dom::xnComment:
        addLinePrefix(out, depth);
        out += "<!-- " + std::string(dom::text(node)) + " -->";
        break;
      default:
        addLinePrefix(out, depth);
        out += '"' + std::string(dom::text(node)) + '"';
        break;
    }
  }
}

}  // namespace

std::string dumpDocument(const html5::Document& document) {
  std::string out;
  dumpChildren(out, document.root, 0, document.doctype ? &*document.doctype : nullptr,
               document.doctypeIndex);
  return out;
}

std::string dumpFragment(const dom::XmlNode& fragment) {
  std::string out;
  dumpChildren(out, fragment, 0, nullptr, 0);
  return out;
}

}  // namespace html5test
