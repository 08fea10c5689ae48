// Rows are gathered from the table's own children and those of its row
// groups (thead, tbody, tfoot), never from a nested table. Each row's cells
// are placed left to right in the first free slots, as the HTML standard's
// table model places them; where spans overlap, the slot stays with the cell
// placed first. Spans never reach past their row group, so each group is
// placed on its own: the header's groups first, then the others in order.
#include "dom/table_grid.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "dom/readable_text.h"

namespace dom {
namespace {

bool hasTag(const XmlNode& node, std::string_view tag) {
  return kind(node) == xnElement && base::equalsIgnoreCaseAscii(node->fText.view(), tag);
}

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
    if (end == value.data()) return fallback;
    if (error == std::errc::result_out_of_range) return SIZE_MAX;
    return n;
  }
  return fallback;
}

}  // namespace

void TableReader::read(const XmlNode& table) {
  rows_.clear();
  cells_.clear();
  firstCell_.clear();
  header_.clear();
  width_ = 0;
  dataRows_ = 0;
  if (!table || !hasTag(table, "table")) {
    firstCell_.push_back(0);
    return;
  }
  // The rows and their groups; rows directly in the table form one group
  // until a row group comes.
  uint32_t groups = 0;
  bool looseOpen = false;
  for (const XmlNode& child : table->parts) {
    if (hasTag(child, "tr")) {
      if (!looseOpen) ++groups;
      looseOpen = true;
      rows_.push_back({&child, groups - 1, false});
      continue;
    }
    const bool head = hasTag(child, "thead");
    if (!head && !hasTag(child, "tbody") && !hasTag(child, "tfoot")) continue;
    looseOpen = false;
    ++groups;
    for (const XmlNode& row : child->parts) {
      if (hasTag(row, "tr")) rows_.push_back({&row, groups - 1, head});
    }
  }
  bool anyHead = std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.isHeader; });
  for (const Row& row : rows_) {
    firstCell_.push_back(static_cast<uint32_t>(cells_.size()));
    for (const XmlNode& cell : (*row.tr)->parts) {
      const bool isHeader = hasTag(cell, "th");
      if (!isHeader && !hasTag(cell, "td")) continue;
      Cell placed;
      placed.columns = static_cast<uint32_t>(std::clamp<size_t>(spanValue(cell, "colspan", 1), 1, kMostColumnsSpanned));
      placed.rows = static_cast<uint32_t>(std::min(spanValue(cell, "rowspan", 1), kMostRowsSpanned));
      placed.isHeader = isHeader;
      appendReadableText(placed.text, cell, TextLayout::oneLine, NestedTables::left);
      cells_.push_back(std::move(placed));
    }
  }
  firstCell_.push_back(static_cast<uint32_t>(cells_.size()));
  // Without thead, a first row of th cells only is the header.
  if (!anyHead && !rows_.empty() && firstCell_[1] > firstCell_[0] &&
      std::all_of(cells_.begin() + firstCell_[0], cells_.begin() + firstCell_[1],
                  [](const Cell& c) { return c.isHeader; })) {
    rows_[0].isHeader = true;
    anyHead = true;
  }
  // The width and the rows that hold a cell.
  std::vector<bool> occupied(rows_.size(), false);
  for (size_t first = 0; first < rows_.size();) {
    size_t end = first;
    while (end < rows_.size() && rows_[end].group == rows_[first].group) ++end;
    placeGroup(first, end, [&](size_t y, const std::vector<int32_t>& slots) {
      width_ = std::max(width_, slots.size());
      occupied[y] = std::any_of(slots.begin(), slots.end(), [](int32_t c) { return c >= 0; });
    });
    first = end;
  }
  for (size_t y = 0; y < rows_.size(); ++y) {
    if (!rows_[y].isHeader && occupied[y]) ++dataRows_;
  }
  if (!anyHead) return;
  // The header: per column, the distinct cells of the header rows, joined.
  header_.assign(width_, std::string());
  std::vector<int32_t> lastCell(width_, -1);  // a cell spanning header rows is named once
  for (size_t first = 0; first < rows_.size();) {
    size_t end = first;
    while (end < rows_.size() && rows_[end].group == rows_[first].group) ++end;
    if (rows_[first].isHeader) {
      placeGroup(first, end, [&](size_t y, const std::vector<int32_t>& slots) {
        if (!rows_[y].isHeader) return;
        for (size_t x = 0; x < slots.size(); ++x) {
          if (slots[x] < 0 || slots[x] == lastCell[x]) continue;
          lastCell[x] = slots[x];
          const std::string& text = cells_[static_cast<size_t>(slots[x])].text;
          if (text.empty()) continue;
          if (!header_[x].empty()) header_[x].push_back(' ');
          header_[x] += text;
        }
      });
    }
    first = end;
  }
}

void TableReader::forEachRow(TableRowSink sink) {
  for (size_t first = 0; first < rows_.size();) {
    size_t end = first;
    while (end < rows_.size() && rows_[end].group == rows_[first].group) ++end;
    placeGroup(first, end, [&](size_t y, const std::vector<int32_t>& slots) {
      if (rows_[y].isHeader || std::none_of(slots.begin(), slots.end(), [](int32_t c) { return c >= 0; })) return;
      out_.assign(width_, std::string_view());
      for (size_t x = 0; x < slots.size(); ++x) {
        if (slots[x] >= 0) out_[x] = cells_[static_cast<size_t>(slots[x])].text;
      }
      sink(out_);
    });
    first = end;
  }
}

template <class OnRow>
void TableReader::placeGroup(size_t first, size_t end, OnRow onRow) {
  carried_.clear();
  for (size_t y = first; y < end; ++y) {
    // The slots the rows above still cover: where several cells do, the one
    // placed first, which has the lowest number.
    slots_.assign(carried_.size(), -1);
    for (size_t x = 0; x < carried_.size(); ++x) {
      std::vector<Span>& spans = carried_[x];
      std::erase_if(spans, [y](const Span& span) { return span.lastRow < y; });
      for (const Span& span : spans) {
        if (slots_[x] < 0 || span.cell < slots_[x]) slots_[x] = span.cell;
      }
    }
    size_t x = 0;
    for (uint32_t c = firstCell_[y]; c < firstCell_[y + 1]; ++c) {
      const Cell& cell = cells_[c];
      while (x < slots_.size() && slots_[x] >= 0) ++x;
      if (x >= kMostColumns) break;
      const size_t columns = std::min<size_t>(cell.columns, kMostColumns - x);
      const size_t rowsLeft = end - y;
      const size_t spanned = cell.rows == 0 ? rowsLeft : std::min<size_t>(cell.rows, rowsLeft);
      if (slots_.size() < x + columns) slots_.resize(x + columns, -1);
      if (carried_.size() < x + columns) carried_.resize(x + columns);
      for (size_t xx = x; xx < x + columns; ++xx) {
        if (slots_[xx] < 0) slots_[xx] = static_cast<int32_t>(c);
        if (spanned > 1) carried_[xx].push_back({static_cast<int32_t>(c), y + spanned - 1});
      }
      x += columns;
    }
    onRow(y, slots_);
  }
}

}  // namespace dom
