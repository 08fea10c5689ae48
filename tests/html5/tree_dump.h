// The tree of a page as the html5lib suite writes it: one line per node,
// "| " and two spaces per level, attributes sorted under their element,
// "content" above a template's children.
#pragma once

#include <string>

#include "dom/xmltree.h"
#include "html5/reader.h"

namespace html5test {

// The document: its doctype, at its place, and every node below the root.
std::string dumpDocument(const html5::Document& document);
// The children of a fragment's root.
std::string dumpFragment(const dom::XmlNode& fragment);

}  // namespace html5test
