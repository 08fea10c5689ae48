// The tokenizer against the public suite's tokenizer files, read at test
// time: one test per file, every case run in each of its initial states,
// the tokens compared with adjacent characters joined. Parse errors are
// counted and reported, not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "html5/tokenizer.h"

namespace {

using nlohmann::json;

// The root comes from a macro set outside this code, so the build decides which copy of the suite
// is read.
const std::filesystem::path kSuiteDir = std::filesystem::path(HTML5LIB_TESTS_DIR) / "tokenizer";

std::vector<std::string> suiteFiles() {
  std::vector<std::string> files;
  std::error_code failure;
  // The overload taking an error code gives an empty range when the directory can't be opened. The
  // list is then empty instead of an exception ending the program, and AreThere reports the loss.
  for (const auto& entry : std::filesystem::directory_iterator(kSuiteDir, failure)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Code points as UTF-8, surrogates included (as three bytes), so that a lone
// surrogate of the suite compares equal on both sides.
void appendGeneralisedUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // A lone surrogate takes this branch like other three-byte code points: 0xD83D becomes ED A0
    // BD, which strict UTF-8 forbids.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // The largest value that reaches here is a combined pair, 0x10000 + (0x3FF << 10) + 0x3FF =
    // 0x10FFFF, which still fits four bytes.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The second round of unescaping of `doubleEscaped` cases: each \uHHHH is
// the code point it names (a surrogate pair one code point).
std::string unescapeTwice(const std::string& s) {
  std::string out;
  // Reads one six-character escape at i without moving i. On failure `value` may hold the digits
  // read so far, so callers use it only after a true result.
  auto hexAt = [&](size_t i, uint32_t& value) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
    value = 0;
    for (size_t j = i + 2; j < i + 6; ++j) {
      const char c = s[j];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return true;
  };
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    // Whatever is not a complete escape is copied byte by byte, so UTF-8 already in the string
    // passes through unchanged.
    if (!hexAt(i, c)) {
      out.push_back(s[i++]);
      continue;
    }
    i += 6;
    uint32_t low = 0;
    if (c >= 0xD800 && c <= 0xDBFF && hexAt(i, low) && low >= 0xDC00 && low <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    appendGeneralisedUtf8(out, c);
  }
  return out;
}

// Rewrites the strings in place at every depth. Iterating a JSON object yields its values only, so
// attribute names stay as they are; numbers, booleans and nulls are left alone too.
void unescapeStrings(json& value) {
  if (value.is_string()) {
    value = unescapeTwice(value.get<std::string>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) unescapeStrings(item);
  }
}

// The xmlViolation file expects what an XML infoset can hold: no form feed
// or noncharacter U+FFFE/U+FFFF in texts, no "--" in comments.
std::string coercedText(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\f') {
      out.push_back(' ');
    } else if (s.compare(i, 3, "\xEF\xBF\xBE") == 0 || s.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      out += "\xEF\xBF\xBD";
      // Two bytes here and one from the loop's own step pass the whole three-byte sequence.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Puts a space between adjacent hyphens and after a final one, since XML allows neither "--" in a
// comment nor a "-" right before its end. "a--b" becomes "a- -b", and "--" becomes "- - ".
std::string coercedComment(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '-' && !out.empty() && out.back() == '-') out.push_back(' ');
    out.push_back(c);
  }
  if (!out.empty() && out.back() == '-') out.push_back(' ');
  return out;
}

// Only the last token is a candidate for joining, so texts with a tag or comment between them stay
// apart. An empty `tokens` must be ruled out before back() is called.
void appendCharacters(json& tokens, const std::string& data) {
  if (!tokens.empty() && tokens.back()[0] == "Character") {
    tokens.back()[1] = tokens.back()[1].get<std::string>() + data;
  } else {
    tokens.push_back(json::array({"Character", data}));
  }
}

// Puts the expected tokens through the same joining as the tokenizer's output, so where either
// side splits a text can't matter.
json joinedCharacters(const json& tokens) {
  json out = json::array();
  for (const json& t : tokens) {
    if (t[0] == "Character") {
      appendCharacters(out, t[1].get<std::string>());
    } else {
      out.push_back(t);
    }
  }
  return out;
}

// Keeps an absent identifier (null) distinct from one that is present but empty ("").
json optionalString(bool present, std::string_view s) { return present ? json(std::string(s)) : json(nullptr); }

struct TokenizerRun {
  json tokens = json::array();
  int64_t errors = 0;
};

TokenizerRun tokenize(const std::string& input, const std::string& initialState, const json& lastStartTag,
             bool coerce) {
  TokenizerRun run;
  html5::Tokenizer tokenizer(input);
  // The state has to be set before the first next(). "Data state" matches none of these names and
  // leaves the tokenizer as constructed.
  if (initialState == "PLAINTEXT state") tokenizer.setContentState(html5::ContentState::plaintext);
  if (initialState == "RCDATA state") tokenizer.setContentState(html5::ContentState::rcdata);
  if (initialState == "RAWTEXT state") tokenizer.setContentState(html5::ContentState::rawtext);
  if (initialState == "Script data state") tokenizer.setContentState(html5::ContentState::scriptData);
  if (initialState == "CDATA section state") tokenizer.startInCdataSection();
  // Stands in for a start tag read earlier, so that a case beginning inside an element's text can
  // recognise the matching end tag.
  if (lastStartTag.is_string()) tokenizer.setLastStartTag(lastStartTag.get<std::string>());
  html5::Token token;
  for (;;) {
    // The same token is filled again on each round, and its texts are views, so everything kept is
    // copied into strings before the next call.
    tokenizer.next(token);
    const auto text = [&](std::string_view s) { return coerce ? coercedText(std::string(s)) : std::string(s); };
    switch (token.kind) {
      case html5::TokenKind::characters:
        // Joining would hide an empty token from the comparison, so it is reported here.
        if (token.data.empty()) ADD_FAILURE() << "an empty characters token";
        appendCharacters(run.tokens, text(token.data));
        break;
      case html5::TokenKind::startTag: {
        json attributes = json::object();
        for (const html5::TokenAttribute& a : token.attributes) {
          const std::string name(a.name);
          // Assigning to an existing key would silently replace the value, so a repeated name is
          // caught before the assignment. The order of attributes is not compared, because the
          // JSON object sorts its keys.
          if (attributes.contains(name)) ADD_FAILURE() << "attribute " << name << " handed out twice";
          attributes[name] = text(a.value);
        }
        json t = json::array({"StartTag", std::string(token.name), attributes});
        // The fourth element exists only for self-closing tags; adding false to the others would
        // make them unequal to the suite's three-element arrays.
        if (token.selfClosing) t.push_back(true);
        run.tokens.push_back(t);
        break;
      }
      case html5::TokenKind::endTag:
        run.tokens.push_back(json::array({"EndTag", std::string(token.name)}));
        break;
      case html5::TokenKind::comment:
        run.tokens.push_back(json::array({"Comment", coerce ? coercedComment(std::string(token.data)) : std::string(token.data)}));
        break;
      case html5::TokenKind::doctype:
        // An empty name is written as null, while the identifiers go by their own flags. The last
        // element is the suite's correctness flag, the opposite of forceQuirks.
        run.tokens.push_back(json::array({"DOCTYPE", optionalString(!token.name.empty(), token.name),
                                          optionalString(token.hasPublicId, token.publicId),
                                          optionalString(token.hasSystemId, token.systemId), !token.forceQuirks}));
        break;
      // The loop's only exit, so the error count covers the whole input.
      case html5::TokenKind::endOfFile:
        run.errors = tokenizer.errorCount();
        return run;
    }
  }
}

class TokenizerSuite : public testing::TestWithParam<std::string> {};

TEST_P(TokenizerSuite, EveryCaseGivesTheExpectedTokens) {
  const std::filesystem::path file = kSuiteDir / GetParam();
  std::ifstream stream(file);
  ASSERT_TRUE(stream) << "cannot read " << file;
  const json suite = json::parse(stream);
  const bool coerce = suite.contains("xmlViolationTests");
  const json& cases = coerce ? suite["xmlViolationTests"] : suite["tests"];
  // An empty list would run no case and still pass.
  ASSERT_FALSE(cases.empty()) << file << " holds no cases";

  int runs = 0;
  int passed = 0;
  int64_t expectedErrors = 0;
  int64_t countedErrors = 0;
  for (size_t index = 0; index < cases.size(); ++index) {
    json c = cases[index];
    const bool doubleEscaped = c.value("doubleEscaped", false);
    std::string input = c["input"].get<std::string>();
    json expected = c["output"];
    if (doubleEscaped) {
      input = unescapeTwice(input);
      unescapeStrings(expected);
    }
    // Joining comes after unescaping, so both sides are compared in their final form.
    expected = joinedCharacters(expected);
    const json states = c.contains("initialStates") ? c["initialStates"] : json::array({"Data state"});
    const json lastStartTag = c.contains("lastStartTag") ? c["lastStartTag"] : json(nullptr);
    for (const json& state : states) {
      ++runs;
      const TokenizerRun run = tokenize(input, state.get<std::string>(), lastStartTag, coerce);
      // Added once per state, as run.errors is: a case with one error and two initial states adds
      // two to the expected total.
      expectedErrors += c.contains("errors") ? static_cast<int64_t>(c["errors"].size()) : 0;
      countedErrors += run.errors;
      if (run.tokens == expected) {
        ++passed;
        continue;
      }
      // A failure is recorded without leaving the loop, so one bad case doesn't hide the later
      // ones.
      ADD_FAILURE() << GetParam() << " case " << index << " (" << c["description"].get<std::string>() << ") in "
                    << state.get<std::string>() << "\n  input:    " << json(input).dump()
                    << "\n  expected: " << expected.dump() << "\n  got:      " << run.tokens.dump();
    }
  }
  std::cout << GetParam() << ": " << passed << " of " << runs << " runs passed (" << cases.size()
            << " cases); parse errors: " << countedErrors << " counted, " << expectedErrors << " expected\n";
}

INSTANTIATE_TEST_SUITE_P(Html5libTokenizer, TokenizerSuite, testing::ValuesIn(suiteFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique. The part before the first dot is
                           // kept, so "test1.test" becomes "test1"; two files alike up to that dot
                           // would clash.
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Without the suite the tests above would silently not exist.
TEST(TokenizerSuiteFiles, AreThere) {
  const std::vector<std::string> files = suiteFiles();
  // A lower bound, so files added to the suite don't break the test.
  EXPECT_GE(files.size(), 14u) << "the tokenizer files of the suite are missing from " << kSuiteDir;
  EXPECT_NE(std::find(files.begin(), files.end(), "namedEntities.test"), files.end());
}

}  // namespace
