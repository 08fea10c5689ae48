// Rows are gathered from the table's own children and those of its row
// groups (thead, tbody, tfoot), never from a nested table. Each row's cells
// are placed left to right in the first free slots, as the HTML standard's
// table model places them; where spans overlap, the slot stays with the cell
// placed first.
#include "dom/table_grid.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "dom/readable_text.h"

namespace dom {
namespace {

bool hasTag(const XmlNode& node, std::string_view tag) {
  return kind(node) == xnElement && base::equalsIgnoreCaseAscii(node->fText.view(), tag);
}

struct Row {
  const XmlNode* tr;
  size_t group;  // its row group, for rowspan="0"
  bool inHead;
};

struct Cell {
  std::string text;
  bool isHeader;
};

// A span attribute: digits after optional whitespace, as the HTML standard
// reads non-negative integers; `fallback` when absent or not a number.
size_t spanValue(const XmlNode& cell, std::string_view name, size_t fallback) {
  const StringTable& table = attrs(cell);
  if (!table) return fallback;
  for (const TableSlot& pair : pairs(table)) {
    if (!base::equalsIgnoreCaseAscii(pair.key, name)) continue;
    const std::string_view value = base::trimAscii(pair.value, base::kAsciiWhitespace);
    size_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end == value.data()) return fallback;
    return n;
  }
  return fallback;
}

void gatherRows(const XmlNode& table, std::vector<Row>& rows, size_t& groups) {
  size_t looseGroup = SIZE_MAX;  // rows directly in the table form one group until a row group comes
  for (const XmlNode& child : table->parts) {
    if (hasTag(child, "tr")) {
      if (looseGroup == SIZE_MAX) looseGroup = groups++;
      rows.push_back({&child, looseGroup, false});
      continue;
    }
    const bool head = hasTag(child, "thead");
    if (!head && !hasTag(child, "tbody") && !hasTag(child, "tfoot")) continue;
    looseGroup = SIZE_MAX;
    const size_t group = groups++;
    for (const XmlNode& row : child->parts) {
      if (hasTag(row, "tr")) rows.push_back({&row, group, head});
    }
  }
}

}  // namespace

TableGrid readTableGrid(const XmlNode& table) {
  TableGrid grid;
  if (!table || !hasTag(table, "table")) return grid;
  std::vector<Row> rows;
  size_t groups = 0;
  gatherRows(table, rows, groups);
  // Where each group's rows end, for spans that reach to it.
  std::vector<size_t> groupEnd(groups, 0);
  for (size_t y = 0; y < rows.size(); ++y) groupEnd[rows[y].group] = y + 1;

  std::vector<Cell> cells;
  std::vector<std::vector<int32_t>> slots(rows.size());  // the cell in each slot, -1 for none
  for (size_t y = 0; y < rows.size(); ++y) {
    size_t x = 0;
    for (const XmlNode& cell : (*rows[y].tr)->parts) {
      const bool isHeader = hasTag(cell, "th");
      if (!isHeader && !hasTag(cell, "td")) continue;
      size_t columns = spanValue(cell, "colspan", 1);
      columns = std::clamp<size_t>(columns, 1, kMostColumnsSpanned);
      size_t spanned = spanValue(cell, "rowspan", 1);
      const size_t toGroupEnd = groupEnd[rows[y].group] - y;
      spanned = spanned == 0 ? toGroupEnd : std::min({spanned, kMostRowsSpanned, toGroupEnd});
      while (x < slots[y].size() && slots[y][x] >= 0) ++x;
      const auto index = static_cast<int32_t>(cells.size());
      Cell placed{{}, isHeader};
      appendReadableText(placed.text, cell, TextLayout::oneLine, NestedTables::left);
      cells.push_back(std::move(placed));
      for (size_t yy = y; yy < y + spanned; ++yy) {
        std::vector<int32_t>& line = slots[yy];
        if (line.size() < x + columns) line.resize(x + columns, -1);
        for (size_t xx = x; xx < x + columns; ++xx) {
          if (line[xx] < 0) line[xx] = index;
        }
      }
      x += columns;
    }
  }

  for (const std::vector<int32_t>& line : slots) grid.width = std::max(grid.width, line.size());
  // The header: the rows of thead, or a first row of th cells only.
  std::vector<bool> isHeadRow(rows.size(), false);
  bool anyHead = false;
  for (size_t y = 0; y < rows.size(); ++y) {
    isHeadRow[y] = rows[y].inHead;
    anyHead = anyHead || rows[y].inHead;
  }
  if (!anyHead && !rows.empty()) {
    bool allHeaders = false;
    for (const XmlNode& cell : (*rows[0].tr)->parts) {
      if (hasTag(cell, "td")) {
        allHeaders = false;
        break;
      }
      if (hasTag(cell, "th")) allHeaders = true;
    }
    if (allHeaders) {
      isHeadRow[0] = true;
      anyHead = true;
    }
  }
  if (anyHead) {
    grid.header.assign(grid.width, std::string());
    for (size_t x = 0; x < grid.width; ++x) {
      int32_t last = -1;  // a cell spanning several header rows is named once
      for (size_t y = 0; y < rows.size(); ++y) {
        if (!isHeadRow[y] || x >= slots[y].size() || slots[y][x] < 0 || slots[y][x] == last) continue;
        last = slots[y][x];
        const std::string& text = cells[static_cast<size_t>(last)].text;
        if (text.empty()) continue;
        std::string& name = grid.header[x];
        if (!name.empty()) name.push_back(' ');
        name += text;
      }
    }
  }
  for (size_t y = 0; y < rows.size(); ++y) {
    if (isHeadRow[y]) continue;
    const std::vector<int32_t>& line = slots[y];
    if (std::none_of(line.begin(), line.end(), [](int32_t c) { return c >= 0; })) continue;
    std::vector<std::string> texts(grid.width);
    for (size_t x = 0; x < line.size(); ++x) {
      if (line[x] >= 0) texts[x] = cells[static_cast<size_t>(line[x])].text;
    }
    grid.rows.push_back(std::move(texts));
  }
  return grid;
}

}  // namespace dom
