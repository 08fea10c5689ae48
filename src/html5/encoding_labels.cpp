// The Encoding standard's labels: every label of every encoding. Lookups
// fold ASCII case into a small buffer and search the table, which is sorted
// once at compile time.
#include <algorithm>
#include <array>
#include <string_view>

#include "base/ascii.h"
#include "html5/encoding.h"

namespace html5 {
namespace {

// One row of the table. It is a plain aggregate of a view and an enum, so rows can be written as
// brace pairs and then copied and sorted in a constant expression.
struct Label {
  // Points at a string literal, which lives as long as the program, so moving rows while sorting
  // copies a pointer and a length and not the text.
  std::string_view label;
  Encoding encoding;
};

// Rows are grouped by encoding for reading, so the search must go through kLabels and not this
// array. Labels have to be written in lower case: encodingForLabel folds the caller's text alone,
// and a capital here would never match. A label need not resemble the encoding it gives:
// iso-8859-1 and ascii give windows1252, gb2312 gives gbk, and utf-16 without a byte order gives
// utf16le. iso-8859-6-i shares iso8859_6 with its plain form, while iso-8859-8-i has an encoding
// of its own, iso8859_8i.
constexpr Label kUnsortedLabels[] = {
    {"unicode-1-1-utf-8", Encoding::utf8},
    {"unicode11utf8", Encoding::utf8},
    {"unicode20utf8", Encoding::utf8},
    {"utf-8", Encoding::utf8},
    {"utf8", Encoding::utf8},
    {"x-unicode20utf8", Encoding::utf8},

    {"866", Encoding::ibm866},
    {"cp866", Encoding::ibm866},
    {"csibm866", Encoding::ibm866},
    {"ibm866", Encoding::ibm866},

    {"csisolatin2", Encoding::iso8859_2},
    {"iso-8859-2", Encoding::iso8859_2},
    {"iso-ir-101", Encoding::iso8859_2},
    {"iso8859-2", Encoding::iso8859_2},
    {"iso88592", Encoding::iso8859_2},
    {"iso_8859-2", Encoding::iso8859_2},
    {"iso_8859-2:1987", Encoding::iso8859_2},
    {"l2", Encoding::iso8859_2},
    {"latin2", Encoding::iso8859_2},

    {"csisolatin3", Encoding::iso8859_3},
    {"iso-8859-3", Encoding::iso8859_3},
    {"iso-ir-109", Encoding::iso8859_3},
    {"iso8859-3", Encoding::iso8859_3},
    {"iso88593", Encoding::iso8859_3},
    {"iso_8859-3", Encoding::iso8859_3},
    {"iso_8859-3:1988", Encoding::iso8859_3},
    {"l3", Encoding::iso8859_3},
    {"latin3", Encoding::iso8859_3},

    {"csisolatin4", Encoding::iso8859_4},
    {"iso-8859-4", Encoding::iso8859_4},
    {"iso-ir-110", Encoding::iso8859_4},
    {"iso8859-4", Encoding::iso8859_4},
    {"iso88594", Encoding::iso8859_4},
    {"iso_8859-4", Encoding::iso8859_4},
    {"iso_8859-4:1988", Encoding::iso8859_4},
    {"l4", Encoding::iso8859_4},
    {"latin4", Encoding::iso8859_4},

    {"csisolatincyrillic", Encoding::iso8859_5},
    {"cyrillic", Encoding::iso8859_5},
    {"iso-8859-5", Encoding::iso8859_5},
    {"iso-ir-144", Encoding::iso8859_5},
    {"iso8859-5", Encoding::iso8859_5},
    {"iso88595", Encoding::iso8859_5},
    {"iso_8859-5", Encoding::iso8859_5},
    {"iso_8859-5:1988", Encoding::iso8859_5},

    {"arabic", Encoding::iso8859_6},
    {"asmo-708", Encoding::iso8859_6},
    {"csiso88596e", Encoding::iso8859_6},
    {"csiso88596i", Encoding::iso8859_6},
    {"csisolatinarabic", Encoding::iso8859_6},
    {"ecma-114", Encoding::iso8859_6},
    {"iso-8859-6", Encoding::iso8859_6},
    {"iso-8859-6-e", Encoding::iso8859_6},
    {"iso-8859-6-i", Encoding::iso8859_6},
    {"iso-ir-127", Encoding::iso8859_6},
    {"iso8859-6", Encoding::iso8859_6},
    {"iso88596", Encoding::iso8859_6},
    {"iso_8859-6", Encoding::iso8859_6},
    {"iso_8859-6:1987", Encoding::iso8859_6},

    {"csisolatingreek", Encoding::iso8859_7},
    {"ecma-118", Encoding::iso8859_7},
    {"elot_928", Encoding::iso8859_7},
    {"greek", Encoding::iso8859_7},
    {"greek8", Encoding::iso8859_7},
    {"iso-8859-7", Encoding::iso8859_7},
    {"iso-ir-126", Encoding::iso8859_7},
    {"iso8859-7", Encoding::iso8859_7},
    {"iso88597", Encoding::iso8859_7},
    {"iso_8859-7", Encoding::iso8859_7},
    {"iso_8859-7:1987", Encoding::iso8859_7},
    {"sun_eu_greek", Encoding::iso8859_7},

    {"csiso88598e", Encoding::iso8859_8},
    {"csisolatinhebrew", Encoding::iso8859_8},
    {"hebrew", Encoding::iso8859_8},
    {"iso-8859-8", Encoding::iso8859_8},
    {"iso-8859-8-e", Encoding::iso8859_8},
    {"iso-ir-138", Encoding::iso8859_8},
    {"iso8859-8", Encoding::iso8859_8},
    {"iso88598", Encoding::iso8859_8},
    {"iso_8859-8", Encoding::iso8859_8},
    {"iso_8859-8:1988", Encoding::iso8859_8},
    {"visual", Encoding::iso8859_8},

    {"csiso88598i", Encoding::iso8859_8i},
    {"iso-8859-8-i", Encoding::iso8859_8i},
    {"logical", Encoding::iso8859_8i},

    {"csisolatin6", Encoding::iso8859_10},
    {"iso-8859-10", Encoding::iso8859_10},
    {"iso-ir-157", Encoding::iso8859_10},
    {"iso8859-10", Encoding::iso8859_10},
    {"iso885910", Encoding::iso8859_10},
    {"l6", Encoding::iso8859_10},
    {"latin6", Encoding::iso8859_10},

    {"iso-8859-13", Encoding::iso8859_13},
    {"iso8859-13", Encoding::iso8859_13},
    {"iso885913", Encoding::iso8859_13},

    {"iso-8859-14", Encoding::iso8859_14},
    {"iso8859-14", Encoding::iso8859_14},
    {"iso885914", Encoding::iso8859_14},

    {"csisolatin9", Encoding::iso8859_15},
    {"iso-8859-15", Encoding::iso8859_15},
    {"iso8859-15", Encoding::iso8859_15},
    {"iso885915", Encoding::iso8859_15},
    {"iso_8859-15", Encoding::iso8859_15},
    {"l9", Encoding::iso8859_15},

    {"iso-8859-16", Encoding::iso8859_16},

    {"cskoi8r", Encoding::koi8r},
    {"koi", Encoding::koi8r},
    {"koi8", Encoding::koi8r},
    {"koi8-r", Encoding::koi8r},
    {"koi8_r", Encoding::koi8r},

    {"koi8-ru", Encoding::koi8u},
    {"koi8-u", Encoding::koi8u},

    {"csmacintosh", Encoding::macintosh},
    {"mac", Encoding::macintosh},
    {"macintosh", Encoding::macintosh},
    {"x-mac-roman", Encoding::macintosh},

    {"dos-874", Encoding::windows874},
    {"iso-8859-11", Encoding::windows874},
    {"iso8859-11", Encoding::windows874},
    {"iso885911", Encoding::windows874},
    {"tis-620", Encoding::windows874},
    {"windows-874", Encoding::windows874},

    {"cp1250", Encoding::windows1250},
    {"windows-1250", Encoding::windows1250},
    {"x-cp1250", Encoding::windows1250},

    {"cp1251", Encoding::windows1251},
    {"windows-1251", Encoding::windows1251},
    {"x-cp1251", Encoding::windows1251},

    {"ansi_x3.4-1968", Encoding::windows1252},
    {"ascii", Encoding::windows1252},
    {"cp1252", Encoding::windows1252},
    {"cp819", Encoding::windows1252},
    {"csisolatin1", Encoding::windows1252},
    {"ibm819", Encoding::windows1252},
    {"iso-8859-1", Encoding::windows1252},
    {"iso-ir-100", Encoding::windows1252},
    {"iso8859-1", Encoding::windows1252},
    {"iso88591", Encoding::windows1252},
    {"iso_8859-1", Encoding::windows1252},
    {"iso_8859-1:1987", Encoding::windows1252},
    {"l1", Encoding::windows1252},
    {"latin1", Encoding::windows1252},
    {"us-ascii", Encoding::windows1252},
    {"windows-1252", Encoding::windows1252},
    {"x-cp1252", Encoding::windows1252},

    {"cp1253", Encoding::windows1253},
    {"windows-1253", Encoding::windows1253},
    {"x-cp1253", Encoding::windows1253},

    {"cp1254", Encoding::windows1254},
    {"csisolatin5", Encoding::windows1254},
    {"iso-8859-9", Encoding::windows1254},
    {"iso-ir-148", Encoding::windows1254},
    {"iso8859-9", Encoding::windows1254},
    {"iso88599", Encoding::windows1254},
    {"iso_8859-9", Encoding::windows1254},
    {"iso_8859-9:1989", Encoding::windows1254},
    {"l5", Encoding::windows1254},
    {"latin5", Encoding::windows1254},
    {"windows-1254", Encoding::windows1254},
    {"x-cp1254", Encoding::windows1254},

    {"cp1255", Encoding::windows1255},
    {"windows-1255", Encoding::windows1255},
    {"x-cp1255", Encoding::windows1255},

    {"cp1256", Encoding::windows1256},
    {"windows-1256", Encoding::windows1256},
    {"x-cp1256", Encoding::windows1256},

    {"cp1257", Encoding::windows1257},
    {"windows-1257", Encoding::windows1257},
    {"x-cp1257", Encoding::windows1257},

    {"cp1258", Encoding::windows1258},
    {"windows-1258", Encoding::windows1258},
    {"x-cp1258", Encoding::windows1258},

    {"x-mac-cyrillic", Encoding::xMacCyrillic},
    {"x-mac-ukrainian", Encoding::xMacCyrillic},

    {"chinese", Encoding::gbk},
    {"csgb2312", Encoding::gbk},
    {"csiso58gb231280", Encoding::gbk},
    {"gb2312", Encoding::gbk},
    {"gb_2312", Encoding::gbk},
    {"gb_2312-80", Encoding::gbk},
    {"gbk", Encoding::gbk},
    {"iso-ir-58", Encoding::gbk},
    {"x-gbk", Encoding::gbk},

    {"gb18030", Encoding::gb18030},

    {"big5", Encoding::big5},
    {"big5-hkscs", Encoding::big5},
    {"cn-big5", Encoding::big5},
    {"csbig5", Encoding::big5},
    {"x-x-big5", Encoding::big5},

    {"cseucpkdfmtjapanese", Encoding::eucJp},
    {"euc-jp", Encoding::eucJp},
    {"x-euc-jp", Encoding::eucJp},

    {"csiso2022jp", Encoding::iso2022Jp},
    {"iso-2022-jp", Encoding::iso2022Jp},

    {"csshiftjis", Encoding::shiftJis},
    {"ms932", Encoding::shiftJis},
    {"ms_kanji", Encoding::shiftJis},
    {"shift-jis", Encoding::shiftJis},
    {"shift_jis", Encoding::shiftJis},
    {"sjis", Encoding::shiftJis},
    {"windows-31j", Encoding::shiftJis},
    {"x-sjis", Encoding::shiftJis},

    {"cseuckr", Encoding::eucKr},
    {"csksc56011987", Encoding::eucKr},
    {"euc-kr", Encoding::eucKr},
    {"iso-ir-149", Encoding::eucKr},
    {"korean", Encoding::eucKr},
    {"ks_c_5601-1987", Encoding::eucKr},
    {"ks_c_5601-1989", Encoding::eucKr},
    {"ksc5601", Encoding::eucKr},
    {"ksc_5601", Encoding::eucKr},
    {"windows-949", Encoding::eucKr},

    // Encodings a page could use to smuggle markup past a filter: read as
    // one U+FFFD.
    {"csiso2022kr", Encoding::replacement},
    {"hz-gb-2312", Encoding::replacement},
    {"iso-2022-cn", Encoding::replacement},
    {"iso-2022-cn-ext", Encoding::replacement},
    {"iso-2022-kr", Encoding::replacement},
    {"replacement", Encoding::replacement},

    {"unicodefffe", Encoding::utf16be},
    {"utf-16be", Encoding::utf16be},

    {"csunicode", Encoding::utf16le},
    {"iso-10646-ucs-2", Encoding::utf16le},
    {"ucs-2", Encoding::utf16le},
    {"unicode", Encoding::utf16le},
    {"unicodefeff", Encoding::utf16le},
    {"utf-16", Encoding::utf16le},
    {"utf-16le", Encoding::utf16le},

    {"x-user-defined", Encoding::xUserDefined},
};

// Taken from the initializer, so adding a row resizes the sorted copy without another edit.
constexpr size_t kLabelCount = std::size(kUnsortedLabels);

// Builds the searchable copy during compilation. The source array is constexpr and cannot be
// sorted in place, so the rows go to a local array first. std::copy and std::sort are usable in
// constant expressions from C++20 on.
constexpr std::array<Label, kLabelCount> sortedLabels() {
  std::array<Label, kLabelCount> labels{};
  std::copy(std::begin(kUnsortedLabels), std::end(kUnsortedLabels), labels.begin());
  // Compares labels alone, byte by byte, which is the order that lower_bound in encodingForLabel
  // relies on; changing one comparison without the other would make lookups miss. Digits sort
  // before letters, so 866 comes first and x-x-big5 last.
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.label < b.label; });
  return labels;
}

