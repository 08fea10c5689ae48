/*
 * Checks what a failure carries (trace, type name, message, OS error code) and when a
 * reference-counted object is destroyed. Small functions that record themselves raise, or catch
 * and reraise, and the tests compare the trace entries of the failure they catch. The test bodies
 * do not record themselves, so only the helpers show up in those traces.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/callchain.h"
#include "base/failure.h"
#include "base/ref.h"
#include "failure_assertions.h"

namespace {

int raiseLine = 0;

[[noreturn]] void raiseInner() {
  RECORD_CALL();
  // The throw must stay on the very next line, because this value is compared with the line in the
  // innermost trace entry.
  raiseLine = __LINE__ + 1;
  throw base::ValueError("bad value");
}

void callsRaiseInner() {
  RECORD_CALL();
  raiseInner();
}

TEST(Failure, TraceIsTheChainAtTheRaiseOutermostFirst) {
  try {
    callsRaiseInner();
    FAIL() << "no failure";
  } catch (const base::Failure& f) {
    ASSERT_EQ(f.trace().size(), 2u);
    EXPECT_STREQ(f.trace()[0].procName, "callsRaiseInner");
    EXPECT_STREQ(f.trace()[1].procName, "raiseInner");
    EXPECT_STREQ(f.trace()[1].fileName, "failure_test.cpp");
    // The innermost entry shows the line of the raise itself.
    EXPECT_EQ(f.trace()[1].line, raiseLine);
    EXPECT_STREQ(f.typeName(), "ValueError");
  }
  EXPECT_EQ(base::activeCallCount(), 0);
}

void reraisesAfterCleanup() {
  RECORD_CALL();
  try {
    raiseInner();
  } catch (base::Failure& f) {
    base::reraise(f);
  }
}

TEST(Failure, ReraiseAppendsMarkersAroundTheCurrentChain) {
  try {
    reraisesAfterCleanup();
    FAIL() << "no failure";
  } catch (const base::ValueError& f) {  // the type survives the reraise
    const auto& t = f.trace();
    // Two entries from the raise, a begin marker, one entry for the chain at the reraise and an
    // end marker make 5. raiseInner is not listed again, as it was unwound before the handler ran.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_STREQ(t[0].procName, "reraisesAfterCleanup");
    EXPECT_STREQ(t[1].procName, "raiseInner");
    EXPECT_EQ(t[2].kind, base::TraceEntry::Kind::reraiseBegin);
    EXPECT_STREQ(t[3].procName, "reraisesAfterCleanup");
    EXPECT_EQ(t[4].kind, base::TraceEntry::Kind::reraiseEnd);
  }
}

TEST(Failure, FailureTypesPrintTheirNames) {
  EXPECT_FAILURE(throw base::EOFError("EOF reached"), "EOFError", "EOF reached");
  EXPECT_FAILURE(throw base::HttpRequestError("404 Not Found"), "HttpRequestError", "404 Not Found");
  EXPECT_FAILURE(throw base::IndexDefect("x"), "IndexDefect", "x");
  EXPECT_FAILURE(throw base::newOSError(ECONNREFUSED), "OSError", std::strerror(ECONNREFUSED));
}

TEST(OSErrorMessage, Forms) {
  // The newline stands only between two parts: code 0 drops the system text, and code 0 without
  // info gives a fixed text.
  struct Row {
    int code;
    std::string info;
    std::string expected;
  } rows[] = {
      {ECONNREFUSED, "", std::strerror(ECONNREFUSED)},
      {ECONNREFUSED, "more", std::string(std::strerror(ECONNREFUSED)) + "\nAdditional info: more"},
      {0, "No valid socket error code available", "Additional info: No valid socket error code available"},
      {0, "", "unknown OS error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(base::osErrorMessage(row.code, row.info), row.expected);
    EXPECT_EQ(base::newOSError(row.code, row.info).code, row.code);
  }
}

struct Counted : base::RefCounted {
  explicit Counted(int* destroyed) : destroyed(destroyed) {}
  ~Counted() { ++*destroyed; }
  int* destroyed;
};

TEST(Ref, ObjectLivesUntilItsLastHandleGoes) {
  int destroyed = 0;
  base::Ref<Counted> a = base::makeRef<Counted>(&destroyed);
  {
    base::Ref<Counted> b = a;
    // The move passes b's reference on without adding one, so a and c make the count 2. Clearing a
    // leaves 1, and c's end at the closing brace destroys the object.
    base::Ref<Counted> c = std::move(b);
    EXPECT_EQ(a->refCount, 2u);
    a = nullptr;
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
