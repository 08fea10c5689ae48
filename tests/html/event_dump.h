// Readable dumps of tokenizer events, one line per event, for table-driven
// tests: `open "a"`, `attr "href" "x"`, `close`, `text "a b"`, `error "name
// expected"`, `eof` ... Texts are quoted with C-style escapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "html/parsexml.h"

namespace htmltest {

// The options the tree builder uses.
inline constexpr html::XmlOptionSet kHtmlOptions{html::keepSpaceRuns, html::keepComments,
                                                 html::acceptUnquotedValues,
                                                 html::acceptBareAttributes};

// A text in double quotes, bytes outside printable ASCII escaped.
std::string quoted(std::string_view text);

// The current event of `parser` as one line.
std::string describeEvent(const html::XmlParser& parser);

// Every event of `text` up to and including the first end of input (at most
// `limit` events, so that a tokenizer that never ends still fails cleanly).
std::vector<std::string> dumpEvents(std::string_view text,
                                    html::XmlOptionSet flags = kHtmlOptions, int limit = 1000);

// Lines joined by LF, for comparisons that show a readable difference.
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace htmltest
