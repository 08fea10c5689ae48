// Text written into JSON output. Page text is bytes of any kind; what goes
// out is always a valid JSON string in valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Appends `bytes` as a JSON string literal, quotes included. `"` and `\` are
// escaped; control characters below 0x20 become \b \f \n \r \t or \u00XX, DEL
// becomes \u007f. Each byte that is not part of a well-formed UTF-8 sequence
// (a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate, a value above U+10FFFF, the bytes 0xC0, 0xC1 and 0xF5 to 0xFF)
// is replaced by U+FFFD, one replacement per byte. Well-formed sequences are
// copied as they are.
void appendJsonString(std::string& out, std::string_view bytes);

// The same JSON string literal, written as its bytes arrive in pieces: begin,
// add each piece, finish. The result is that of appendJsonString over the
// pieces joined; the few bytes of a UTF-8 sequence cut by the end of a piece
// wait for the next one.
class JsonStringWriter {
 public:
  void begin(std::string& out);
  void add(std::string& out, std::string_view piece);
  void finish(std::string& out);

 private:
  char held_[3] = {};
  size_t heldCount_ = 0;
};

}  // namespace app