// Being constexpr, the table costs no work at start-up and can feed the checks and the buffer size
// below.
constexpr std::array<Label, kLabelCount> kLabels = sortedLabels();

// Sorting puts equal labels next to each other, so comparing each row with the one before it finds
// a repeat in one pass. The loop starts at 1 so that i - 1 stays in range.
constexpr bool hasNoDuplicate() {
  for (size_t i = 1; i < kLabels.size(); ++i) {
    if (kLabels[i - 1].label == kLabels[i].label) return false;
  }
  return true;
}
// std::sort does not keep the order of equal rows, so a label listed under two encodings could
// resolve to either one. This stops the build instead, for instance when a new row repeats latin1.
static_assert(hasNoDuplicate(), "a label names one encoding");

// Measures the table so that the folding buffer fits the longest label exactly. With these rows
// that is cseucpkdfmtjapanese, with 19 characters.
constexpr size_t longestLabel() {
  size_t longest = 0;
  for (const Label& label : kLabels) longest = std::max(longest, label.label.size());
  return longest;
}
// Serves both as the limit on input and as the size of a stack array in encodingForLabel, so it
// has to be a compile-time constant. A longer label added to the table raises it by itself.
constexpr size_t kLongestLabel = longestLabel();

// Expands HTML5_ENCODINGS with a macro that keeps the name and drops the id, which gives one
// string per encoding in the order of that list.
constexpr std::string_view kNames[] = {
#define HTML5_ENCODING_NAME(id, name) name,
    HTML5_ENCODINGS(HTML5_ENCODING_NAME)
#undef HTML5_ENCODING_NAME
};
// encodingName indexes the array directly, so there has to be a name for each encoding. The
// assertion compares the number of entries; their order comes from the list.
static_assert(std::size(kNames) == kEncodingCount);

}  // namespace

