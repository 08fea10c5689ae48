/*
 * Sorts a doctype token into quirks, limited quirks or no quirks by comparing its name and
 * identifiers with fixed tables. The tests run from the strongest verdict to the weakest and the
 * first that matches decides, so their order matters. The table entries are written in lower case
 * because only the page's text is folded before a comparison. Nothing is stored between calls, and
 * the result depends on the token alone.
 */
#include "html5/quirks.h"

#include <string_view>

namespace html5 {
namespace {

// Public identifiers that put a page in quirks mode when they start it
// (compared without regard to ASCII case).
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19970916::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};
// Compared whole, not as prefixes: "html" as a prefix would also catch every longer identifier
// that begins with it.
constexpr std::string_view kQuirksPublicIds[] = {
    "-//w3o//dtd w3 html strict 3.0//en//", "-/w3c/dtd html 4.0 transitional/en", "html"};
constexpr std::string_view kQuirksSystemId =
    "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd";
// Quirks without a system identifier, limited quirks with one.
constexpr std::string_view kHtml401Prefixes[] = {"-//w3c//dtd html 4.01 frameset//",
                                                 "-//w3c//dtd html 4.01 transitional//"};
constexpr std::string_view kLimitedQuirksPrefixes[] = {"-//w3c//dtd xhtml 1.0 frameset//",
                                                       "-//w3c//dtd xhtml 1.0 transitional//"};

// Folds ASCII letters only, 'A' (65) to 'a' (97); other bytes, those of multi-byte characters
// included, pass unchanged whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `lowered` is lower case already.
bool equalsFolded(std::string_view text, std::string_view lowered) {
  // Equal sizes also keep the index below within both views.
  if (text.size() != lowered.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowered[i]) return false;
  }
  return true;
}

// A text equal to the prefix counts as starting with it; a shorter one never does.
bool startsFolded(std::string_view text, std::string_view lowered) {
  return text.size() >= lowered.size() && equalsFolded(text.substr(0, lowered.size()), lowered);
}

// N is deduced from the table passed, so a table can grow without a count to update here.
template <size_t N>
bool startsWithAny(std::string_view text, const std::string_view (&prefixes)[N]) {
  for (std::string_view prefix : prefixes) {
    if (startsFolded(text, prefix)) return true;
  }
  return false;
}

}  // namespace

QuirksMode quirksOfDoctype(const Token& doctype) {
  // The name is compared exactly, without folding, so it has to arrive in lower case to pass.
  if (doctype.forceQuirks || doctype.name != "html") return QuirksMode::quirks;
  const std::string_view publicId = doctype.hasPublicId ? doctype.publicId : std::string_view();
  if (doctype.hasPublicId) {
    for (std::string_view id : kQuirksPublicIds) {
      if (equalsFolded(publicId, id)) return QuirksMode::quirks;
    }
    if (startsWithAny(publicId, kQuirksPublicPrefixes)) return QuirksMode::quirks;
  }
  // Tested before the return for a missing public identifier, since this system identifier alone
  // is enough for quirks.
  if (doctype.hasSystemId && equalsFolded(doctype.systemId, kQuirksSystemId)) {
    return QuirksMode::quirks;
  }
  // `<!DOCTYPE html>` ends here: it has no identifiers, so no table applies.
  if (!doctype.hasPublicId) return QuirksMode::noQuirks;
  if (startsWithAny(publicId, kHtml401Prefixes)) {
    // Presence is what counts, not content: "-//W3C//DTD HTML 4.01 Transitional//EN" alone gives
    // quirks, and with any system identifier, even an empty one, limited quirks.
    return doctype.hasSystemId ? QuirksMode::limitedQuirks : QuirksMode::quirks;
  }
  if (startsWithAny(publicId, kLimitedQuirksPrefixes)) return QuirksMode::limitedQuirks;
  // Unlisted public identifiers end here, such as "-//W3C//DTD HTML 4.01//EN", which matches
  // neither 4.01 prefix because "//" follows the number directly.
  return QuirksMode::noQuirks;
}

}  // namespace html5
