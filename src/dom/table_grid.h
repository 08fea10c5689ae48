// A table as a grid of cell texts: `rowspan` and `colspan` expanded (a cell
// spanning several slots gives its text to each), rows of any length padded
// to the widest, the header taken from `thead` or from a first row made only
// of `th` cells. A table inside a cell is not part of that cell.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dom/xmltree.h"

namespace dom {

struct TableGrid {
  size_t width = 0;                // the cells of every row, the header's too
  std::vector<std::string> header;  // empty when the table has none
  std::vector<std::vector<std::string>> rows;
};

// The most columns a cell spans and the most rows, as the HTML standard
// bounds them.
inline constexpr size_t kMostColumnsSpanned = 1000;
inline constexpr size_t kMostRowsSpanned = 65534;

// The grid of `table` (a `table` element; any other gives an empty grid).
TableGrid readTableGrid(const XmlNode& table);

}  // namespace dom
