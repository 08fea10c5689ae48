// The "change the encoding" step: a <meta> met while the encoding is
// tentative either confirms it or stops the reading, so that the caller
// reads the page again in the encoding it declares.
#include "html5/encoding.h"
#include "html5/tree_builder.h"

namespace html5 {

void TreeBuilder::checkMetaEncoding(const Token& token) {
  if (encoding_.confidence != Confidence::tentative) return;
  std::optional<Encoding> declared = encodingOfMeta(token.attributes);
  if (!declared) return;
  // A page that decodes as text at all is not UTF-16: a declaration of it
  // means UTF-8, and x-user-defined means windows-1252.
  const std::string_view name = encodingName(*declared);
  if (name == "UTF-16BE" || name == "UTF-16LE") {
    declared = utf8Encoding();
  } else if (name == "x-user-defined") {
    declared = encodingForLabel("windows-1252");
  }
  if (*declared == encoding_.encoding) {
    encoding_.confidence = Confidence::certain;
    return;
  }
  changeEncodingTo = declared;
  stopped_ = true;
}

}  // namespace html5
