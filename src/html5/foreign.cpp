/*
 * Restores the mixed-case spellings of SVG and MathML names from lower-cased ones, and recognizes
 * the attributes that belong to a namespace. The two SVG functions share one binary search over
 * constant tables of pairs, while the MathML function and the namespace test compare directly. A
 * name with no entry comes back as the caller's own view, so such a result lives no longer than
 * the text passed in. Nothing here keeps state or folds case: input has to be in lower case
 * already.
 */
#include "html5/foreign.h"

#include <array>
#include <utility>

namespace html5 {
namespace {

using Rename = std::pair<std::string_view, std::string_view>;

// New rows must keep the byte order of the first column, or the search can miss rows that are
// present. A name needs a row only if its SVG spelling has a capital; others fall through
// unchanged.
constexpr Rename kSvgTags[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

// Kept apart from the tags because the sets differ: glyphref is in both, viewbox only here. The
// same ordering rule holds.
constexpr Rename kSvgAttributes[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

// Matched in full, prefix included, by a linear scan, so the list needs no order. A prefix alone
// is not enough: xml:base has no entry and gives false.
constexpr std::string_view kNamespacedAttributes[] = {
    "xlink:actuate", "xlink:arcrole", "xlink:href", "xlink:role", "xlink:show",
    "xlink:title",   "xlink:type",    "xml:lang",   "xml:space", "xmlns", "xmlns:xlink",
};

// The tables are sorted by their lower-cased names.
template <size_t N>
std::string_view rename(const Rename (&table)[N], std::string_view name) {
  // Rows before low are less than the name, and rows from high on are not. For foreignobject in
  // the 37 tag rows, mid goes 18, 28, 33, 31, 32 and low ends at 32, its row.
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (table[mid].first < name) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // low equals N when the name sorts after the last row, so that is tested before the table is
  // read. The tag div ends on the feblend row, differs from it and is returned as it came.
  return low < N && table[low].first == name ? table[low].second : name;
}

}  // namespace

std::string_view adjustSvgTagName(std::string_view name) { return rename(kSvgTags, name); }

std::string_view adjustSvgAttributeName(std::string_view name) {
  return rename(kSvgAttributes, name);
}

std::string_view adjustMathAttributeName(std::string_view name) {
  return name == "definitionurl" ? std::string_view("definitionURL") : name;
}

bool isNamespacedAttribute(std::string_view name) {
  // The shortest entry, xmlns, has five characters, and every entry starts with x. The length test
  // comes first so that name[0] is not read from an empty view.
  if (name.size() < 5 || name[0] != 'x') return false;
  for (std::string_view known : kNamespacedAttributes) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace html5
