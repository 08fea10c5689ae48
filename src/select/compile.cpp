// The selector compiler: a recursive-descent reader over the selector text.
//
// Each reader starts at the current position and leaves it just past what it
// read; whitespace is skipped only where a reader says so. A complex selector
// is read left to right into local lists and stored right to left once it is
// complete, so the compounds of one complex, the conditions of one compound
// and the members of one list stay contiguous even when nested lists are
// stored while they are read.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "select/selector.h"

namespace css {

// Turns selector text into the index-linked tables of a Selector in a single forward pass. The two
// compile functions at the end set up a Compiler, run readList, keep the list number it returns as
// the top list and refuse text left over. Control descends from list to complex to compound to
// simple selector, and a functional pseudo-class leads back into readList, so inner lists get
// lower numbers than the list around them. The readers share the position, the nesting counters
// and the output tables. A reader that meets bad text throws SelectorError, which abandons the
// whole Compiler, so no counter is restored on failure.
SelectorError::SelectorError(int64_t columnAt, std::string expectedThere)
    : base::ValueError("bad selector at column " + std::to_string(columnAt) + ": " + expectedThere),
      column(columnAt),
      expected(std::move(expectedThere)) {}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return base::hexDigitValue(c) >= 0; }
bool isNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 character passes through a
  // name byte by byte without being decoded.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '-'; }
std::string lowered(std::string_view s) { return base::lowerAscii(s); }

// Whether a list holds relative selectors (the argument of :has()).
enum class Relative : bool { No, Yes };

constexpr uint32_t kReplacementCharacter = 0xFFFD;
// Numbers in An+B beyond this are held at it; no sibling list is that long.
constexpr int64_t kLargestNumber = int64_t{1} << 40;

struct Compiler {
  std::string_view text;
  size_t pos = 0;
  int nesting = 0;
  // Also bounds the matcher's recursion, which goes one call deeper for a descendant or
  // later-sibling combinator and for a nested list.
  int chained = 0;  // compounds on the current path through the nesting
  // Stays set through lists nested in the argument, so :has(:is(:has(a))) is refused as well.
  bool insideHas = false;
  bool insideRow = false;  // reading the selector of a field, relative to its row
  Selector out;

  [[noreturn]] void fail(size_t at, std::string expected) const {
    // Offsets count from 0 and columns from 1, both in bytes: for `a[` the missing name is at
    // offset 2 and is reported as column 3.
    throw SelectorError(static_cast<int64_t>(at) + 1, std::move(expected));
  }

  bool atEnd() const { return pos >= text.size(); }
  // Gives NUL past the end so that callers can look ahead without a bounds check. A NUL in the
  // text looks the same, so the end itself is tested with atEnd.
  char peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
  bool at(char c) const { return !atEnd() && text[pos] == c; }

  // Skips whitespace and comments; a comment separates what it stands
  // between as whitespace does (`div/**/span` is `div span`), and one left
  // open runs to the end of the text.
  bool skipSpaces() {
    const size_t from = pos;
    for (;;) {
      if (!atEnd() && base::isAsciiWhitespace(text[pos])) {
        ++pos;
      } else if (at('/') && peek(1) == '*') {
        const size_t close = text.find("*/", pos + 2);
        pos = close == std::string_view::npos ? text.size() : close + 2;
      } else {
        break;
      }
    }
    // The result matters to readComplex, where skipped space may be a descendant combinator, and
    // to the `of` clause of :nth-child().
    return pos != from;
  }

  // A backslash that starts an escape: not before a newline. One at the
  // very end stands for U+FFFD.
  bool isEscapeAt(size_t at) const {
    return at < text.size() && text[at] == '\\' &&
           (at + 1 == text.size() ||
            (text[at + 1] != '\n' && text[at + 1] != '\r' && text[at + 1] != '\f'));
  }
  bool startsIdentifier() const {
    if (atEnd()) return false;
    const char c = text[pos];
    if (c == '-') {
      // A lone hyphen, or one before a digit, does not start a name: `-a` and `--a` do, `-2` does
      // not, which leaves `-2n` to the number reader.
      return pos + 1 < text.size() &&
             (isNameStart(text[pos + 1]) || text[pos + 1] == '-' || isEscapeAt(pos + 1));
    }
    return isNameStart(c) || isEscapeAt(pos);
  }

