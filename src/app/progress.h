// The progress line of the command-line mode: on a terminal's standard
// error, for a source that takes longer than about a second, one line
// redrawn in place (bytes received, the total when known, the rate, and the
// sources done), cleared when the source is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace app {

// Whether the line is drawn at all.
enum class ProgressShown : bool { No, Yes };

class ProgressLine {
 public:
  // `sourcesGiven` 0: not known in advance (lists are read as they go).
  ProgressLine(ProgressShown shown, int64_t sourcesGiven)
      : enabled_(shown == ProgressShown::Yes), sourcesGiven_(sourcesGiven) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }
  // A source starts; `done` sources are done before it.
  void startSource(int64_t done);
  // Bytes of its body have arrived: `total` expected (0 when unknown) and
  // `received` so far. Draws at most ten times a second, and only once the
  // source has taken a second.
  void update(int64_t total, int64_t received);
  // Removes the line, if one is shown.
  void clear();

  // The text of the line (without the redraw controls).
  static std::string text(int64_t total, int64_t received, double seconds, int64_t done,
                          int64_t given);

 private:
  bool enabled_;
  int64_t sourcesGiven_;
  int64_t done_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point drawn_{};
};

// "999 B", "1.5 KiB", "20.0 MiB", "3.2 GiB".
std::string byteCountText(double bytes);

}  // namespace app
