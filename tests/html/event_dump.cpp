/*
 * Turns tokenizer events into lines of text, so that a test can compare a whole run as strings.
 * dumpEvents opens a parser, steps it and has describeEvent word each event; the texts in a line
 * go through quoted, which keeps control and high bytes visible. joinLines then makes one string
 * of the list.
 */
#include "event_dump.h"

#include <cstdio>

namespace htmltest {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, byte C3 would be negative and print as FFFFFFC3; the cast keeps it at
    // two digits.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Needs five bytes: backslash, x, two digits and the NUL.
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string describeEvent(const html::XmlParser& p) {
  using namespace html;
  const std::string_view text = eventText(p).bytes;
  const std::string_view text2 = eventText2(p).bytes;
  switch (p.kind) {
    case xmlError: return "error " + quoted(errorMessages[p.errorCode]);
    case xmlEndOfInput: return "eof";
    case xmlTextRun: return "text " + quoted(text);
    case xmlSpaceRun: return "space " + quoted(text);
    case xmlCommentText: return "comment " + quoted(text);
    case xmlInstruction: return "pi " + quoted(text) + " " + quoted(text2);
    case xmlTagStart: return "start " + quoted(text);
    case xmlTagEnd: return "end " + quoted(text);
    case xmlTagOpen: return "open " + quoted(text);
    case xmlAttr: return "attr " + quoted(text) + " " + quoted(text2);
    case xmlTagClose: return "close";
    case xmlCDataSection: return "cdata " + quoted(text);
    case xmlEntityRef: return "entity " + quoted(text);
    case xmlMarkupDecl: return "decl " + quoted(text);
  }
  // The switch has no default, so a kind without a case ends up here.
  return "unknown event";
}

std::vector<std::string> dumpEvents(std::string_view text, html::XmlOptionSet flags, int limit) {
  html::XmlParser parser;
  html::open(parser, text, "test", flags);
  std::vector<std::string> lines;
  for (int i = 0; i < limit; ++i) {
    html::next(parser);
    lines.push_back(describeEvent(parser));
    // Tested after the push, so "eof" is the last line; a run stopped by the limit lacks it.
    if (parser.kind == html::xmlEndOfInput) break;
  }
  html::close(parser);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace htmltest
