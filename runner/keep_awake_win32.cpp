#include <windows.h>

#include "runner/keep_awake.h"

namespace korbalind {

// The execution state belongs to the calling thread: the hold is made and given back on
// the thread that runs the transfers (the command line's main thread, the window's).
struct KeepAwake::Hold {};

KeepAwake::KeepAwake(const std::string&) {
    // ES_SYSTEM_REQUIRED: no sleep while idle; the display may still turn off.
    held_ = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    if (!held_) {
        note_ = "Windows did not take the request to stay awake";
    }
}

KeepAwake::~KeepAwake() {
    if (held_) {
        ::SetThreadExecutionState(ES_CONTINUOUS);
    }
}

}  // namespace korbalind
