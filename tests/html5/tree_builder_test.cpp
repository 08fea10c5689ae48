// What the suite's dumps do not show: namespaces and node kinds as the tree
// keeps them, texts left in the page's bytes and merged into one node, the
// doctype's record, and the <meta> that changes a tentative encoding.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/bytebuffer.h"
#include "base/sharedbytes.h"
#include "dom/xmltree.h"
#include "html5/reader.h"
#include "tree_dump.h"

namespace {

using dom::XmlNode;
using namespace std::literals;

// The first element below `root` with the tag, depth first.
XmlNode find(const XmlNode& root, std::string_view tag) {
  std::vector<XmlNode> found = dom::findAll(root, std::string(tag));
  // No match gives an empty node, which the callers test before using it.
  return found.empty() ? XmlNode() : found.front();
}

TEST(TreeBuilder, ElementsKeepTheirNamespace) {
  // foreignObject and an annotation-xml with encoding text/html both let HTML content begin again
  // inside them. They keep their own namespace while the p and div below them are HTML. The html
  // element is not written in the page; the tree builder supplies it.
  const html5::Document document = html5::readHtml(
      "<svg><foreignObject><p>x</p></foreignObject><desc>d</desc></svg>"
      "<math><mi>i</mi><annotation-xml encoding=text/html><div>y</div></annotation-xml></math>");
  struct Row {
    const char* tag;
    html5::Namespace ns;
  } rows[] = {
      {"html", html5::Namespace::html},          {"svg", html5::Namespace::svg},
      {"foreignObject", html5::Namespace::svg},  {"p", html5::Namespace::html},
      {"desc", html5::Namespace::svg},           {"math", html5::Namespace::mathml},
      {"mi", html5::Namespace::mathml},          {"annotation-xml", html5::Namespace::mathml},
      {"div", html5::Namespace::html},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    // Each tag of the table occurs once in the page, so the first match is the element meant.
    const XmlNode element = find(document.root, row.tag);
    ASSERT_TRUE(element);
    EXPECT_EQ(html5::namespaceOf(element), row.ns);
  }
}

TEST(TreeBuilder, RawTextIsVerbatimAndOtherTextIsText) {
  // The rows fall in three groups: elements whose content is read raw and kept verbatim, title and
  // textarea, whose content holds no tags but does have references decoded, and elements read as
  // markup. A style inside svg belongs to the last group, because the raw reading applies to the
  // HTML element only.
  struct Row {
    const char* name;
    const char* page;
    const char* tag;
    dom::XmlNodeKind kind;
  } rows[] = {
      {"script", "<script>if (a<b) x='<p>';</script>", "script", dom::xnVerbatimText},
      {"style", "<style>a > b {}</style>", "style", dom::xnVerbatimText},
      {"xmp", "<xmp><b>&amp;</xmp>", "xmp", dom::xnVerbatimText},
      {"iframe", "<iframe><p></iframe>", "iframe", dom::xnVerbatimText},
      {"noembed", "<noembed><p></noembed>", "noembed", dom::xnVerbatimText},
      {"noframes", "<noframes><p></noframes>", "noframes", dom::xnVerbatimText},
      {"plaintext", "<plaintext></plaintext>", "plaintext", dom::xnVerbatimText},
      {"title decodes references", "<title>a&amp;b</title>", "title", dom::xnText},
      {"textarea", "<textarea><p></textarea>", "textarea", dom::xnText},
      {"noscript is markup", "<body><noscript>n</noscript>", "noscript", dom::xnText},
      {"style inside svg is markup", "<svg><style>s</style></svg>", "style", dom::xnText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html5::Document document = html5::readHtml(row.page);
    const XmlNode element = find(document.root, row.tag);
    ASSERT_TRUE(element);
    // A single child also shows that the tags written inside, such as the <p> in iframe or
    // textarea, did not become elements.
    ASSERT_EQ(dom::len(element), 1);
    EXPECT_EQ(dom::kind(dom::child(element, 0)), row.kind);
  }
}

TEST(TreeBuilder, AdjacentTextsBecomeOneNode) {
  struct Row {
    const char* name;
    // A view with a length, because the first page holds a NUL, at which a plain C string would
    // end.
    std::string_view page;
    const char* parent;
    std::vector<std::string> texts;  // the parent's text children
  } rows[] = {
      {"runs around a NUL", "<p>a\0b</p>"sv, "p", {"ab"}},
      {"fostered runs on both sides of a row", "<table>a<tr>b</table>", "body", {"ab"}},
      {"a comment keeps two", "<p>a<!---->b</p>", "p", {"a", "b"}},
      {"fostered text joins the text before the table", "<div>a<table>b<tr></table>", "div",
       {"ab"}},
      {"text after a removed element joins the one before", "<div>a<table></table>b</div>", "div",
       {"a", "b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html5::Document document = html5::readHtml(row.page);
    const XmlNode parent = find(document.root, row.parent);
    ASSERT_TRUE(parent);
    std::vector<std::string> texts;
    // Only the parent's direct children are looked at and elements are skipped, so the list shows
    // how many text nodes there are but not what lies between them. In the second row both runs
    // are moved out in front of the table, where they meet and give the single "ab".
    for (const XmlNode& child : parent->parts) {
      if (dom::kind(child) == dom::xnText) texts.emplace_back(dom::text(child));
    }
    EXPECT_EQ(texts, row.texts);
  }
}

// Pages where the adoption agency works above entries taken out of the
// stack earlier (two the fuzz target found): each node must stay in one
// place, and what was taken out is never a furthest block.
TEST(TreeBuilder, AdoptedElementsAboveEarlierOnesStayInOnePlace) {
  // In the form row, </form> takes the form off the stack while the div inside it stays open. </b>
  // then finds the div as its furthest block and moves it out beside the first b, with a new b
  // inside it. The form stays behind in the old b, and "x" goes into the div. In the last row the
  // NUL turns the tag's name into b plus U+FFFD, which is no formatting element, so it sits where
  // x does in the first row.
  struct Row {
    const char* name;
    std::string_view page;
    const char* expected;
  } rows[] = {
      {"two elements taken out, then two more adoptions", "<b><a><h1><b><x><g><h1><a></b></b>",
       "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       <a>\n|     <h1>\n|       <b>\n"
       "|         <a>\n|           <b>\n|             <x>\n|               <g>\n|         <b>\n"
       "|       <h1>\n|         <b>\n|           <b>\n|             <a>\n|             <a>"},
      {"a form closed below the furthest block", "<b><form><div></form></b>x",
       "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       <form>\n|     <div>\n|       <b>\n"
       "|       \"x\""},
      {"the same with a NUL in a tag's name", "<b><a><h1><b><b\0><g><h1><a></b></b>"sv,
       "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       <a>\n|     <h1>\n|       <b>\n"
       "|         <a>\n|           <b>\n|             <b\xEF\xBF\xBD>\n|               <g>\n"
       "|         <b>\n|       <h1>\n|         <b>\n|           <b>\n|             <a>\n"
       "|             <a>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html5::Document document = html5::readHtml(row.page);
    // The whole document is compared, so a node that is lost, doubled or misplaced shows wherever
    // it lands.
    EXPECT_EQ(html5test::dumpDocument(document), row.expected);
  }
}

// The three-equal-entries rule leaves the slots it empties to be swept up
// later; what is reopened after a paragraph closes is the same.
TEST(TreeBuilder, OnlyThreeEqualFormattingElementsAreReopened) {
  // The fourth and each later <b> pushes out the earliest equal entry, so of forty 37 go and three
  // remain when the <i> is added. Closing the paragraph takes all of them off the stack, and the
  // "y" after it reopens what the list still holds. Attributes count towards equality, which is
  // why four b elements with different ids all come back.
  std::string many = "<p>";
  for (int i = 0; i < 40; ++i) many += "<b>";
  many += "<i>x</p>y";
  struct Row {
    const char* name;
    std::string page;
    std::string reopened;  // the dump of the body's last child
  } rows[] = {
      {"four", "<p><b><b><b><b>x</p>y", "<b>,<b>,<b>,\"y\""},
      {"forty, swept up before the i", many, "<b>,<b>,<b>,<i>,\"y\""},
      {"distinct ones stay", "<p><b id=1><b id=2><b id=3><b id=4>x</p>y",
       "<b>,id=\"1\",<b>,id=\"2\",<b>,id=\"3\",<b>,id=\"4\",\"y\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html5::Document document = html5::readHtml(row.page);
    const XmlNode body = find(document.root, "body");
    ASSERT_TRUE(body);
    // dumpFragment prints what is below the node it gets and not the node itself, so the wrapper
    // limits the dump to the body's last child. That child is the reopened chain, since the "y"
    // came after the paragraph.
    const XmlNode wrapper = dom::newXmlNode(dom::xnElement, "#fragment");
    dom::add(wrapper, dom::child(body, dom::len(body) - 1));
    std::string lines = html5test::dumpFragment(wrapper);
    std::string joined;
    size_t at = 0;
    while (at < lines.size()) {
      // The last line may have no newline after it; the minimum then takes the rest of the string,
      // and `at` ends up past the end, which stops the loop.
      const size_t end = std::min(lines.find('\n', at), lines.size());
      std::string line = lines.substr(at, end - at);
      // Strips the bar and the indentation, so nesting is not compared, only the order of the
      // lines: "|   <b>" and "|     id="1"" are joined as <b>,id="1".
      line.erase(0, line.find_first_not_of("| "));
      if (!joined.empty()) joined += ',';
      joined += line;
      at = end + 1;
    }
    EXPECT_EQ(joined, row.reopened);
  }
}

// The entries of a tag are signed once its third comes, while the index
// that lists them may grow: at every size around the index's growth, the
// fourth equal <i> goes and the distinct <b>s all stay.
TEST(TreeBuilder, EqualFormattingElementsAreFoundAcrossTheIndexGrowing) {
  // The test doesn't know at which size the index grows, so it tries each count from 20 to 70.
  for (int distinct = 20; distinct <= 70; ++distinct) {
    SCOPED_TRACE(distinct);
    std::string page = "<p>";
    for (int i = 0; i < distinct; ++i) page += "<b id=" + std::to_string(i) + ">";
    // The four <i> come last, so their third and fourth arrive with `distinct` entries already
    // listed. The fourth makes the earliest one go.
    page += "<i><i><i><i>x</p>y";
    const html5::Document document = html5::readHtml(page);
    const XmlNode body = find(document.root, "body");
    ASSERT_TRUE(body);
    // The elements reopened after the paragraph: one chain, each in the last.
    int bs = 0;
    int is = 0;
    // Follows the last child downwards from the outermost reopened element. The "y" at the bottom
    // is a text, which ends the loop.
    for (XmlNode at = dom::child(body, dom::len(body) - 1); dom::kind(at) == dom::xnElement;
         at = dom::child(at, dom::len(at) - 1)) {
      (dom::tag(at) == "b" ? bs : is) += 1;
      // An element without children would otherwise be asked for the child at index -1.
      if (dom::len(at) == 0) break;
    }
    // Every element that is not a b was counted in `is`, so a stray one would upset the totals as
    // well.
    EXPECT_EQ(bs, distinct);
    EXPECT_EQ(is, 3);
  }
}

TEST(TreeBuilder, LongTextsStayInThePage) {
  const std::string body(5000, 'x');
  const std::string source = "<p>" + body + "</p><p>a&amp;" + body + "</p>";
  // `page` owns the bytes that `utf8` looks at, so it has to stay alive for as long as the views
  // below are used.
  const base::SharedBytes page = base::shareBytes(base::ByteBuffer(source));
  const std::string_view utf8 = page->bytes.view();
  const html5::ReadResult result =
      html5::readHtml(page, utf8, {html5::utf8Encoding(), html5::Confidence::certain});
  const std::vector<XmlNode> paragraphs = dom::findAll(result.document.root, "p");
  ASSERT_EQ(paragraphs.size(), 2u);
  const std::string_view plain = dom::text(dom::child(paragraphs[0], 0));
  EXPECT_EQ(plain, body);
  // Equal text alone would not tell a copy from a slice, so the address is checked to lie within
  // the page's bytes.
  EXPECT_TRUE(plain.data() >= utf8.data() && plain.data() < utf8.data() + utf8.size())
      << "a text without references is a slice of the page";
  // Only the content is checked here. The page has "&amp;" where the text has "&", so this text
  // can't be one slice of the page.
  EXPECT_EQ(dom::text(dom::child(paragraphs[1], 0)), "a&" + body);
}

TEST(TreeBuilder, TheDoctypeIsKeptWithItsPlace) {
  struct Row {
    const char* name;
    const char* page;
    std::string doctypeName;
    // An identifier left out is nullopt, which differs from an empty string.
    std::optional<std::string> publicId;
    std::optional<std::string> systemId;
    // The doctype's place among the document's top-level nodes: 0 when nothing precedes it, 1
    // after the one comment.
    size_t index;
    // For HTML 4.01 Transitional the system identifier decides: with one the mode is limited
    // quirks, without one it is full quirks.
    html5::QuirksMode quirks;
  } rows[] = {
      {"html", "<!DOCTYPE html><p>", "html", std::nullopt, std::nullopt, 0,
       html5::QuirksMode::noQuirks},
      {"after a comment", "<!-- c --><!doctype html>", "html", std::nullopt, std::nullopt, 1,
       html5::QuirksMode::noQuirks},
      {"an old public id", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", "html",
       "-//W3C//DTD HTML 3.2 Final//EN", std::nullopt, 0, html5::QuirksMode::quirks},
      {"4.01 transitional with a system id",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"x\">", "html",
       "-//W3C//DTD HTML 4.01 Transitional//EN", "x", 0, html5::QuirksMode::limitedQuirks},
      {"4.01 transitional without", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
       "html", "-//W3C//DTD HTML 4.01 Transitional//EN", std::nullopt, 0,
       html5::QuirksMode::quirks},
      {"another name", "<!DOCTYPE svg>", "svg", std::nullopt, std::nullopt, 0,
       html5::QuirksMode::quirks},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html5::Document document = html5::readHtml(row.page);
    // Must hold before the lines below dereference the doctype.
    ASSERT_TRUE(document.doctype);
    EXPECT_EQ(document.doctype->name, row.doctypeName);
    EXPECT_EQ(document.doctype->publicId, row.publicId);
    EXPECT_EQ(document.doctype->systemId, row.systemId);
    EXPECT_EQ(document.doctypeIndex, row.index);
    EXPECT_EQ(document.quirks, row.quirks);
  }
  // A page without a doctype has no record at all and is in quirks mode.
  const html5::Document none = html5::readHtml("<p>x");
  EXPECT_FALSE(none.doctype);
  EXPECT_EQ(none.quirks, html5::QuirksMode::quirks);
}

TEST(TreeBuilder, AMetaChangesOnlyATentativeEncoding) {
  const html5::Encoding utf8 = html5::utf8Encoding();
  // The Encoding Standard makes "latin1" a label of windows-1252, so the http-equiv row, which
  // names windows-1252, expects this same value. The label must be a known one, because the result
  // is dereferenced unchecked.
  const html5::Encoding latin = *html5::encodingForLabel("latin1");
  struct Row {
    const char* name;
    const char* page;
    html5::EncodingState state;
    // The encoding the reader asks for, or nullopt when it read on with the one it had. Two rows
    // carry a second <meta> naming latin1: it would ask for a change if the first had left the
    // encoding tentative, so nullopt shows that the first one settled it.
    std::optional<html5::Encoding> change;
  } rows[] = {
      {"another encoding stops the reading", "<p>a</p><meta charset=latin1><p>b",
       {utf8, html5::Confidence::tentative}, latin},
      {"by http-equiv", "<meta http-equiv=Content-Type content='text/html;charset=windows-1252'>",
       {utf8, html5::Confidence::tentative}, latin},
      {"the same encoding makes it certain", "<meta charset=utf-8><meta charset=latin1>",
       {utf8, html5::Confidence::tentative}, std::nullopt},
      {"UTF-16 is read as UTF-8", "<meta charset=utf-16le><meta charset=latin1>",
       {utf8, html5::Confidence::tentative}, std::nullopt},
      {"a certain encoding stays", "<meta charset=latin1>", {utf8, html5::Confidence::certain},
       std::nullopt},
      {"an unknown label changes nothing", "<meta charset=nonsense>",
       {utf8, html5::Confidence::tentative}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reader gets both the owner of the bytes and a view of them, so the two must come from
    // the same buffer.
    const base::SharedBytes page = base::shareBytes(base::ByteBuffer(row.page));
    const html5::ReadResult result = html5::readHtml(page, page->bytes.view(), row.state);
    EXPECT_EQ(result.changeEncodingTo, row.change);
  }
  // A reading that goes on reads the whole page.
  const base::SharedBytes page = base::shareBytes(base::ByteBuffer("<meta charset=utf-8><p>end"));
  const html5::ReadResult result =
      html5::readHtml(page, page->bytes.view(), {utf8, html5::Confidence::tentative});
  // The <p> stands after the <meta>, so finding it shows that confirming the encoding did not stop
  // the reading.
  EXPECT_TRUE(find(result.document.root, "p"));
}

}  // namespace
