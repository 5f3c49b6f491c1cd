// Program start: one instance per desktop, then the main window.
#include <QApplication>
#include <iostream>

#include "app/Main.h"
#include "app/artwork.h"
#include "app/command_line.h"
#include "app/single_instance.h"

int main(int argc, char** argv) {
    if (const auto answered = korbalind::app::AnswerWithoutWindow(
            {argv, static_cast<std::size_t>(argc)}, std::cout)) {
        return *answered;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Korbalind");
    QApplication::setWindowIcon(korbalind::app::AppIcon());
    const auto file = korbalind::app::FileToOpen(QCoreApplication::arguments());
    if (!file) {
        std::cerr << "Korbalind: " << file.error() << '\n';
        return 2;
    }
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
    if (!file.value().isEmpty()) {
        window.OpenGivenFile(file.value());
    }
    window.show();
    return QApplication::exec();
}
