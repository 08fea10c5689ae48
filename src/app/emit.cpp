/*
 * Prints a matched element in the chosen format. The text formats build their output in the
 * printer's scratch strings, while markup is streamed through a sink in pieces. JSON mixes both:
 * the line is built and written up to the html member, the rendering follows piece by piece as an
 * encoded string, and the closing brace ends the line. The scratch strings are overwritten from
 * match to match, so nothing may keep a view into them.
 */
#include "app/emit.h"

#include "app/json.h"
#include "app/output.h"
#include "base/ascii.h"
#include "dom/render.h"

namespace app {
namespace {

// Renderings go to the output as they are made, so memory never depends on
// the size of one (an element holding thousands of deeply indented ones).
void toOutput(void*, std::string_view piece) { writeOut(piece); }

void printMarkup(const dom::XmlNode& element) {
  dom::MarkupSink sink(toOutput, nullptr);
  dom::renderMarkup(sink, element);
  // What the sink still holds must be out before the caller ends the line.
  sink.flush();
}

// The rendering as a JSON string, encoded and written piece by piece.
struct JsonMarkupOutput {
  // One writer serves all the pieces of a rendering, so the string is opened and closed once.
  JsonStringWriter writer;
  std::string& scratch;
};

void toJsonOutput(void* context, std::string_view piece) {
  auto& out = *static_cast<JsonMarkupOutput*>(context);
  out.scratch.clear();
  out.writer.add(out.scratch, piece);
  writeOut(out.scratch);
}

void printMarkupAsJson(std::string& scratch, const dom::XmlNode& element) {
  JsonMarkupOutput out{{}, scratch};
  scratch.clear();
  out.writer.begin(scratch);
  writeOut(scratch);
  dom::MarkupSink sink(toJsonOutput, &out);
  dom::renderMarkup(sink, element);
  // Flushed before finish, because the last pieces belong inside the string.
  sink.flush();
  scratch.clear();
  out.writer.finish(scratch);
  writeOut(scratch);
}

void printAttribute(MatchPrinter& p, const dom::XmlNode& element) {
  const std::optional<std::string_view> value = attributeValue(element, p.attributeName);
  // An empty value still prints an empty line; an element without the attribute prints nothing.
  if (value) writeOutLine(*value);
}

void printJson(MatchPrinter& p, const dom::XmlNode& element) {
  std::string& line = p.line;
  line.clear();
  line += "{\"source\": ";
  appendJsonString(line, p.source);
  line += ", \"tag\": ";
  appendJsonString(line, dom::tag(element));
  line += ", \"attrs\": {";
  if (const dom::StringTable& table = dom::attrs(element)) {
    bool first = true;
    for (const dom::TableSlot& pair : dom::pairs(table)) {
      if (!first) line += ", ";
      first = false;
      appendJsonString(line, pair.key);
      line += ": ";
      appendJsonString(line, pair.value);
    }
  }
  line += "}, \"text\": ";
  p.text.clear();
  p.texts.append(p.text, element, dom::TextLayout::oneLine);
  appendJsonString(line, p.text);
  line += ", \"html\": ";
  // Written out now because printMarkupAsJson takes `line` as its scratch and clears it first.
  writeOut(line);
  printMarkupAsJson(line, element);
  writeOutLine("}");
}

}  // namespace

std::optional<std::string_view> attributeValue(const dom::XmlNode& element, std::string_view name) {
  const dom::StringTable& table = dom::attrs(element);
  if (!table) return std::nullopt;
  for (const dom::TableSlot& pair : dom::pairs(table)) {
    // The first pair that matches wins. The view owns nothing, so it is good only while the
    // element's attributes stay in place.
    if (base::equalsIgnoreCaseAscii(pair.key, name)) return pair.value;
  }
  return std::nullopt;
}

void printValue(std::string_view value) { writeOutLine(value); }

void printMatch(MatchPrinter& p, const dom::XmlNode& element) {
  switch (p.format) {
    case OutputFormat::html:
      printMarkup(element);
      endOutLine();
      break;
    case OutputFormat::text:
      p.text.clear();
      p.texts.append(p.text, element, dom::TextLayout::oneLine);
      writeOutLine(p.text);
      break;
    case OutputFormat::lines:
      p.line.clear();
      p.blocks.appendBefore(p.line);
      p.texts.append(p.line, element, dom::TextLayout::lines);
      writeOutLine(p.line);
      break;
    case OutputFormat::csv:
    case OutputFormat::tsv:
      p.text.clear();
      p.texts.append(p.text, element, dom::TextLayout::oneLine);
      p.line.clear();
      appendMatchRow(p.line, p.records, dom::tag(element), p.text);
      writeOut(p.line);
      break;
    case OutputFormat::attribute:
      printAttribute(p, element);
      break;
    case OutputFormat::json:
      printJson(p, element);
      break;
  }
}

}  // namespace app
