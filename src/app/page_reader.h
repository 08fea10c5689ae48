// Reading one page's bytes into a tree, with the reader the command line
// was asked for: the one that reads as browsers do (the default), or the
// interactive mode's lenient one, for trees as they were read before. Both
// find the page's encoding the same way and read it as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytebuffer.h"
#include "dom/render.h"
#include "dom/xmltree.h"
#include "select/selector.h"

namespace app {

enum class PageReader : uint8_t { html5, lenient };

struct PageReaderName {
  std::string_view name;
  PageReader reader;
};
inline constexpr PageReaderName kPageReaderNames[] = {
    {"html5", PageReader::html5},
    {"lenient", PageReader::lenient},
};

// A page's tree and how to match and print it.
struct PageTree {
  dom::XmlNode root;
  // Whether the root is the reader's own element around the page's
  // top-level nodes (always, for the html5 reader's document).
  css::RootIsWrapper wrapper = css::RootIsWrapper::No;
  // The syntax its matches are rendered in.
  dom::Syntax syntax = dom::Syntax::markup;
  // At least the number of nodes in the tree, as the text index wants it.
  size_t mostNodes = 0;
};

// `page` read as `reader` reads it. Its encoding: a byte order mark, else
// `userCharset` (a label checked when the options were read), else the
// charset of `contentType`, else a <meta> declaration, else UTF-8 when the
// bytes are valid UTF-8, else windows-1252. `spareProcessor`: whether a
// large page may be read with a second thread (not so for one of several
// workers, which already keep the processors busy).
enum class SpareProcessor : uint8_t { no, yes };
PageTree readPageTree(base::ByteBuffer&& page, PageReader reader, std::string_view userCharset,
                      std::string_view contentType, SpareProcessor spareProcessor = SpareProcessor::yes);

}  // namespace app
