// A table as a grid of cell texts: `rowspan` and `colspan` expanded (a cell
// spanning several slots gives its text to each), rows of any length padded
// to the widest, the header taken from `thead` or from a first row made only
// of `th` cells. A table inside a cell is not part of that cell.
//
// The grid is handed out row by row: a row's slots are placed from the
// spans that reach down into it, so memory holds the table's cell texts and
// one row, however many slots the spans expand into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dom/xmltree.h"

namespace dom {

// The most columns a cell spans and the most rows, as the HTML standard
// bounds them, and the most columns a grid has (cells beyond are dropped).
inline constexpr size_t kMostColumnsSpanned = 1000;
inline constexpr size_t kMostRowsSpanned = 65534;
inline constexpr size_t kMostColumns = 16384;

// A non-owning reference to a callable taking a row of cell texts.
class TableRowSink {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TableRowSink> &&
             std::is_invocable_v<F&, std::span<const std::string_view>>)
  TableRowSink(F&& callable) noexcept  // NOLINT: converts like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, std::span<const std::string_view> row) {
          (*static_cast<std::remove_reference_t<F>*>(object))(row);
        }) {}
  void operator()(std::span<const std::string_view> row) const { call_(object_, row); }

 private:
  void* object_;
  void (*call_)(void*, std::span<const std::string_view>);
};

class TableReader {
 public:
  // Reads the cells of `table` (a `table` element; anything else reads as
  // a table without rows), its width and its header.
  void read(const XmlNode& table);
  size_t width() const { return width_; }
  // The header's cells (width() of them), or none.
  const std::vector<std::string>& header() const { return header_; }
  bool hasRows() const { return dataRows_ > 0; }
  // Calls sink(row) for each row that is not the header's, in document
  // order, each of width() cells. The views last until the next call.
  void forEachRow(TableRowSink sink);

 private:
  struct Row {
    const XmlNode* tr;
    uint32_t group;  // its row group: spans stop at its end
    bool isHeader;
  };
  struct Cell {
    std::string text;
    uint32_t columns;
    uint32_t rows;  // 0: to the end of its group
    bool isHeader;
  };
  // Places the rows of one group, calling onRow(y, slots) for each.
  template <class OnRow>
  void placeGroup(size_t first, size_t end, OnRow onRow);

  std::vector<Row> rows_;
  std::vector<Cell> cells_;
  std::vector<uint32_t> firstCell_;  // per row: its first cell in cells_; one more at the end
  size_t width_ = 0;
  size_t dataRows_ = 0;
  std::vector<std::string> header_;
  // Scratch of the placement: per column, the cells of rows above that
  // reach down into it; the row's slots; the row handed out.
  struct Span {
    int32_t cell;
    size_t lastRow;
  };
  std::vector<std::vector<Span>> carried_;
  std::vector<int32_t> slots_;
  std::vector<std::string_view> out_;
};

}  // namespace dom
