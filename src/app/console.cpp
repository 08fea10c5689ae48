#include "console.h"

#include <cerrno>
#include <cstring>

#include "app/output.h"
#include "base/callchain.h"
#include "base/failure.h"

namespace app {
namespace {

constexpr size_t kInitialLineCapacity = 80;
constexpr size_t kLineGrowth = 128;

}  // namespace

void echo(std::initializer_list<std::string_view> pieces) {
  // The mode follows standard output as it is at the first line.
  static const bool modeChosen = (followTerminal(), true);
  (void)modeChosen;
  flockfile(stdout);
  for (std::string_view piece : pieces) writeOut(piece);
  endOutLine();
  funlockfile(stdout);
}

std::string readLine(FILE* stream) {
  RECORD_CALL();
  // Whatever was printed (the prompt) is out before the program waits.
  flushOut();
  std::string line;
  line.reserve(kInitialLineCapacity);
  bool readAny = false;
  for (;;) {
    const int c = getc(stream);
    if (c == EOF) {
      if (ferror(stream)) {
        const int code = errno;
        clearerr(stream);
        if (code == EINTR) continue;
        throw base::IOError("errno: " + std::to_string(code) + " `" + std::strerror(code) + "`");
      }
      if (!readAny) throw base::EOFError("EOF reached");
      return line;
    }
    readAny = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (line.size() == line.capacity()) line.reserve(line.capacity() + kLineGrowth);
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace app
