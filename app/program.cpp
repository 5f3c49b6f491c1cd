// Program start: one instance per user and desktop, then the main window.
//   Korbalind [--all-types] [FILE]
// FILE is taken as if chosen with Open ("Open with"); a second start hands it to the
// running window instead.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

#include "app/Main.h"
#include "app/single_instance.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Korbalind");
    QCommandLineParser parser;
    parser.setApplicationDescription("Writes firmware into receivers and reads it back.");
    parser.addHelpOption();
    const QCommandLineOption allTypes(
        "all-types", "Offer all seven upgrade types (download and the six uploads).");
    parser.addOption(allTypes);
    parser.addPositionalArgument("FILE", "A download file to choose as if with Open.", "[FILE]");
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fputs("Korbalind: give at most one FILE\n", stderr);
        return 2;
    }
    const QString file = files.isEmpty() ? QString() : QFileInfo(files.front()).absoluteFilePath();
    const QString exeDir = QCoreApplication::applicationDirPath();

    const auto folder = korbalind::app::PrivateRuntimeDir();
    korbalind::app::SingleInstance instance(
        folder.value_or(QString()),
        korbalind::app::InstanceSocketName(korbalind::app::kWindowClassName));
    const auto role = instance.Acquire(file);
    if (role == korbalind::app::SingleInstance::Role::HandedOver) {
        return 0;  // the first instance comes to the front (and takes the file) instead
    }
    if (role == korbalind::app::SingleInstance::Role::Alone) {
        std::fputs(folder ? "Korbalind: cannot listen for a second start; running alone\n"
                          : "Korbalind: no private runtime folder ($XDG_RUNTIME_DIR, or "
                            "korbalind-UID in the temporary folder owned by someone else); "
                            "running alone\n",
                   stderr);
    }
    korbalind::app::FormMain window(exeDir);
    if (parser.isSet(allTypes)) {
        window.ShowAllUpgradeTypes();
    }
    if (!file.isEmpty()) {
        window.OpenWith(file);
    }
    QObject::connect(&instance, &korbalind::app::SingleInstance::activationRequested, &window,
                     &korbalind::app::FormMain::OnActivation);
    QObject::connect(&instance, &korbalind::app::SingleInstance::fileHandedOver, &window,
                     &korbalind::app::FormMain::OpenWith);
    QObject::connect(&window, &korbalind::app::FormMain::quitRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    return QApplication::exec();
}
