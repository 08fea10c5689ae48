/*
 * Compares the process's effective user ID with zero, root's ID.
 */
#include "loopback_peer.h"

#include <unistd.h>

namespace nettest {

bool isRoot() { return geteuid() == 0; }

}  // namespace nettest
