/*
 * Prints a tree depth first into one string that the whole recursion shares, each node adding its
 * line before its children's. Elements finish inside the switch; the other kinds add a label there
 * and share the quoted text after it.
 */
#include "tree_dump.h"

#include "event_dump.h"

namespace htmltest {
namespace {

void addOutline(std::string& out, const dom::XmlNode& node, int depth) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  // A null node still takes an indented line, so a null root yields "null" and a newline.
  if (!node) {
    out += "null\n";
    return;
  }
  switch (dom::kind(node)) {
    case dom::xnElement:
      out += '<';
      out += dom::tag(node);
      if (dom::attrs(node)) {
        for (const dom::TableSlot& pair : dom::pairs(dom::attrs(node))) {
          out += ' ';
          out += pair.key;
          out += '=';
          out += quoted(pair.value);
        }
      }
      out += ">\n";
      for (int64_t i = 0; i < dom::len(node); ++i) addOutline(out, dom::child(node, i), depth + 1);
      return;
    case dom::xnText: out += "text "; break;
    case dom::xnVerbatimText: out += "verbatim "; break;
    case dom::xnCData: out += "cdata "; break;
    case dom::xnEntity: out += "entity "; break;
    case dom::xnComment: out += "comment "; break;
  }
  out += quoted(dom::text(node));
  out += '\n';
}

}  // namespace

std::string outline(const dom::XmlNode& node) {
  std::string out;
  addOutline(out, node, 0);
  return out;
}

}  // namespace htmltest
