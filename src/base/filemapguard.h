// A file mapped for reading can shrink while it is mapped: another program
// truncates or rewrites it. Touching a mapped page past its new end then
// raises SIGBUS, which would end the whole run. Guarded mappings are known
// to a SIGBUS handler that puts zero-filled pages in place of the lost ones
// and counts the event: the reader goes on over zeros, and the caller, seeing
// the count move, fails what it read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// Makes [begin, begin + length) a guarded mapping (installing the handler on
// first use). False when too many are guarded already: the caller then does
// without the mapping.
bool guardMapping(const char* begin, size_t length) noexcept;

// Forgets the guarded mapping that starts at `begin`, before it is unmapped.
void unguardMapping(const char* begin) noexcept;

// How many times so far a guarded mapping was found shorter than its file
// had been.
uint64_t shrunkMappings() noexcept;

}  // namespace base
