// Asserts that a statement raises a failure of the given type with exactly
// the given message.
#pragma once

#include <gtest/gtest.h>

#include "base/failure.h"

// Runs the statement and reports a test failure if it completes without throwing. A base::Failure
// is compared by type name and by message with non-fatal checks, so the test goes on after a
// mismatch; exceptions of other types pass through. The do-while makes the macro a single
// statement.
#define EXPECT_FAILURE(statement, expectedType, expectedMessage)                       \
  do {                                                                                 \
    try {                                                                              \
      statement;                                                                       \
      ADD_FAILURE() << "expected " << (expectedType) << " from: " #statement;          \
    } catch (const ::base::Failure& failure_) {                                        \
      EXPECT_STREQ(failure_.typeName(), (expectedType)) << failure_.message();         \
      EXPECT_EQ(failure_.message(), (expectedMessage));                                \
    }                                                                                  \
  } while (false)
