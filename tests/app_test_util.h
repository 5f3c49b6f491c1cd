// What the window's tests share: a window on Qt's offscreen platform, and waits that
// keep its events flowing.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QListWidget>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <thread>

#include "app/main_window.h"
#include "tests/test_util.h"

namespace korbalind::app {

using namespace std::chrono_literals;

// Runs check every few milliseconds while the window's run pumps events, until it
// returns true once. With no interval it runs at every turn of the event loop, so a
// state the run shows for a single pump is not missed.
inline void WhenTrue(const std::function<bool()>& check, int intervalMs = 5) {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (check()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(intervalMs);
}

// True when some pixel of the widget as rendered has exactly this colour.
inline bool ShowsColour(QWidget* widget, QColor colour) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                return true;
        }
    }
    return false;
}

inline const QColor kNavy(0, 0, 128);

inline bool LampOpen(const MainWindow& w) {
    return w.ui().Shape_ComState->property("lampOpen").toBool();
}

// A line that holds the reason and, when a path is wanted, ends with that path after it.
inline bool SaysReasonFirst(const QStringList& lines, const QString& reason, const QString& path) {
    for (const QString& line : lines) {
        const auto at = line.indexOf(reason);
        if (at >= 0 && (path.isEmpty() || (line.endsWith(path) && at < line.size() - path.size())))
            return true;
    }
    return false;
}

inline QStringList LogLines(const MainWindow& w) {
    QStringList lines;
    for (int i = 0; i < w.ui().LB_Info->count(); ++i)
        lines << w.ui().LB_Info->item(i)->text();
    return lines;
}

// Pumps events until done() holds, for a few seconds at most.
inline void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done())
            std::this_thread::sleep_for(1ms);
    }
}

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override { qunsetenv("KORBALIND_PORTS"); }
    test::ScratchDir dir_;
};

}  // namespace korbalind::app
