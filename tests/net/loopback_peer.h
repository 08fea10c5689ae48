// Whether the tests run as root (needed for private mount namespaces).
#pragma once

namespace nettest {

bool isRoot();

}  // namespace nettest
