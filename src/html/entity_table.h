// The compiled-in table of named character references (generated into
// entity_table.cpp by tools/gen_entities.py). Used only by entities.cpp.
#pragma once

#include <cstdint>

namespace html::entitytable {

struct EntityRow {
  uint16_t nameOffset;  // into kNames
  uint8_t nameLength;
  uint32_t codePoint;
};

inline constexpr int kBucketBits = 11;
inline constexpr int kBucketCount = 1 << kBucketBits;
inline constexpr int kRowCount = 2031;

extern const char kNames[];
extern const uint16_t kBucketStart[kBucketCount + 1];
extern const EntityRow kRows[kRowCount];

}  // namespace html::entitytable
