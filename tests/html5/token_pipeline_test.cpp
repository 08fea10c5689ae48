// The tokenizer in its own thread: the trees equal those read with the
// builder's own tokenizer, whether the thread's guesses of the builder's
// states hold or miss (a rollback to the token that missed), across batch
// boundaries, and when the thread is given up part-way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytebuffer.h"
#include "base/sharedbytes.h"
#include "dom/xmltree.h"
#include "html5/encoding.h"
#include "html5/reader.h"
#include "html5/token_pipeline.h"
#include "tree_dump.h"

namespace {

using html5::PipelineShape;

// The suite's dump (namespaces, attributes) and each text's kind (raw text
// is verbatim), in document order.
std::string treeOf(const html5::Document& document) {
  std::string kinds;
  std::vector<dom::XmlNode> work{document.root};
  while (!work.empty()) {
    const dom::XmlNode node = work.back();
    work.pop_back();
    kinds += std::to_string(static_cast<int>(node->k));
    for (int64_t at = dom::len(node); at > 0; --at) work.push_back(dom::child(node, at - 1));
  }
  return html5test::dumpDocument(document) + "\n" + kinds;
}

std::string directTree(const std::string& page) { return treeOf(html5::readHtml(page)); }

struct Piped {
  std::string tree;
  html5::PipelineCounts counts;
};

Piped pipedTree(const std::string& page, const PipelineShape& shape) {
  Piped piped;
  const html5::ReadResult result = html5::readHtmlPipelined(
      nullptr, page, {html5::utf8Encoding(), html5::Confidence::certain}, html5::PageBytes::kept,
      shape, &piped.counts);
  piped.tree = treeOf(result.document);
  return piped;
}

// Never given up for want of a batch: the counts below do not depend on
// how the threads are scheduled.
constexpr PipelineShape kAsItIs{512, 8, 64, false, INT64_MAX};
constexpr PipelineShape kSmallBatches{7, 2, INT64_MAX, false, INT64_MAX};
constexpr PipelineShape kContrary{3, 2, INT64_MAX, true, INT64_MAX};

// Pages where the builder's state decides how the tokens are read. With
// every guess made wrong each of them goes through a rollback; the rows
// marked `guessMisses` miss even with the thread's own guess, which knows
// only the tokens.
TEST(TokenPipeline, ATokenReadWithAWrongGuessIsReadAgain) {
  struct Row {
    const char* name;
    std::string page;
    bool guessMisses;
  } rows[] = {
      {"style in svg is an element", "<svg><style>a<b>c</b></style></svg><p>x", false},
      {"style in a MathML text point is raw text", "<math><mi><style>a<b></style></mi></math><p>", false},
      {"title in svg, and after it", "<svg><title><b>t</b></title></svg><title>a<b></title>", false},
      {"title in an svg desc", "<svg><desc><title>a<b>&amp;</title></desc></svg>", false},
      {"CDATA in foreign content", "<svg><![CDATA[a<b>]]></svg><p>", false},
      {"CDATA outside it is a comment", "<p><![CDATA[a<b>]]>x", false},
      {"empty CDATA sections", "<math><![CDATA[]]><![CDATA[x]]></math>", false},
      {"CDATA in HTML inside an integration point", "<svg><desc><p><![CDATA[x]]></p></desc></svg>", true},
      {"an end tag the builder ignores", "<math><mi><p></mi><style>a<b></style>", true},
      {"a font with color leaves svg", "<svg><font color=red><style>a<b></style>", false},
      {"a self-closing svg opens nothing", "<svg/><style>a<b></style><svg/>", false},
      {"plaintext", "<p><plaintext><b>x</p>\r\n&amp;", false},
      {"plaintext in svg is an element", "<svg><plaintext><b>x</b></plaintext></svg><p>", false},
      {"noscript is markup", "<head><noscript><style>a<b></style></noscript></head><noscript><p>x</noscript>", false},
      {"a script end tag cut off", "<script>a<b></scr", false},
      {"a script end tag cut off before its '>'", "<script>a<!--<script></script", false},
      {"textarea", "<textarea>\n<b>&lt;</textarea>", false},
      {"raw text in a frameset is ignored", "<frameset><style>a<b></style><noframes>x<b></noframes>", true},
      {"raw text in a template", "<template><style>a<b></style><xmp><i></xmp></template>", false},
      {"iframe, noembed, xmp", "<iframe><p></iframe><noembed><p></noembed><xmp><p></xmp>", false},
      {"a tag left open at the end", "<svg><style>a</style><b", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string direct = directTree(row.page);
    const Piped asItIs = pipedTree(row.page, kAsItIs);
    EXPECT_EQ(asItIs.tree, direct);
    EXPECT_EQ(asItIs.counts.misses > 0, row.guessMisses);
    const Piped contrary = pipedTree(row.page, kContrary);
    EXPECT_EQ(contrary.tree, direct);
    EXPECT_GT(contrary.counts.misses, 0);
    EXPECT_FALSE(contrary.counts.readOnAlone);
  }
}

// A page of many batches, with misses scattered through it.
std::string longPage() {
  std::string page = "<!DOCTYPE html><html><head><title>t&amp;</title><style>p>b{}</style></head><body>";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    page += "<div class=c" + n + " id='x&amp;" + n + "'><p>text " + n + " <b>bold</b></p>";
    switch (i % 7) {
      case 0: page += "<svg><style>s" + n + "</style><![CDATA[<c>]]><desc><p><![CDATA[d]]></p></desc></svg>"; break;
      case 1: page += "<math><mi><p></mi><style>m<b>" + n + "</style></p></mi></math>"; break;
      case 2: page += "<script>if (a<b) x='</p>';</script><textarea>\n" + n + "</textarea>"; break;
      case 3: page += "<table>foster<tr><td>" + n + "</td></tr></table><!-- note " + n + " -->"; break;
      case 4: page += "<select><option>o" + n + "<option selected>s</select><selectedcontent></selectedcontent>"; break;
      case 5: page += "<p><![CDATA[x]]>\r\n<a href=\"/" + n + "\">link</a><br/>"; break;
      default: page += "<noscript><i>n</i></noscript><iframe><b></iframe>"; break;
    }
    page += "</div>\n";
  }
  return page + "<plaintext></body><p>";
}

TEST(TokenPipeline, AReadingOfManyBatchesBuildsTheSameTree) {
  const std::string page = longPage();
  const std::string direct = directTree(page);
  struct Row {
    const char* name;
    PipelineShape shape;
  } rows[] = {
      // A miss every hundred tokens or so: more than the pipeline as it is
      // bears before it gives the thread up.
      {"the thread's guess", {512, 8, INT64_MAX, false, INT64_MAX}},
      {"small batches", kSmallBatches},
      {"every guess wrong", {64, 4, INT64_MAX, true, INT64_MAX}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Piped piped = pipedTree(page, row.shape);
    EXPECT_EQ(piped.tree, direct);
    EXPECT_GT(piped.counts.misses, 0);
    EXPECT_FALSE(piped.counts.readOnAlone);
  }
}

TEST(TokenPipeline, AfterTooManyMissesTheBuildersThreadReadsOnAlone) {
  const std::string page = longPage();
  const std::string direct = directTree(page);
  for (const int64_t misses : {0, 1, 100}) {
    SCOPED_TRACE(misses);
    const Piped piped = pipedTree(page, {16, 3, misses, true, INT64_MAX});
    EXPECT_EQ(piped.tree, direct);
    EXPECT_TRUE(piped.counts.readOnAlone);
    EXPECT_GT(piped.counts.misses, misses);
  }
}

TEST(TokenPipeline, ABuilderThatWaitsForTheThreadReadsOnAlone) {
  // Given up the first time the builder finds no batch ready: wherever
  // that falls (it depends on the scheduling), the tree is the same.
  const std::string page = longPage();
  const std::string direct = directTree(page);
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(pipedTree(page, {1, 1, INT64_MAX, false, 0}).tree, direct);
    EXPECT_EQ(pipedTree(page, {4, 1, INT64_MAX, true, 0}).tree, direct);
  }
}

TEST(TokenPipeline, AMetaThatChangesATentativeEncodingStopsTheReading) {
  const html5::Encoding latin = *html5::encodingForLabel("latin1");
  std::string page = "<p>a</p>";
  for (int i = 0; i < 2000; ++i) page += "<p>filler " + std::to_string(i) + "</p>";
  page += "<meta charset=latin1><p>b";
  for (int i = 0; i < 2000; ++i) page += "<p>after " + std::to_string(i) + "</p>";
  const base::SharedBytes bytes = base::shareBytes(base::ByteBuffer(page));
  for (const PipelineShape& shape : {kAsItIs, kSmallBatches, kContrary}) {
    html5::PipelineCounts counts;
    const html5::ReadResult result = html5::readHtmlPipelined(
        &bytes, bytes->bytes.view(), {html5::utf8Encoding(), html5::Confidence::tentative},
        html5::PageBytes::kept, shape, &counts);
    EXPECT_EQ(result.changeEncodingTo, latin);
  }
  // Read again in the declared encoding, the page gives the tree it gives
  // without the thread.
  const std::string late = "<p>caf\xC3\xA9</p>" + std::string(2000, ' ') + "<meta charset=latin1><p>b";
  const auto readPage = [&](html5::TokenizerThread thread) {
    return treeOf(html5::readHtmlPage(base::ByteBuffer(late), "", "", thread));
  };
  EXPECT_EQ(readPage(html5::TokenizerThread::always), readPage(html5::TokenizerThread::none));
}

TEST(TokenPipeline, EveryChoiceOfThreadGivesTheSameTree) {
  const std::string small = "<p>x<svg><style>a<b></style></svg>";
  std::string large = longPage();
  while (large.size() < html5::kPipelineFrom) large += longPage();
  ASSERT_GE(large.size(), html5::kPipelineFrom);
  for (const std::string* page : {&small, static_cast<const std::string*>(&large)}) {
    const std::string direct = directTree(*page);
    for (const auto thread : {html5::TokenizerThread::forLargePages, html5::TokenizerThread::always}) {
      EXPECT_EQ(treeOf(html5::readHtml(*page, thread)), direct);
    }
  }
}

}  // namespace
