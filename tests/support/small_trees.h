// Building small element trees in tests, e.g.
//   element("div", {element("a", {text("One")}, {{"href", "/one"}})})
// Header only: the test using it links the dom library.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dom/xmltree.h"

namespace testsupport {

// An element with `children` in order; `attributes` (in a case-sensitive
// table) only when some are given, so an element can be left without one.
inline dom::XmlNode element(std::string tag, std::vector<dom::XmlNode> children = {},
                            std::vector<std::pair<std::string, std::string>> attributes = {}) {
  dom::XmlNode e = dom::newElement(std::move(tag));
  if (!attributes.empty()) {
    dom::StringTable table = dom::newStringTable(dom::caseSensitive);
    for (auto& [k, v] : attributes) dom::set(table, k, v);
    dom::setAttrs(e, table);
  }
  for (dom::XmlNode& c : children) dom::add(e, std::move(c));
  return e;
}

inline dom::XmlNode text(std::string t) { return dom::newText(std::move(t)); }

// A "div" holding a "div" ... `depth` levels below the root, with an "a" at
// the bottom: for the walks that recurse once per level.
inline dom::XmlNode chainOfDivs(int depth) {
  dom::XmlNode root = element("div");
  dom::XmlNode at = root;
  for (int i = 0; i < depth; ++i) {
    dom::XmlNode next = element("div");
    dom::add(at, next);
    at = next;
  }
  dom::add(at, element("a"));
  return root;
}

}  // namespace testsupport
