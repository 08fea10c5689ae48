// The named sets of tags the tree builder tests: each written once, as a
// bit set over the tag numbers, so a test is one shift and mask.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "html5/reader.h"
#include "html5/tags.h"

namespace html5 {

class TagSet {
 public:
  constexpr TagSet(std::initializer_list<Tag> tags) {
    for (Tag tag : tags) words_[index(tag) / 64] |= uint64_t{1} << (index(tag) % 64);
  }
  constexpr bool has(Tag tag) const {
    return (words_[index(tag) / 64] >> (index(tag) % 64) & 1) != 0;
  }

 private:
  static constexpr size_t index(Tag tag) { return static_cast<size_t>(tag); }
  std::array<uint64_t, (kTagCount + 63) / 64> words_{};
};

namespace sets {
using enum Tag;

// Elements with special parsing rules, of the HTML namespace.
inline constexpr TagSet kSpecialHtml = {
    address, applet, area, article, aside, base, basefont, bgsound, blockquote, body, br,
    button, caption, center, col, colgroup, dd, details, dir, div, dl, dt, embed, fieldset,
    figcaption, figure, footer, form, frame, frameset, h1, h2, h3, h4, h5, h6, head, header,
    hgroup, hr, html, iframe, img, input, keygen, li, link, listing, main, marquee, menu, meta,
    nav, noembed, noframes, noscript, object, ol, p, param, plaintext, pre, script, search,
    section, select, source, style, summary, table, tbody, td, templateTag, textarea, tfoot, th,
    thead, title, tr, track, ul, wbr, xmp};
// The MathML text integration points, special and scope boundaries too.
inline constexpr TagSet kMathText = {mi, mo, mn, ms, mtext};
inline constexpr TagSet kSpecialMath = {mi, mo, mn, ms, mtext, annotationXml};
// The SVG HTML integration points, special and scope boundaries too.
inline constexpr TagSet kSpecialSvg = {foreignObject, desc, title};

inline constexpr TagSet kFormatting = {a,     b,    big,    code,   em, font, i,
                                       nobr,  s,    small,  strike, strong, tt, u};
// The boundaries of "in scope", HTML part; the foreign part is kSpecialMath
// and kSpecialSvg.
inline constexpr TagSet kScopeHtml = {applet, caption, html, table, td, th, marquee, object,
                                      templateTag};
inline constexpr TagSet kTableScope = {html, table, templateTag};
// What "generate implied end tags" closes, and its thorough form.
inline constexpr TagSet kImpliedEnd = {dd, dt, li, optgroup, option, p, rb, rp, rt, rtc};
inline constexpr TagSet kImpliedEndThorough = {caption, colgroup, dd, dt, li, optgroup,
                                               option, p, rb, rp, rt, rtc, tbody, td,
                                               tfoot, th, thead, tr};
inline constexpr TagSet kHeadings = {h1, h2, h3, h4, h5, h6};
// Start tags in foreign content that leave it for HTML.
inline constexpr TagSet kBreakout = {b, big, blockquote, body, br, center, code, dd, div, dl,
                                     dt, em, embed, h1, h2, h3, h4, h5, h6, head, hr, i, img,
                                     li, listing, menu, meta, nobr, ol, p, pre, ruby, s, small,
                                     span, strong, strike, sub, sup, table, tt, u, ul, var};
// The `address` ... `ul` group of "in body" start tags that close a p.
inline constexpr TagSet kClosesP = {address, article, aside, blockquote, center, details,
                                    dialog, dir, div, dl, fieldset, figcaption, figure, footer,
                                    header, hgroup, main, menu, nav, ol, p, search, section,
                                    summary, ul};
// The "in body" end tags that close a block of that name.
inline constexpr TagSet kBlockEnd = {address, article, aside, blockquote, button, center,
                                     details, dialog, dir, div, dl, fieldset, figcaption,
                                     figure, footer, header, hgroup, listing, main, menu, nav,
                                     ol, pre, search, section, summary, ul};
inline constexpr TagSet kTableSections = {tbody, tfoot, thead};
inline constexpr TagSet kTableFoster = {table, tbody, tfoot, thead, tr};

}  // namespace sets
}  // namespace html5
