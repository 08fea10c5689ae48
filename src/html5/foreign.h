// The name adjustments of SVG and MathML content: the tokenizer lower-cases
// every name, and these tables give back the spellings SVG and MathML use.
#pragma once

#include <string_view>

namespace html5 {

// The SVG spelling of a lower-cased tag name ("foreignobject" gives
// "foreignObject"); the name itself when SVG spells it so.
std::string_view adjustSvgTagName(std::string_view name);
// The same for attribute names of SVG elements ("viewbox" gives "viewBox").
std::string_view adjustSvgAttributeName(std::string_view name);
// The same for MathML attribute names ("definitionurl").
std::string_view adjustMathAttributeName(std::string_view name);
// Whether an attribute of a foreign element is in the xlink, xml or xmlns
// namespace ("xlink:href", "xml:lang", "xmlns"); its name keeps the prefix.
bool isNamespacedAttribute(std::string_view name);

}  // namespace html5
