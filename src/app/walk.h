// The matching walk: prints every element of the first query record's tag
// found inside an element of its context tag, rendered back as markup.
#pragma once

#include <vector>

#include "app/records.h"
#include "dom/xmltree.h"

namespace app {

// Prints the first record, then, for each context element below `node` in
// document order, every target element below that context, followed by the
// record's notes ("found key" when the target carries the record's
// attribute). An element inside several nested contexts is printed once per
// context. IndexDefect when `entries` is empty. Changes neither the tree nor
// the records.
void getEntryFromHtml(const std::vector<Entry>& entries, const dom::XmlNode& node);

}  // namespace app
