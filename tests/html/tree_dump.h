// A readable outline of a document tree, one node per line, children
// indented by two spaces: `<a href="x">`, `text "go"`, `comment " c "` ...
// Attributes are listed in table order.
#pragma once

#include <string>

#include "dom/xmltree.h"

namespace htmltest {

std::string outline(const dom::XmlNode& node);

}  // namespace htmltest
