// Program start: one instance per desktop, then the main window.
#include <QApplication>

#include "app/Main.h"
#include "app/single_instance.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Korbalind");
    const QString exeDir = QCoreApplication::applicationDirPath();

    korbalind::app::SingleInstance instance(
        korbalind::app::InstanceSocketName(korbalind::app::kWindowClassName));
    if (!instance.Acquire()) {
        return 0;  // the first instance comes to the front instead
    }
    korbalind::app::FormMain window(exeDir);
    QObject::connect(&instance, &korbalind::app::SingleInstance::activationRequested, &window,
                     &korbalind::app::FormMain::OnActivation);
    QObject::connect(&window, &korbalind::app::FormMain::quitRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    return QApplication::exec();
}
