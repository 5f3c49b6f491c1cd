#include <windows.h>

#include <QGuiApplication>
#include <QSessionManager>

#include "app/session_end.h"

namespace korbalind::app {
namespace {

HWND WindowHandle(QWidget& window) {
    return reinterpret_cast<HWND>(window.winId());
}

}  // namespace

SessionEndBlock::SessionEndBlock(QWidget& window) : window_(window) {
    // The text Windows shows on its "these apps are preventing restart" screen.
    ::ShutdownBlockReasonCreate(WindowHandle(window),
                                L"Korbalind is writing firmware into a receiver; stopping "
                                L"now leaves the receiver half programmed.");
    // Qt answers WM_QUERYENDSESSION from commitDataRequest: a cancel there answers FALSE.
    refusal_ =
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, [](QSessionManager& manager) {
            if (manager.allowsInteraction()) {
                manager.release();
            }
            manager.cancel();
        });
}

SessionEndBlock::~SessionEndBlock() {
    QObject::disconnect(refusal_);
    ::ShutdownBlockReasonDestroy(WindowHandle(window_));
}

}  // namespace korbalind::app
