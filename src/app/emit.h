// Printing the matches of the command-line mode in each output format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/cli_options.h"
#include "dom/xmltree.h"
#include "select/selector.h"

namespace app {

// What every match of one source is printed with, and the buffers reused
// from one match to the next.
struct MatchPrinter {
  OutputFormat format = OutputFormat::html;
  std::string attributeName;  // OutputFormat::attribute
  bool resolveLinks = false;  // attribute values are URL references
  std::string base;           // what they are resolved against; "" leaves them as they are
  std::string source;         // the source as shown (JSON's "source")

  css::TreeTexts texts;  // the text contents of the tree matched, reset per source
  std::string text;    // scratch: a text content
  std::string line;    // scratch: the line being built
};

// Prints `element` as the printer's format says, through the output writer.
void printMatch(MatchPrinter& printer, const dom::XmlNode& element);

// The value of the attribute of `element` named `name` in any ASCII case,
// if it has one.
std::optional<std::string_view> attributeValue(const dom::XmlNode& element, std::string_view name);

}  // namespace app
