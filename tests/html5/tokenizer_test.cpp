#include <gtest/gtest.h>

#include "html5/tokenizer.h"

namespace {

TEST(Html5Tokenizer, Placeholder) {}

}  // namespace