// The enumerator's value is the index, so the enumerators must count up from 0 in the order of
// HTML5_ENCODINGS. The view returned refers to static storage, and callers may keep it.
std::string_view encodingName(Encoding encoding) { return kNames[static_cast<size_t>(encoding)]; }

Encoding utf8Encoding() { return Encoding::utf8; }

// Works in four steps: trim, reject by length, fold, search. Unknown, empty and overlong labels
// give nullopt, which leaves the choice of a fallback to the caller. For example, UTF8 with spaces
// around it is trimmed, folded to utf8 and gives Encoding::utf8.
std::optional<Encoding> encodingForLabel(std::string_view label) {
  // Trimming comes before the length test, so that surrounding whitespace neither counts against
  // the limit nor enters the key.
  label = base::trimAscii(label, base::kAsciiWhitespace);
  // This bounds the loop below, which may write no more than kLongestLabel characters to the
  // buffer. No known label is lost by it, since a text longer than the longest row cannot equal a
  // row.
  if (label.empty() || label.size() > kLongestLabel) return std::nullopt;
  char folded[kLongestLabel];
  for (size_t i = 0; i < label.size(); ++i) folded[i] = base::toLowerAscii(label[i]);
  // Takes the length explicitly because the buffer has no terminating zero. The key views a local
  // array and must not outlive the call; the result is an enum and keeps no reference to it.
  const std::string_view key(folded, label.size());
  const auto* found = std::lower_bound(kLabels.begin(), kLabels.end(), key,
                                       [](const Label& entry, std::string_view k) { return entry.label < k; });
  // lower_bound gives a position even when the key is absent, so equality has to be checked, and
  // the end test comes first because it guards the read. The key utf-7 lands on utf-8 and fails
  // the comparison; a key such as zz sorts after the last row and lands on the end.
  if (found == kLabels.end() || found->label != key) return std::nullopt;
  return found->encoding;
}

}  // namespace html5
