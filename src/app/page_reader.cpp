#include "app/page_reader.h"

#include <utility>

#include "html/htmlparser.h"
#include "html5/encoding.h"
#include "html5/reader.h"

namespace app {

PageTree readPageTree(base::ByteBuffer&& page, PageReader reader, std::string_view userCharset,
                      std::string_view contentType, SpareProcessor spareProcessor) {
  // Each node of either tree comes from at least one byte of the page, but
  // for the few elements a reader adds of its own accord.
  PageTree tree;
  tree.mostNodes = 2 * page.size() + 16;
  if (reader == PageReader::html5) {
    // A large page is read a tenth faster with the tokenizer in a thread of
    // its own (bench/cli_bench.py, bench/peers_html); the tree is the same.
    html5::Document document = html5::readHtmlPage(
        std::move(page), userCharset, contentType,
        spareProcessor == SpareProcessor::yes ? html5::TokenizerThread::forLargePages
                                              : html5::TokenizerThread::none);
    tree.root = std::move(document.root);
    tree.wrapper = css::RootIsWrapper::Yes;
    tree.syntax = dom::Syntax::html;
    return tree;
  }
  const html5::SniffedEncoding sniffed = html5::sniffEncoding(page, userCharset, contentType);
  html::ParsedPage parsed =
      html::parseHtmlPage(html5::decodeToUtf8(std::move(page), sniffed.encoding, sniffed.bomBytes));
  tree.root = std::move(parsed.root);
  tree.wrapper =
      parsed.addedRoot == html::AddedRoot::Yes ? css::RootIsWrapper::Yes : css::RootIsWrapper::No;
  return tree;
}

}  // namespace app
