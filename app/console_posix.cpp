#include "app/console.h"

namespace korbalind::app {

// A program started from a terminal writes to it already.
void ReachParentConsole() {}

}  // namespace korbalind::app
