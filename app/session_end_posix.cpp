#include "app/session_end.h"

namespace korbalind::app {

// A desktop session's end is the session manager's to hold off (the run holds logind's
// sleep inhibitor already); nothing more to do here.
SessionEndBlock::SessionEndBlock(QWidget& window) : window_(window) {}

SessionEndBlock::~SessionEndBlock() = default;

}  // namespace korbalind::app
