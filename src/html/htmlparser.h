// The HTML tree builder: reads page text into a tree of dom nodes. It knows a
// fixed list of tag names, the tags that never have content and a few start
// tags that end the element that is open; every other mismatch is repaired
// by the end-tag rule of `untilElementEnd`. Bad markup never fails: problems
// become messages in a list the caller may pass in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytebuffer.h"
#include "base/listcount.h"
#include "base/stringstream.h"
#include "dom/xmltree.h"
#include "html/parsexml.h"

namespace html {

// The known tag names, listed once; the order gives the numbers (from 1).
#define HTML_TAGS(X)                                                                         \
  X(tagA, "a") X(tagAbbr, "abbr") X(tagAcronym, "acronym") X(tagAddress, "address")          \
  X(tagApplet, "applet") X(tagArea, "area") X(tagArticle, "article") X(tagAside, "aside")    \
  X(tagAudio, "audio") X(tagB, "b") X(tagBase, "base") X(tagBdi, "bdi") X(tagBdo, "bdo")     \
  X(tagBasefont, "basefont") X(tagBig, "big") X(tagBlockquote, "blockquote")                 \
  X(tagBody, "body") X(tagBr, "br") X(tagButton, "button") X(tagCanvas, "canvas")            \
  X(tagCaption, "caption") X(tagCenter, "center") X(tagCite, "cite") X(tagCode, "code")      \
  X(tagCol, "col") X(tagColgroup, "colgroup") X(tagCommand, "command")                       \
  X(tagDatalist, "datalist") X(tagDd, "dd") X(tagDel, "del") X(tagDetails, "details")        \
  X(tagDfn, "dfn") X(tagDialog, "dialog") X(tagDiv, "div") X(tagDir, "dir") X(tagDl, "dl")   \
  X(tagDt, "dt") X(tagEm, "em") X(tagEmbed, "embed") X(tagFieldset, "fieldset")              \
  X(tagFigcaption, "figcaption") X(tagFigure, "figure") X(tagFont, "font")                   \
  X(tagFooter, "footer") X(tagForm, "form") X(tagFrame, "frame") X(tagFrameset, "frameset")  \
  X(tagH1, "h1") X(tagH2, "h2") X(tagH3, "h3") X(tagH4, "h4") X(tagH5, "h5") X(tagH6, "h6")  \
  X(tagHead, "head") X(tagHeader, "header") X(tagHgroup, "hgroup") X(tagHtml, "html")        \
  X(tagHr, "hr") X(tagI, "i") X(tagIframe, "iframe") X(tagImg, "img") X(tagInput, "input")   \
  X(tagIns, "ins") X(tagIsindex, "isindex") X(tagKbd, "kbd") X(tagKeygen, "keygen")          \
  X(tagLabel, "label") X(tagLegend, "legend") X(tagLi, "li") X(tagLink, "link")              \
  X(tagMap, "map") X(tagMark, "mark") X(tagMenu, "menu") X(tagMeta, "meta")                  \
  X(tagMeter, "meter") X(tagNav, "nav") X(tagNobr, "nobr") X(tagNoframes, "noframes")        \
  X(tagNoscript, "noscript") X(tagObject, "object") X(tagOl, "ol")                           \
  X(tagOptgroup, "optgroup") X(tagOption, "option") X(tagOutput, "output") X(tagP, "p")      \
  X(tagParam, "param") X(tagPre, "pre") X(tagProgress, "progress") X(tagQ, "q")              \
  X(tagRp, "rp") X(tagRt, "rt") X(tagRuby, "ruby") X(tagS, "s") X(tagSamp, "samp")           \
  X(tagScript, "script") X(tagSection, "section") X(tagSelect, "select")                     \
  X(tagSmall, "small") X(tagSource, "source") X(tagSpan, "span") X(tagStrike, "strike")      \
  X(tagStrong, "strong") X(tagStyle, "style") X(tagSub, "sub") X(tagSummary, "summary")      \
  X(tagSup, "sup") X(tagTable, "table") X(tagTbody, "tbody") X(tagTd, "td")                  \
  X(tagTextarea, "textarea") X(tagTfoot, "tfoot") X(tagTh, "th") X(tagThead, "thead")        \
  X(tagTime, "time") X(tagTitle, "title") X(tagTr, "tr") X(tagTrack, "track")                \
  X(tagTt, "tt") X(tagU, "u") X(tagUl, "ul") X(tagVar, "var") X(tagVideo, "video")           \
  X(tagWbr, "wbr")

// 0 for every unknown tag name, then the known ones. One byte.
enum HtmlTag : uint8_t {
  tagUnknown,
#define HTML_TAG_ENUM(id, name) id,
  HTML_TAGS(HTML_TAG_ENUM)
#undef HTML_TAG_ENUM
};
inline constexpr int kHtmlTagCount = 1 HTML_TAGS(BASE_COUNT_ENTRY);  // with tagUnknown
static_assert(tagA == 1 && tagDiv == 34 && tagLi == 69 && tagP == 85 && tagWbr == 123);

// The name of a known tag ("a", "div" ...); "" for tagUnknown.
std::string_view tagName(HtmlTag tag);

// True for the tags that never have content (area, base, br, img ...).
bool isStandalone(HtmlTag tag);

// True when a start tag `incoming` ends an open element `open` (a `p` is
// ended by another `p`, an `li` by another `li` ...).
bool endsImplicitly(HtmlTag open, HtmlTag incoming);

// Exact, case-sensitive look-up among the known names; tagUnknown when absent.
HtmlTag toHtmlTag(std::string_view name);
// The tag of a name in any letter case (A-Z folded to a-z).
HtmlTag htmlTag(std::string_view name);
// The tag of an element, looked up once and kept in its clientData slot.
HtmlTag htmlTag(const dom::XmlNode& element);

// The source name used when none is given.
inline constexpr std::string_view kDefaultSourceName = "unknown_html_doc";

// Reads a page in place and returns the root of its tree (never null). When
// the top level holds exactly one node, that node is the root; otherwise the
// root is an element "document" holding the top-level nodes.
dom::XmlNode parseHtml(std::string_view text);
// As above, taking the page: its long texts stay in it rather than being
// copied, and the tree keeps the page alive as long as they need it.
dom::XmlNode parseHtml(base::ByteBuffer&& page);
dom::XmlNode parseHtml(const base::StringStream& stream);
// As above, appending the reader's messages ("source(line, column) Error:
// ...") to `messages`.
dom::XmlNode parseHtml(const base::StringStream& stream, std::string_view sourceName,
                       std::vector<std::string>& messages);
dom::XmlNode parseHtml(std::string_view text, std::string_view sourceName,
                       std::vector<std::string>& messages);

// Whether a root is the element "document" the reader put around the
// top-level nodes (none, or more than one) rather than a node of the page:
// a page may well hold a "document" element of its own.
enum class AddedRoot : uint8_t { No, Yes };
struct ParsedPage {
  dom::XmlNode root;
  AddedRoot addedRoot = AddedRoot::No;
};
// As parseHtml(page), saying also whether the root was added.
ParsedPage parseHtmlPage(base::ByteBuffer&& page);

}  // namespace html
