// Running a body of work on a thread with a stack of a given size, for work
// that recurses once or more per nesting level of a page.
#pragma once

#include <cstddef>
#include <functional>

namespace app {

// Runs `body` on a new thread whose stack reserves `stackBytes` (memory is
// taken only as the stack grows) and returns its result; a failure it
// raises is raised again here. The fatal signals are held back on the
// calling thread meanwhile, so that their report lists the calls of the
// thread doing the work.
int runOnLargeStack(size_t stackBytes, const std::function<int()>& body);

}  // namespace app
