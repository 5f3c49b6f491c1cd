/*
 * Passes status texts and transfer progress to the wrapped window first, then to the sinks as
 * events.
 */
#include "runner/event_window.h"

namespace korbalind {

void EventWindow::Emit(const RunEvent& event) const {
    RunEvent stamped = event;
    stamped.port = port_;
    for (const auto& sink : sinks_) {
        sink(stamped);
    }
}

void EventWindow::SetStatus(std::string_view text) {
    inner_.SetStatus(text);
    // A repeated text still reaches the window but makes no event; an empty first text counts as
    // repeated.
    if (text != lastStatus_) {
        lastStatus_ = text;
        Emit(RunEvent::Text(text));
    }
}

void EventWindow::ResetProgress() {
    bytesMoved_ = 0;
    inner_.ResetProgress();
}

void EventWindow::TransferProgress(std::uint64_t done, std::uint64_t total) {
    bytesMoved_ = done;
    inner_.TransferProgress(done, total);
    Emit(RunEvent::Progress(done, total));
}

}  // namespace korbalind
