// The "change the encoding" step: a <meta> met while the encoding is
// tentative either confirms it or stops the reading, so that the caller
// reads the page again in the encoding it declares (encodingOfMeta already
// reads a declared UTF-16 as UTF-8).
#include "html5/encoding.h"
#include "html5/tree_builder.h"

namespace html5 {

void TreeBuilder::checkMetaEncoding(const Token& token) {
  if (encoding_.confidence != Confidence::tentative) return;
  const std::optional<Encoding> declared = encodingOfMeta(token.attributes);
  if (!declared) return;
  if (*declared == encoding_.encoding) {
    encoding_.confidence = Confidence::certain;
    return;
  }
  changeEncodingTo = declared;
  stopped_ = true;
}

}  // namespace html5
