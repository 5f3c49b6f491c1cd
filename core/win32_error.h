// The system's text for a Windows error code, as FormatMessage gives it, without the
// trailing full stop and line end, so that it reads inside a sentence.
#pragma once

#include <string>

namespace korbalind {

std::string Win32ErrorText(unsigned long error);

}  // namespace korbalind
