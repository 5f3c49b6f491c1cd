// A process id of this computer whose process has just ended, for what a log makes of
// rows left by a run that is gone.
#pragma once

#include <cstdint>

namespace korbalind::test {

std::int64_t EndedProcessId();

}  // namespace korbalind::test
