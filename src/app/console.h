// Console line writer and reader.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace app {

// Writes the pieces one after the other, then a line feed, and flushes, all
// under the standard-output lock. Bytes pass unchanged (NULs included). A
// failed or short write is ignored.
void echo(std::initializer_list<std::string_view> pieces);
inline void echo(std::string_view line) { echo({line}); }

// Reads one line from `stream`: the bytes before the first line feed, less one
// carriage return right before it. At end of input the bytes read so far are
// the last line. Raises EOFError "EOF reached" when no byte at all was read,
// IOError for a read error (an interrupted read is retried).
std::string readLine(FILE* stream);

}  // namespace app
