// Printing the matches of the command-line mode in each output format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/record_output.h"
#include "dom/readable_text.h"
#include "dom/xmltree.h"

namespace app {

enum class OutputFormat : unsigned char {
  html,       // each match rendered as markup
  text,       // each match's readable text on one line
  attribute,  // the value of one attribute, for the matches that have it
  json,       // one JSON object per match
  csv,        // one CSV line per match (or row of fields), after one header
  tsv,        // the same, tab-separated
  lines,      // each match's text laid out on lines as the page reads
};

// The formats by name, each listed once: what -f takes, the help and the
// messages are made from this.
struct FormatName {
  const char* name;  // "attr:" takes the attribute's name after it
  OutputFormat format;
  const char* help;
};
inline constexpr FormatName kFormatNames[] = {
    {"html", OutputFormat::html, "each match as markup, then a line feed (the default)"},
    {"text", OutputFormat::text,
     "each match's text as the page reads it (blocks apart, no scripts), one line per match"},
    {"json", OutputFormat::json,
     "JSON Lines: {\"source\", \"tag\", \"attrs\", \"text\", \"html\"} per match, or \"source\"\n"
     "and the fields per row; bytes that are not valid UTF-8 are each replaced by U+FFFD"},
    {"attr:NAME", OutputFormat::attribute, "the value of attribute NAME of each match that has it, one per line"},
    {"csv", OutputFormat::csv,
     "CSV after one header line: source, tag, text per match, or source and the fields;\n"
     "with --table, each table's header and rows, tables separated by an empty line"},
    {"tsv", OutputFormat::tsv, "the same, tab-separated; tab, LF, CR and \\ written \\t, \\n, \\r, \\\\"},
    {"lines", OutputFormat::lines,
     "each match's text on lines as the page reads (blocks, br, cells by tabs),\n"
     "matches separated by an empty line"},
};

// What every match of one source is printed with, and the buffers reused
// from one match to the next.
struct MatchPrinter {
  OutputFormat format = OutputFormat::html;
  std::string attributeName;  // OutputFormat::attribute
  std::string source;         // the source as shown (JSON's "source")

  dom::ReadableTexts texts;  // the readable texts of the tree matched, reset per source
  RecordPrinter records;     // csv and tsv
  BlockSeparator blocks;     // lines
  std::string text;    // scratch: a text content
  std::string line;    // scratch: the line being built
};

// Prints `element` as the printer's format says, through the output writer.
void printMatch(MatchPrinter& printer, const dom::XmlNode& element);

// Prints a value the caller made (a resolved link) on a line of its own.
void printValue(std::string_view value);

// The value of the attribute of `element` named `name` in any ASCII case,
// if it has one.
std::optional<std::string_view> attributeValue(const dom::XmlNode& element, std::string_view name);

}  // namespace app
