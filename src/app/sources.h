// The sources of the command-line mode: what a source text names, reading
// files and standard input whole, and the lists of sources given with
// --input.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytebuffer.h"

namespace app {

enum class SourceKind : unsigned char {
  url,            // http:// or https://, the scheme in any case
  standardInput,  // "-"
  file,           // anything else: a path
};

SourceKind sourceKind(std::string_view source);

// How a source is named in messages and in JSON: a URL's password masked.
std::string shownSource(const std::string& source);

// The whole content of a file, or of standard input. IOError naming the
// system's reason when it can't be opened or read.
base::ByteBuffer readWholeFile(const std::string& path);
base::ByteBuffer readStandardInput();

// The sources listed in a file, one per line, read as they are needed.
// Surrounding spaces, tabs and the carriage return of a CR LF are dropped
// and empty lines skipped.
class SourceList {
 public:
  // "-" reads standard input. IOError when the file can't be opened.
  explicit SourceList(const std::string& path);
  ~SourceList();
  SourceList(const SourceList&) = delete;
  SourceList& operator=(const SourceList&) = delete;

  // The next source, or nothing at the end of the list. IOError for a read
  // failure.
  std::optional<std::string> next();

 private:
  FILE* file_;
  bool owned_;
};

}  // namespace app