  // Reads the escape whose backslash is at the position.
  void readEscape(std::string& value) {
    ++pos;  // the backslash
    if (atEnd()) {
      base::appendUtf8(value, kReplacementCharacter);
      return;
    }
    if (!isHexDigit(text[pos])) {
      // Takes one byte only. If it begins a multi-byte character, the remaining bytes are 0x80 or
      // above and the caller's loop picks them up as ordinary characters.
      value.push_back(text[pos++]);
      return;
    }
    uint32_t cp = 0;
    // At most six digits are taken, so cp stays below 0x1000000 and cannot overflow before the
    // range check.
    for (int digits = 0; digits < 6 && !atEnd() && isHexDigit(text[pos]); ++digits, ++pos) {
      const char c = base::toLowerAscii(text[pos]);
      cp = cp * 16 + static_cast<uint32_t>(isDigit(c) ? c - '0' : c - 'a' + 10);
    }
    // One whitespace character after the digits belongs to the escape and marks its end: `\31 23`
    // reads as "123". A CR LF pair counts as one.
    if (at('\r') && peek(1) == '\n') {
      pos += 2;
    } else if (!atEnd() && base::isAsciiWhitespace(text[pos])) {
      ++pos;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    base::appendUtf8(value, cp);
  }

  // Does not check how the name starts, so callers test startsIdentifier first; otherwise `2a`
  // would be read as a name, and text with no name would give an empty string.
  std::string readIdentifier() {
    std::string value;
    while (!atEnd()) {
      if (isNameChar(text[pos])) {
        value.push_back(text[pos++]);
      } else if (isEscapeAt(pos)) {
        readEscape(value);
      } else {
        break;
      }
    }
    return value;
  }

  // A quoted string or an identifier, as attribute values and :contains()
  // take them; `expected` names them in the failure.
  std::string readStringOrIdentifier(const char* expected) {
    if (at('"') || at('\'')) return readString();
    if (startsIdentifier()) return readIdentifier();
    fail(pos, expected);
  }

  std::string readString() {
    const char quote = text[pos++];
    std::string value;
    for (;;) {
      // A string has to close on its own line; the end of the text or a bare line break fails with
      // the missing quote as what was expected.
      if (atEnd() || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\f') {
        fail(pos, std::string(1, quote));
      }
      const char c = text[pos];
      if (c == quote) {
        ++pos;
        return value;
      }
      if (c != '\\') {
        value.push_back(c);
        ++pos;
      } else if (pos + 1 == text.size()) {
        ++pos;  // a backslash at the very end stands for nothing
      } else if (text[pos + 1] == '\n' || text[pos + 1] == '\f') {
        pos += 2;  // an escaped line break continues the string
      } else if (text[pos + 1] == '\r') {
        pos += peek(2) == '\n' ? 3 : 2;
      } else {
        readEscape(value);
      }
    }
  }

  [[noreturn]] void failNamespace(size_t at) const { fail(at, "a selector without a namespace"); }

  // list := complex ("," complex)*; leaves the position after the spaces
  // that follow the last member. Returns the list's number.
  int32_t readList(Relative relative) {
    // Holds complex numbers until the list is complete. For `:is(a, b), c` the inner list stores
    // items 0 and 1 as list 0, the outer complexes become 2 and 3, and the outer list is then
    // stored as list 1, starting at item 2 with count 2.
    std::vector<uint32_t> members;
    for (;;) {
      skipSpaces();
      members.push_back(readComplex(relative));
      skipSpaces();
      if (!at(',')) break;
      ++pos;
    }
    SelectorListRange range{static_cast<uint32_t>(out.listItems.size()),
                            static_cast<uint32_t>(members.size())};
    out.listItems.insert(out.listItems.end(), members.begin(), members.end());
    out.lists.push_back(range);
    return static_cast<int32_t>(out.lists.size() - 1);
  }

  // Whether the compound at the position begins with `:scope` (any case).
  bool startsWithScope() const {
    constexpr std::string_view kScope = ":scope";
    if (text.size() - pos < kScope.size()) return false;
    if (!base::equalsIgnoreCaseAscii(text.substr(pos, kScope.size()), kScope)) return false;
    const size_t after = pos + kScope.size();
    // The name must end here: `:scope.x` and `:scope > a` qualify, while `:scope-x` and `:scope(`
    // do not and are left to readPseudoClass.
    return after == text.size() || !(isNameChar(text[after]) || text[after] == '\\' || text[after] == '(');
  }

  bool startsCompound() const {
    if (atEnd()) return false;
    const char c = text[pos];
    // `|` starts no valid compound here, but is included so that `a |b` reaches readCompound and
    // gets the namespace message.
    return c == '*' || c == '#' || c == '.' || c == '[' || c == ':' || c == '|' ||
           startsIdentifier();
  }

  static bool isCombinator(char c) { return c == '>' || c == '+' || c == '~'; }
  static Combinator combinatorOf(char c) {
    return c == '>' ? Combinator::child : c == '+' ? Combinator::nextSibling : Combinator::laterSibling;
  }

  // Reads compounds and the combinators between them, derives how far a search for the complex has
  // to go, then stores it and returns its number. Without Relative::Yes a leading combinator is
  // not consumed, and readCompound rejects it.
  uint32_t readComplex(Relative kind) {
    ComplexSelector complex;
    bool relative = kind == Relative::Yes;
    if (relative && !atEnd() && isCombinator(text[pos])) {
      // The siblings of a row lie outside it, and matching within a row visits only the row and
      // what is below it.
      if (insideRow && text[pos] != '>') fail(pos, "a selector inside the row, not + or ~");
      complex.anchor = combinatorOf(text[pos++]);
      skipSpaces();
    } else if (relative && insideRow && startsWithScope()) {
      // `:scope ...` names the row itself as its leftmost compound: the
      // selector is matched as written, with nothing in front of it.
      relative = false;
    }
    complex.isRelative = relative;
    std::vector<std::vector<SimpleSelector>> chain;  // left to right
    std::vector<Combinator> between;                  // between[i]: chain[i] to chain[i + 1]
    // Restored after the chain, so list members do not add up. In `a b:is(c d, e)`, b is compound
    // 2, c and d are 3 and 4, and e starts again at 3.
    const int chainedBefore = chained;
    chain.push_back(readCompound());
    for (;;) {
      // Spaces before a combinator, a comma or a closing parenthesis mean nothing. They become a
      // descendant combinator only when another compound follows.
      const bool spaced = skipSpaces();
      if (!atEnd() && isCombinator(text[pos])) {
        between.push_back(combinatorOf(text[pos++]));
        skipSpaces();
      } else if (spaced && startsCompound()) {
        between.push_back(Combinator::descendant);
      } else {
        break;
      }
      chain.push_back(readCompound());
    }
    chained = chainedBefore;

    bool anyDescendant = relative && complex.anchor == Combinator::descendant;
    bool anySibling = false;
    int32_t childSteps = relative && complex.anchor == Combinator::child ? 1 : 0;
    for (Combinator c : between) {
      anyDescendant = anyDescendant || c == Combinator::descendant;
      anySibling = anySibling || c == Combinator::nextSibling || c == Combinator::laterSibling;
      if (c == Combinator::child) ++childSteps;
    }
    // How many levels below its starting point a match can lie, or -1 for no limit. `> a > b`
    // gives 2, `> a + b` gives 1 because siblings add no depth, `+ a` gives 0, and a descendant
    // combinator anywhere gives -1. The search of :has() stops descending at this depth, so too
    // small a value would lose matches.
    complex.reach = anyDescendant ? -1 : childSteps;
    // True for `+ a` and `+ a > b`, where looking at the next sibling and its subtree is enough.
    // `+ a + b` has its match in a later sibling, so a further sibling combinator turns this off.
    complex.nextSiblingOnly = relative && complex.anchor == Combinator::nextSibling && !anySibling;

    complex.firstCompound = static_cast<uint32_t>(out.compounds.size());
    complex.compoundCount = static_cast<uint32_t>(chain.size());
    // Rightmost first, since the matcher starts with compound 0 at the candidate and moves left.
    // `a > b c` is stored as c with left = descendant, b with left = child, then a, whose left is
    // not set here.
    for (size_t i = chain.size(); i-- > 0;) {
      CompoundSelector compound;
      compound.firstSimple = static_cast<uint32_t>(out.simples.size());
      compound.simpleCount = static_cast<uint32_t>(chain[i].size());
      if (i > 0) {
        compound.left = between[i - 1];
        // Slots are numbered across the whole selector, nested lists included. The matcher keeps
        // one remembered answer per frame and slot, so two combinators sharing a slot would read
        // each other's answers.
        if (compound.left == Combinator::descendant) compound.slot = out.descendantSlots++;
        if (compound.left == Combinator::laterSibling) compound.slot = out.siblingSlots++;
      }
      for (SimpleSelector& simple : chain[i]) out.simples.push_back(std::move(simple));
      out.compounds.push_back(compound);
    }
    out.complexes.push_back(complex);
    return static_cast<uint32_t>(out.complexes.size() - 1);
  }

  // Reads an optional type or `*`, then conditions for as long as they follow without space. `*`
  // adds no condition, so `*` alone yields an empty vector, which matches any element.
  std::vector<SimpleSelector> readCompound() {
    const size_t start = pos;
    if (++chained > kMostChainedCompounds) {
      fail(start, "at most " + std::to_string(kMostChainedCompounds) + " compound selectors in a chain");
    }
    std::vector<SimpleSelector> simples;
    if (at('*')) {
      ++pos;
      if (at('|')) failNamespace(pos);
    } else if (at('|')) {
      failNamespace(pos);
    } else if (startsIdentifier()) {
      SimpleSelector type;
      type.kind = SimpleKind::type;
      // Type and attribute names are lowered because the matcher compares them without case; id
      // and class names keep their case and are compared exactly.
      type.name = lowered(readIdentifier());
      if (at('|')) failNamespace(pos);
      simples.push_back(std::move(type));
    }
    for (;;) {
      if (at('#') || at('.')) {
        SimpleSelector simple;
        simple.kind = at('#') ? SimpleKind::id : SimpleKind::className;
        ++pos;
        if (!startsIdentifier()) fail(pos, "an identifier");
        simple.name = readIdentifier();
        simples.push_back(std::move(simple));
      } else if (at('[')) {
        simples.push_back(readAttribute());
      } else if (at(':')) {
        simples.push_back(readPseudoClass());
      } else {
        break;
      }
    }
    // Tests the position and not the vector, which is also empty after a valid `*`.
    if (pos == start) fail(pos, "a selector");
    return simples;
  }

  SimpleSelector readAttribute() {
    ++pos;  // [
    skipSpaces();
    if (at('|') || (at('*') && peek(1) == '|')) failNamespace(pos);
    if (!startsIdentifier()) fail(pos, "an identifier");
    SimpleSelector simple;
    simple.name = lowered(readIdentifier());
    // `[a|b]` names a namespace, but `[a|=b]` is the dash-match operator, so the character after
    // the bar decides.
    if (at('|') && peek(1) != '=') failNamespace(pos);
    skipSpaces();
    if (at(']')) {
      ++pos;
      simple.kind = SimpleKind::attrExists;
      return simple;
    }
    const char c = peek();
    if (c == '=') {
      simple.kind = SimpleKind::attrEquals;
      pos += 1;
    } else if (peek(1) == '=' && (c == '~' || c == '|' || c == '^' || c == '$' || c == '*')) {
      simple.kind = c == '~'   ? SimpleKind::attrIncludes
                    : c == '|' ? SimpleKind::attrDashMatch
                    : c == '^' ? SimpleKind::attrPrefix
                    : c == '$' ? SimpleKind::attrSuffix
                               : SimpleKind::attrSubstring;
      pos += 2;
    } else {
      fail(pos, "]");
    }
    skipSpaces();
    simple.value = readStringOrIdentifier("an identifier or a string");
    skipSpaces();
    // The flag needs a space after an unquoted value, where `[a=bi]` is simply the value "bi";
    // after a quoted one, `[a="b"i]` works too.
    if (startsIdentifier()) {
      const size_t flagAt = pos;
      const std::string flag = lowered(readIdentifier());
      if (flag == "i") {
        simple.ignoreCase = true;
      } else if (flag != "s") {
        fail(flagAt, "the flag i or s");
      }
      skipSpaces();
    }
    if (!at(']')) fail(pos, "]");
    ++pos;
    return simple;
  }

  void expectClose() {
    skipSpaces();
    if (!at(')')) fail(pos, ")");
    ++pos;
  }

  // Looks the name up in one of two tables, depending on whether `(` follows directly, and reads
  // the argument that its kind takes. A functional name without `(` is reported as a missing
  // parenthesis; a plain name with one, such as `:root(`, counts as unknown.
  SimpleSelector readPseudoClass() {
    ++pos;  // :
    if (at(':')) fail(pos, "a pseudo-class, not a pseudo-element");
    if (!startsIdentifier()) fail(pos, "a pseudo-class");
    const size_t nameAt = pos;
    const std::string name = lowered(readIdentifier());
    SimpleSelector simple;

    struct Plain {
      const char* name;
      SimpleKind kind;
    };
    static constexpr Plain kPlain[] = {
        {"root", SimpleKind::root},
        {"scope", SimpleKind::scope},
        {"empty", SimpleKind::empty},
        {"first-child", SimpleKind::firstChild},
        {"last-child", SimpleKind::lastChild},
        {"only-child", SimpleKind::onlyChild},
        {"first-of-type", SimpleKind::firstOfType},
        {"last-of-type", SimpleKind::lastOfType},
        {"only-of-type", SimpleKind::onlyOfType},
    };
    struct Functional {
      const char* name;
      SimpleKind kind;
    };
    static constexpr Functional kFunctional[] = {
        {"not", SimpleKind::notList},          {"is", SimpleKind::isList},
        {"where", SimpleKind::isList},         {"has", SimpleKind::has},
        {"nth-child", SimpleKind::nthChild},   {"nth-last-child", SimpleKind::nthLastChild},
        {"nth-of-type", SimpleKind::nthOfType}, {"nth-last-of-type", SimpleKind::nthLastOfType},
        {"contains", SimpleKind::contains},
    };

    if (!at('(')) {
      for (const Plain& p : kPlain) {
        if (name == p.name) {
          simple.kind = p.kind;
          return simple;
        }
      }
      for (const Functional& f : kFunctional) {
        if (name == f.name) fail(pos, "(");
      }
      fail(nameAt, "a known pseudo-class");
    }

    const Functional* found = nullptr;
    for (const Functional& f : kFunctional) {
      if (name == f.name) found = &f;
    }
    if (!found) fail(nameAt, "a known pseudo-class");
    simple.kind = found->kind;
    ++pos;  // (
    // Each open argument is a level of recursion in these readers, so the limit bounds stack use
    // for input such as a long run of `:not(:not(`. It is lowered again once the closing
    // parenthesis is read.
    if (++nesting > kMostNesting) {
      fail(pos, "at most " + std::to_string(kMostNesting) + " nested selectors");
    }
    switch (simple.kind) {
      case SimpleKind::notList:
      case SimpleKind::isList:
        simple.list = readList(Relative::No);
        break;
      case SimpleKind::has: {
        if (insideHas) fail(nameAt, "a selector without :has()");
        const bool rowBefore = insideRow;
        insideHas = true;
        // The argument of :has() is relative to its own element, not to the row, so a leading + or
        // ~ is allowed in it and a leading :scope gets no special treatment.
        insideRow = false;
        simple.list = readList(Relative::Yes);
        insideHas = false;
        insideRow = rowBefore;
        break;
      }
      case SimpleKind::contains:
        skipSpaces();
        simple.value = readStringOrIdentifier("a string or an identifier");
        break;
      default: {
        readNth(simple);
        const bool spaced = skipSpaces();
        const bool takesOf = simple.kind == SimpleKind::nthChild || simple.kind == SimpleKind::nthLastChild;
        // The space is required: `2n of li` is accepted, while `2of li` goes on to expectClose and
        // fails. The -of-type kinds take no list and fail there as well.
        if (takesOf && spaced && startsIdentifier()) {
          const size_t ofAt = pos;
          if (lowered(readIdentifier()) != "of") fail(ofAt, ")");
          simple.list = readList(Relative::No);
          // Taken after the list is read, so an `of` nested inside it has the lower number. The
          // matcher caches sibling positions under this number.
          simple.ofSlot = out.ofSlots++;
        }
        break;
      }
    }
    expectClose();
    --nesting;
    return simple;
  }

  int64_t readDigits() {
    int64_t value = 0;
    while (!atEnd() && isDigit(text[pos])) {
      // Clamping after each digit keeps the next multiplication within 64 bits, however many
      // digits follow; the excess digits are still consumed.
      value = std::min(kLargestNumber, value * 10 + (text[pos] - '0'));
      ++pos;
    }
    return value;
  }

  // An+B, odd or even, with the spaces CSS allows: around the sign of B but
  // not inside A or between a sign and what it signs.
  void readNth(SimpleSelector& simple) {
    skipSpaces();
    const size_t start = pos;
    if (startsIdentifier()) {
      const size_t save = pos;
      const std::string word = lowered(readIdentifier());
      if (word == "odd" || word == "even") {
        simple.a = 2;
        simple.b = word == "odd" ? 1 : 0;
        return;
      }
      // `n`, `-n` and even `n-1` read as identifiers, so the position goes back and they are read
      // again as an+b.
      pos = save;
    }
    int64_t sign = 1;
    if (at('+') || at('-')) {
      sign = at('-') ? -1 : 1;
      ++pos;
    }
    // Kept apart from the value because readDigits returns 0 when there are no digits: `n` means
    // 1n, but `0n` means 0n.
    const bool hasDigits = !atEnd() && isDigit(text[pos]);
    const int64_t digits = readDigits();
    if (at('n') || at('N')) {
      ++pos;
      // A negative step selects from the front: `-n+3` gives a = -1 and b = 3, which matches
      // positions 3, 2 and 1.
      simple.a = sign * (hasDigits ? digits : 1);
      const size_t afterN = pos;
      skipSpaces();
      if (at('+') || at('-')) {
        const int64_t bSign = at('-') ? -1 : 1;
        ++pos;
        skipSpaces();
        if (atEnd() || !isDigit(text[pos])) fail(pos, "a number");
        simple.b = bSign * readDigits();
      } else {
        // Gives back the spaces skipped while looking for a sign. readPseudoClass must still see
        // them in `2n of li`, or it would not accept the `of`.
        pos = afterN;
        simple.b = 0;
      }
      return;
    }
    if (!hasDigits) fail(start, "an+b, odd or even");
    // With a step of 0 the matcher compares the position with b directly, so `3` matches the third
    // place only and `-3` matches none.
    simple.a = 0;
    simple.b = sign * digits;
  }
};

}  // namespace

Selector compileRelativeSelector(std::string_view text) {
  Compiler compiler;
  compiler.text = text;
  compiler.insideRow = true;
  compiler.skipSpaces();
  if (compiler.atEnd()) {
    // Nothing: the row itself.
    compiler.text = ":scope";
    compiler.pos = 0;
  }
  compiler.out.top = compiler.readList(Relative::Yes);
  compiler.skipSpaces();
  if (!compiler.atEnd()) compiler.fail(compiler.pos, "an end of input");
  // The move is spelled out because a member of a local variable is not moved implicitly on
  // return; without it the tables would be copied.
  return std::move(compiler.out);
}

Selector compileSelector(std::string_view text) {
  Compiler compiler;
  compiler.text = text;
  compiler.out.top = compiler.readList(Relative::No);
  compiler.skipSpaces();
  // readList stops at the first character it cannot use and does not complain, so `a)` or `a*`
  // would otherwise compile as `a`.
  if (!compiler.atEnd()) compiler.fail(compiler.pos, "an end of input");
  return std::move(compiler.out);
}

}  // namespace css
