// The failure line: one line whatever the message holds.
#include "app/messages.h"

#include <gtest/gtest.h>

namespace {

// Each carriage return or line feed inside the message becomes a space, so "\r\n" leaves two,
// while the one at the end leaves nothing extra. An empty source is left out together with its
// colon.
TEST(FailureLine, NamesTheSourceAndTheTypeOnOneLine) {
  struct Row {
    const char* name;
    const char* source;
    const char* message;
    const char* expected;
  } rows[] = {
      {"plain", "http://h/", "no route", "scraper: http://h/: no route [OSError]\n"},
      {"line feeds and carriage returns", "page.html", "one\r\ntwo\rthree\n",
       "scraper: page.html: one  two three [OSError]\n"},
      {"without a source", "", "can't read list.txt", "scraper: can't read list.txt [OSError]\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(app::failureLine(row.source, row.message, "OSError"), row.expected);
  }
}

}  // namespace
