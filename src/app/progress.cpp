/*
 * Shows a transfer's progress as one line on standard error, rewritten in place. Starting a source
 * wipes the line before it and restarts the clock; each update then has to pass two time checks
 * before it draws. A flag records whether a line is on screen, so clearing when nothing is drawn
 * writes nothing.
 */
#include "app/progress.h"

#include <cstdio>

#include "app/output.h"

namespace app {
namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string byteCountText(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // 1536 bytes become 1.5 with unit 1, "1.5 KiB". The bound of 4 keeps the index inside the table,
  // so larger counts stay in TiB.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string ProgressLine::text(int64_t total, int64_t received, double seconds, int64_t done,
                               int64_t given) {
  std::string line = byteCountText(static_cast<double>(received));
  if (total > 0) line += " of " + byteCountText(static_cast<double>(total));
  // The rate is the average since the source started, and is left out at zero seconds to avoid the
  // division.
  if (seconds > 0) line += ", " + byteCountText(static_cast<double>(received) / seconds) + "/s";
  if (given > 0) {
    line += ", source ";
    // The source under way is the one after those done: with 2 done of 5 this reads "source 3 of
    // 5".
    line += std::to_string(done + 1);
    line += " of ";
    line += std::to_string(given);
  } else {
    line += ", ";
    line += std::to_string(done);
    line += " sources done";
  }
  return line;
}

void ProgressLine::startSource(int64_t done) {
  if (!enabled_) return;
  clear();
  done_ = done;
  started_ = std::chrono::steady_clock::now();
}

void ProgressLine::update(int64_t total, int64_t received) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - started_ < kQuietStart || now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // Back to the line's start, the text, then the rest of the line erased.
  std::string line = "\r";
  line += text(total, received, seconds, done_, sourcesGiven_);
  // Without this, a shorter text would leave the tail of a longer one behind it.
  line += "\x1b[K";
  writeError(line);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  writeError("\r\x1b[K");
  shown_ = false;
}

}  // namespace app
