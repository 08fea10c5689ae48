// The document's mode from its doctype, as the HTML standard decides it.
#pragma once

#include "html5/reader.h"
#include "html5/tokenizer.h"

namespace html5 {

QuirksMode quirksOfDoctype(const Token& doctype);

}  // namespace html5
