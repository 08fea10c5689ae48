#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dom/cellpool.h"

namespace {

// Live cells never overlap, across chunk boundaries and after recycling, and
// each holds its whole size.
TEST(CellPool, LiveCellsAreDistinctAndWhole) {
  struct Row {
    const char* name;
    size_t cellSize;
  } rows[] = {{"tiny cells round up", 3}, {"node-sized", 56}, {"odd size", 44}, {"large", 4000},
              {"larger than a chunk", 70000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dom::CellPool pool(row.cellSize);
    std::vector<unsigned char*> cells;
    // Enough cells to span several chunks; free every third one and refill.
    for (int i = 0; i < (row.cellSize > 1000 ? 200 : 5000); ++i) cells.push_back(static_cast<unsigned char*>(pool.allocate()));
    for (size_t i = 0; i < cells.size(); i += 3) pool.release(cells[i]);
    for (size_t i = 0; i < cells.size(); i += 3) {
      cells[i] = static_cast<unsigned char*>(pool.allocate());
    }
    for (size_t i = 0; i < cells.size(); ++i) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(cells[i]) % 8, 0U);
      std::memset(cells[i], static_cast<int>(i & 0xff), row.cellSize);
    }
    for (size_t i = 0; i < cells.size(); ++i) {
      const auto expected = static_cast<unsigned char>(i & 0xff);
      ASSERT_TRUE(std::all_of(cells[i], cells[i] + row.cellSize,
                              [&](unsigned char b) { return b == expected; }))
          << "cell " << i << " was overwritten";
    }
    for (unsigned char* cell : cells) pool.release(cell);
  }
}

}  // namespace
