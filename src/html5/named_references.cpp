// A name written whole with its ";" is found in the hash table. Otherwise:
// the rows are sorted by name, so the names that share the bytes read so far
// are one range of rows; each further byte narrows the range by two binary
// searches on the byte at that depth. A name as long as the depth is the
// first of its range (a prefix sorts first) and is the longest match so far.
#include "html5/named_references.h"

#include <algorithm>

#include "html5/named_reference_table.h"

namespace html5 {

namespace {

using namedreferences::kFirstRow;
using namedreferences::kNames;
using namedreferences::kRows;
using namedreferences::Row;

// The byte of a row's name at `depth` (the row's name is longer than that).
unsigned char nameByte(const Row& row, size_t depth) {
  return static_cast<unsigned char>(kNames[row.nameOffset + depth]);
}

bool isAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The longest name of the table (with its ";").
constexpr size_t kLongestName = 32;

std::string_view nameOf(const Row& row) { return std::string_view(kNames + row.nameOffset, row.nameLength); }

// Most references are written whole, with their ";": then the longest match
// is the whole name or nothing longer, found by one binary search.
bool findWholeName(std::string_view text, NamedReferenceMatch& match) {
  size_t end = 0;
  while (end < text.size() && end <= kLongestName && isAsciiAlphanumeric(text[end])) ++end;
  if (end == text.size() || text[end] != ';') return false;
  const std::string_view name = text.substr(0, end + 1);
  uint32_t hash = 2166136261u;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  constexpr size_t mask = namedreferences::kSlotCount - 1;
  for (size_t slot = hash & mask; namedreferences::kSlots[slot] != 0; slot = (slot + 1) & mask) {
    const Row& row = kRows[namedreferences::kSlots[slot] - 1];
    if (nameOf(row) == name) {
      match.length = name.size();
      match.utf8 = std::string_view(row.utf8, row.utf8Length);
      return true;
    }
  }
  return false;
}

}  // namespace

NamedReferenceMatch longestNamedReference(std::string_view text) {
  NamedReferenceMatch best;
  if (text.empty() || findWholeName(text, best)) return best;
  const auto first = static_cast<unsigned char>(text[0]);
  if (first >= 128) return best;
  const Row* lo = kRows + kFirstRow[first];
  const Row* hi = kRows + kFirstRow[first + 1];
  for (size_t depth = 1; lo != hi; ++depth) {
    // Every row in [lo, hi) begins with text[0, depth).
    if (lo->nameLength == depth) {
      best.length = depth;
      best.utf8 = std::string_view(lo->utf8, lo->utf8Length);
      ++lo;
    }
    if (depth == text.size() || lo == hi) break;
    const auto c = static_cast<unsigned char>(text[depth]);
    lo = std::lower_bound(lo, hi, c, [depth](const Row& row, unsigned char b) { return nameByte(row, depth) < b; });
    hi = std::upper_bound(lo, hi, c, [depth](unsigned char b, const Row& row) { return b < nameByte(row, depth); });
  }
  return best;
}

}  // namespace html5
