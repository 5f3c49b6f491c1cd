// While a run goes on, the end of the user's session (log off, restart, shut down, a
// Windows Update restart) is held off with a reason the system shows, so that a
// transfer into a receiver is not cut off halfway. One file per system.
#pragma once

#include <QMetaObject>
#include <QWidget>

namespace korbalind::app {

class SessionEndBlock {
  public:
    explicit SessionEndBlock(QWidget& window);
    ~SessionEndBlock();
    SessionEndBlock(const SessionEndBlock&) = delete;
    SessionEndBlock& operator=(const SessionEndBlock&) = delete;

  private:
    [[maybe_unused]] QWidget& window_;
    QMetaObject::Connection refusal_;
};

}  // namespace korbalind::app
