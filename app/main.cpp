// Program start: one instance per user and desktop, then the main window.
//   Korbalind [--all-types] [FILE]
// FILE is taken as if chosen with Open ("Open with"); a second start hands it to the
// running window instead.
#include <QApplication>
#include <iostream>
#include <sstream>

#include "app/artwork.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/stop_signals.h"

int main(int argc, char** argv) {
    std::ostringstream answer;
    if (const auto answered =
            korbalind::app::AnswerWithoutWindow({argv, static_cast<std::size_t>(argc)}, answer)) {
        korbalind::app::ReachParentConsole();
        std::cout << answer.str() << std::flush;
        return *answered;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Korbalind");
    QApplication::setWindowIcon(korbalind::app::AppIcon());
    const auto start = korbalind::app::ParseStart(QCoreApplication::arguments());
    if (!start) {
        korbalind::app::ShowStartError(start.error());
        return 2;
    }
    const QString file = start.value().file;
    const QString exeDir = QCoreApplication::applicationDirPath();

    const auto folder = korbalind::app::PrivateRuntimeDir();
    korbalind::app::SingleInstance instance(
        folder.value_or(QString()),
        korbalind::app::InstanceSocketName(korbalind::app::kWindowClassName));
    const auto role = instance.Acquire(file);
    if (role == korbalind::app::SingleInstance::Role::HandedOver) {
        return 0;  // the first instance comes to the front (and takes the file) instead
    }
    korbalind::app::MainWindow window(exeDir);
    if (role == korbalind::app::SingleInstance::Role::Alone) {
        const std::string said = instance.aloneReason().toStdString() + "; running alone";
        std::cerr << "Korbalind: " << said << '\n';
        window.ops().AppendInfo(said);
    }
    if (start.value().allTypes) {
        window.ShowAllUpgradeTypes();
    }
    if (!file.isEmpty()) {
        window.OpenWith(file);
    }
    QObject::connect(&instance, &korbalind::app::SingleInstance::activationRequested, &window,
                     &korbalind::app::MainWindow::ComeToFront);
    QObject::connect(&instance, &korbalind::app::SingleInstance::fileHandedOver, &window,
                     &korbalind::app::MainWindow::OpenWith);
    QObject::connect(&window, &korbalind::app::MainWindow::quitRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    // A signal ends the window as Close does; the exit code then says it was a signal.
    int stoppedBy = 0;
    korbalind::app::StopSignals stops;
    QObject::connect(&stops, &korbalind::app::StopSignals::stopRequested, &window,
                     [&window, &stoppedBy](int number, const QString& name) {
                         stoppedBy = number;
                         window.StopBy(korbalind::app::StopCause::Signal, name.toStdString());
                     });
    window.show();
    const int code = QApplication::exec();
    return stoppedBy != 0 ? 128 + stoppedBy : code;
}
