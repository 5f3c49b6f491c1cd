// The window during a paced download: the longest gap between two processed window
// events (goal: under 50 ms). With --screenshots DIR it also saves pictures of the main
// window during the transfer and of the About window, taken from the screen.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "app/about_window.h"
#include "app/main_window.h"
#include "core/temp_file.h"
#include "dld/sample.h"
#include "sim/simulator.h"

namespace {

// Handles pending events first, so that a window just shown or changed can paint before its
// picture is taken. The rectangle is the window's frame, title bar included, cut out of the
// primary screen.
void SaveScreen(QWidget& window, const QString& path) {
    QCoreApplication::processEvents();
    const QRect frame = window.frameGeometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // An empty or sliver-sized grab counts as no screen at all; the widget then renders itself,
    // without its frame.
    if (picture.isNull() || picture.width() < 10) {
        picture = window.grab();  // platforms without a screen to grab from
    }
    picture.save(path);
    std::printf("saved %s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString shots;
    double seconds = 10;
    // Stops one short of the end, so an option always has a value after it; an option given last
    // is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString(argv[i]) == "--screenshots")
            shots = argv[i + 1];
        if (QString(argv[i]) == "--seconds")
            seconds = QString(argv[i + 1]).toDouble();
    }
    korbalind::sim::SimOptions options;
    options.baud = 115200;
    korbalind::sim::Simulator sim(options);
    if (!sim.Create())
        return 1;
    // The receiver needs a thread of its own, because the transfer occupies the window's thread.
    std::thread receiver([&sim] { sim.Run(); });
    ::setenv("KORBALIND_PORTS", sim.DevicePath().c_str(), 1);

    QString image = QDir::temp().filePath("korbalind-responsiveness.dld");
    // Large enough that the transfer outlasts the measurement.
    const auto bytes = korbalind::dld::MakeSampleImage(8, 2000000, 1);
    (void)korbalind::WriteWholeFile(
        image.toStdString(),
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
    korbalind::app::MainWindow window(QCoreApplication::applicationDirPath());
    window.SetDialogAnswers([&image](bool, const QString&) { return image; });
    window.show();

    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    bool measuring = false;
    QElapsedTimer measured;
    QTimer probe;
    // Each tick takes its distance from the tick before, so a stretch without event handling shows
    // up as one long gap: ticks at 100 ms and 140 ms give 40 ms. Gaps before the transfer's status
    // text appears are not counted.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring && last >= 0)
            longest = std::max(longest, now - last);
        last = now;
        if (!measuring && window.ui().E_Start->text().startsWith("Transfering")) {
            measuring = true;
            measured.start();
        }
        if (measuring && measured.elapsed() > static_cast<qint64>(seconds * 1000)) {
            // Stopped before the picture, since SaveScreen handles events and a further tick would
            // enter this branch again.
            probe.stop();
            if (!shots.isEmpty())
                SaveScreen(window, shots + "/main-window-run.png");
            window.ResetWindow();
        }
    });
    QTimer::singleShot(100, [&] {
        clock.start();
        probe.start(2);
        window.ChooseFile();
        // Blocks inside this callback; the probe keeps ticking only through the events the run
        // pumps, which is what is being measured.
        window.StartRun();  // runs until the probe's Reset
        std::printf(
            "longest gap between processed window events during a paced download: "
            "%.1f ms over %.1f s\n",
            static_cast<double>(longest) / 1e6, static_cast<double>(measured.elapsed()) / 1e3);
        if (!shots.isEmpty()) {
            korbalind::app::AboutWindow about(&window);
            about.show();
            // Armed before exec, which does not return until the window closes.
            QTimer::singleShot(300, [&] {
                SaveScreen(about, shots + "/about-window.png");
                about.close();
                QCoreApplication::quit();
            });
            about.exec();
        } else {
            QCoreApplication::quit();
        }
    });
    const int result = QApplication::exec();
    // Stop comes before join, which waits for Run to return.
    sim.Stop();
    receiver.join();
    QFile::remove(image);
    return result;
}
