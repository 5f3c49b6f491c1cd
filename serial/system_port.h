// The serial port of the platform this program was built for (POSIX or Win32); the
// build compiles exactly one implementation.
#pragma once

#include <memory>

#include "serial/port.h"

namespace korbalind::serial {

std::unique_ptr<Port> MakeSystemPort();

}  // namespace korbalind::serial
