// Console line writer and reader.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace app {

// Writes the pieces one after the other, then a line feed, all under the
// standard-output lock, through the program's output writer (app/output.h).
// On a terminal every line is written at once; otherwise lines collect in
// the writer's buffer, which is written when it fills, before input is read,
// before anything goes to standard error, and at exit. Bytes pass unchanged
// (NULs included). A failed or short write is ignored.
void echo(std::initializer_list<std::string_view> pieces);
inline void echo(std::string_view line) { echo({line}); }

// Reads one line from `stream`: the bytes before the first line feed, less one
// carriage return right before it. At end of input the bytes read so far are
// the last line. Raises EOFError "EOF reached" when no byte at all was read,
// IOError for a read error (an interrupted read is retried). Buffered output
// is written first.
std::string readLine(FILE* stream);

}  // namespace app
