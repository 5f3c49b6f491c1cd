// The desktop window on Qt's offscreen platform: what runs on every system.
// Long: one window per test, and each of the window's behaviours is one table or one case.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "app/about_window.h"
#include "app/artwork.h"
#include "app/command_line.h"
#include "app/details_view.h"
#include "app/main_window.h"
#include "app/notices.h"
#include "app/reason_first.h"
#include "app/run_report.h"
#include "app/second_name.h"
#include "app/single_instance.h"
#include "core/version.h"
#include "dld/header.h"
#include "dld/sample.h"
#include "tests/app_test_util.h"
#include "tests/test_util.h"

namespace korbalind::app {
namespace {

// A path as Qt writes it, with "/" on every system.
QString AsQt(const std::string& path) {
    // On Windows this turns each backslash into "/"; elsewhere the text comes back unchanged. The
    // tests pass both sides of a comparison through it, so a path built by std::filesystem and one
    // built by Qt compare equal whichever separator they hold.
    return QDir::fromNativeSeparators(QString::fromStdString(path));
}

// The window is built but not shown, so isVisible() would be false for each child and prove
// nothing. isHidden() tells whether a widget was itself hidden, which is why the tests ask for
// that.
TEST_F(AppTest, StartUpState) {
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    EXPECT_EQ(w.windowTitle(), "[MIRVANE 4.2.18]");
    // The ten, then on Windows the ports present above COM10 under their own names.
    ASSERT_GE(w.ui().CB_Com->count(), 10);
#ifndef _WIN32
    // Elsewhere the list is the ten and nothing more.
    EXPECT_EQ(w.ui().CB_Com->count(), 10);
#endif
    EXPECT_EQ(w.ui().CB_Com->itemText(0), "COM.01");
    EXPECT_EQ(w.ui().CB_Com->itemText(9), "COM.10");
    // With exactly ten entries the loop body does not run. On Windows it starts at the eleventh
    // entry, index 10, and checks that the "COM." form with its dot stays with the first ten.
    for (int i = 10; i < w.ui().CB_Com->count(); ++i) {
        EXPECT_FALSE(w.ui().CB_Com->itemText(i).startsWith("COM.")) << i;
    }
    EXPECT_EQ(w.ui().CB_Com->currentIndex(), 0);
    ASSERT_EQ(w.ui().CB_Upg->count(), 1);
    EXPECT_EQ(w.ui().CB_Upg->itemText(0), "Upload");
    EXPECT_TRUE(w.ui().P_VerInfo->isHidden());
    EXPECT_TRUE(w.ui().LB_Info->isHidden());
    EXPECT_TRUE(w.ui().Info.panel->isHidden());
    EXPECT_TRUE(w.ui().Close2.panel->isHidden());
    EXPECT_FALSE(w.ui().P_But->isHidden());
    EXPECT_FALSE(LampOpen(w));
    EXPECT_FALSE(w.port().PortOpen());
    EXPECT_EQ(w.ui().Label3->text(), "Baudrates:");
    EXPECT_EQ(w.ui().E_Bau->text(), "115200[bps]");
    for (QLineEdit* box : {w.ui().E_FileName, w.ui().E_Start, w.ui().E_Bau, w.ui().E_Ident,
                           w.ui().E_Manu, w.ui().E_StbSn}) {
        EXPECT_TRUE(box->isReadOnly());
    }
    EXPECT_TRUE(w.ui().E_FileName->text().isEmpty());
    EXPECT_TRUE(w.ui().E_Start->text().isEmpty());
    EXPECT_FALSE(w.ui().HWInfo.button->isEnabled());
    // height() leaves out the frame and title bar, so the allowance kFrameHeight is added before
    // comparing with the full height. The width is compared without such an allowance.
    EXPECT_EQ(w.height() + MainWindow::kFrameHeight, 335);
    EXPECT_EQ(w.width(), 447);
    EXPECT_EQ(w.ui().Open.button->text(), "Open");
    EXPECT_EQ(w.ui().Start.button->text(), "Start");
    EXPECT_EQ(w.ui().Reset.button->text(), "Reset");
    EXPECT_EQ(w.ui().Close1.button->text(), "Close");
}

// The log opens to 463 and closes to 330, which is 133 less and also 5 less than the 335 of a new
// window. The first toggle therefore does not come back to the start-up height, and a change to
// either figure shows here.
TEST_F(AppTest, InfoTogglesTheLogAndTheHeight) {
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.ToggleInfoLog();
    EXPECT_FALSE(w.ui().LB_Info->isHidden());
    EXPECT_EQ(w.height() + MainWindow::kFrameHeight, 463);
    w.ToggleInfoLog();
    EXPECT_TRUE(w.ui().LB_Info->isHidden());
    EXPECT_EQ(w.height() + MainWindow::kFrameHeight, 330);
}

TEST_F(AppTest, OpenLoadsTheHeaderAndDetailToggles) {
    auto image = dld::MakeSampleImage(1, 100, 1);
    // Changed before the file is written, so the window reads a header that differs from the plain
    // sample in this one byte. The texts expected below belong to this variant.
    image[52] = 4;
    test::WriteBytes(dir_.Path("a.dld"), image);
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    // The callback stands in for the file dialogs: it gets a flag and the path to start at, and
    // what it returns is taken as the chosen file. An empty string counts as a cancelled dialog.
    // It must be set before ChooseFile, which asks it.
    w.SetDialogAnswers(
        [this](bool, const QString&) { return QString::fromStdString(dir_.Path("a.dld")); });
    w.ChooseFile();
    EXPECT_EQ(w.ui().E_FileName->text().toStdString(), dir_.Path("a.dld"));
    EXPECT_EQ(w.ui().E_Manu->text(), "MIRVANE");
    EXPECT_EQ(w.ui().E_Ident->text(), "1");
    EXPECT_TRUE(w.ui().HWInfo.button->isEnabled());
    w.ToggleDetail();
    EXPECT_FALSE(w.ui().P_DetailInfo->isHidden());
    EXPECT_EQ(w.ui().HWInfo.button->text(), "Hide");
    EXPECT_EQ(w.ui().L_Name->text(), "QZ-LARK-2S-VER1.0");
    EXPECT_EQ(w.ui().L_Detail->text(), "2 DVB-S2, 2 CARD, 1 NET, 1 USB, 1 SATA, 1 HDMI");
    w.ToggleDetail();
    EXPECT_TRUE(w.ui().P_DetailInfo->isHidden());
    EXPECT_EQ(w.ui().HWInfo.button->text(), "Detail");

    // Opened a second time so that ResetWindow has a visible panel to hide; after the toggles
    // above it was already closed, and the check would pass without any work done.
    w.ToggleDetail();
    w.ResetWindow();  // also hides the detail panel and clears the header
    EXPECT_TRUE(w.ui().P_DetailInfo->isHidden());
    EXPECT_EQ(w.ui().HWInfo.button->text(), "Detail");
    EXPECT_FALSE(w.ui().HWInfo.button->isEnabled());
    EXPECT_TRUE(w.ui().E_Manu->text().isEmpty());
    EXPECT_TRUE(w.ui().E_FileName->text().isEmpty());
    // After a reset the header in memory must equal a default-constructed one byte for byte, so
    // nothing of the earlier file can go into a later action.
    EXPECT_EQ(w.header().header.bytes, dld::DownloadHeader{}.bytes);
}

// The path lies in the scratch folder but the test never creates the file, so opening it fails.
// The choice still counts: the name stays in its box, and the failure is told beside it instead of
// undoing the choice.
TEST_F(AppTest, AFileWhoseHeaderCannotBeReadIsSaidWhenChosen) {
    const QString missing = QString::fromStdString(dir_.Path("gone.dld"));
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.SetDialogAnswers([&missing](bool, const QString&) { return missing; });
    w.ChooseFile();
    // The cleared header is shown, Detail enabled, the status line left empty, as
    // always; the reason is in the log, on the file name box and in the details view.
    EXPECT_EQ(w.ui().E_FileName->text(), QDir::toNativeSeparators(missing));
    EXPECT_TRUE(w.ui().E_Manu->text().isEmpty());
    EXPECT_TRUE(w.ui().HWInfo.button->isEnabled());
    EXPECT_TRUE(w.ui().E_Start->text().isEmpty());
    const QStringList log = LogLines(w);
    // This must be an ASSERT: the checks below call front(), which needs a list that is not empty.
    // The joined lines are printed so that a surplus message can be read in the failure.
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(SaysReasonFirst(log, "Cannot open the file: ", missing))
        << log.front().toStdString();
    EXPECT_EQ(w.ui().E_FileName->toolTip(), log.front());
    // Nothing in this test opens the details view, so the failed read must have done it.
    EXPECT_TRUE(w.details().shown());
}

TEST_F(AppTest, TypingIntoTheIdentBoxChangesTheHeaderInMemoryOnly) {
    const auto image = dld::MakeSampleImage(1, 100, 1);
    test::WriteBytes(dir_.Path("a.dld"), image);
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.SetDialogAnswers(
        [this](bool, const QString&) { return QString::fromStdString(dir_.Path("a.dld")); });
    w.ChooseFile();
    w.ui().E_Ident->setReadOnly(false);  // as after a pass
    // With the whole text selected, a typed digit replaces the "1" instead of joining it. The
    // refused letter must leave both the text and the selection alone, or the 0 that follows would
    // not give plain "0".
    w.ui().E_Ident->selectAll();
    QTest::keyClick(w.ui().E_Ident, Qt::Key_A);  // filtered out
    EXPECT_EQ(w.ui().E_Ident->text(), "1");
    QTest::keyClick(w.ui().E_Ident, Qt::Key_0);
    EXPECT_EQ(w.ui().E_Ident->text(), "0");
    // One key press has to keep three things in step: the raw byte 3, the decoded show.ident and
    // the checksum over the header. The last check then compares the file with the bytes first
    // written, so the edit did not reach the disk.
    EXPECT_EQ(w.header().header.bytes[3], 0);
    EXPECT_EQ(w.header().show.ident, 0);
    EXPECT_TRUE(w.header().header.ChecksumValid());
    EXPECT_EQ(test::ReadBytes(dir_.Path("a.dld")), image);
}

// Three steps of 1 fill a bar of 3, and reaching the maximum does not wrap. The fourth would make
// 4, past 3, so the bar starts over with that step and shows 1, neither 0 nor a bar stuck at 3.
TEST_F(AppTest, StepProgressWrapsPastItsMaximum) {
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    for (int i = 0; i < 3; ++i)
        w.ops().StepProgress(3, 1);
    EXPECT_EQ(w.ui().ProgressBarMain->value(), 3);
    w.ops().StepProgress(3, 1);
    EXPECT_EQ(w.ui().ProgressBarMain->value(), 1);
}

TEST_F(AppTest, ExecutableIsCopiedUnderItsSecondName) {
    const QString folder = QString::fromStdString(dir_.dir().string());
    // Three bytes are enough to stand for the program, since only a byte-for-byte copy is checked.
    // The window lives inside its own braces, so all it does while being built and destroyed is
    // over before the copy is read.
    test::WriteBytes(ProgramFile(folder).toStdString(), {1, 2, 3});
    { MainWindow w(folder); }
    EXPECT_EQ(test::ReadBytes(SecondNameFile(folder).toStdString()),
              (std::vector<std::uint8_t>{1, 2, 3}));
    // The other half of the rule: in a folder without the program file the window must still
    // start, and it must not leave an empty second file behind.
    test::ScratchDir empty;
    const QString emptyFolder = QString::fromStdString(empty.dir().string());
    { MainWindow w(emptyFolder); }
    EXPECT_FALSE(QFile::exists(SecondNameFile(emptyFolder)));
}

// The largest step, in any channel, between two pictures of one size; -1 when they differ
// in size.
int LargestChannelStep(const QImage& a, const QImage& b) {
    // The sizes must agree first, because the loops run over the left picture's bounds and read
    // both pictures at the same x and y. A real step lies between 0 and 255, so -1 cannot be taken
    // for one.
    if (a.size() != b.size()) {
        return -1;
    }
    // Both pictures are brought to one format, 8 bits a channel with the colour not multiplied by
    // alpha. Otherwise the same picture could give different numbers merely because one side was
    // decoded and the other drawn.
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            for (const int shift : {0, 8, 16, 24}) {  // blue, green, red, alpha
                // Each channel is cast to int before the subtraction, because QRgb is unsigned.
                // Going from 0x10 to 0x20 gives -16 and a step of 16; unsigned arithmetic would
                // wrap round to a huge value.
                const int step =
                    static_cast<int>((p >> shift) & 0xFFu) - static_cast<int>((q >> shift) & 0xFFu);
                largest = std::max(largest, std::abs(step));
            }
        }
    }
    return largest;
}

// The Windows build cannot draw its icon file at build time: the checked-in one must be
// the artwork as drawn now, at every size it holds. Qt's raster engine rounds antialiased
// edges by the processor's own code path, so a channel may be 1 off on another machine;
// any change to the artwork itself moves channels much further.
TEST(IconFileTest, TheCheckedInIconIsTheArtwork) {
    constexpr int kRoundingStep = 1;
    QFile file(QString(KORBALIND_SOURCE_DIR) + "/app/korbalind.ico");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray ico = file.readAll();
    // Neither reader checks its offset against the size of the data. The size assertions below
    // must therefore come before the reads they cover.
    const auto u16 = [&ico](qsizetype at) {
        return qFromLittleEndian<quint16>(ico.constData() + at);
    };
    const auto u32 = [&ico](qsizetype at) {
        return qFromLittleEndian<quint32>(ico.constData() + at);
    };
    ASSERT_GE(ico.size(), 6);
    const int count = u16(4);
    ASSERT_GE(count, 4);
    for (int i = 0; i < count; ++i) {
        // The entries follow a 6-byte header and take 16 bytes each, so entry 2 starts at 6 + 32 =
        // 38. The next line makes sure the whole entry is inside the file before its fields are
        // read.
        const qsizetype entry = 6 + 16 * qsizetype{i};
        ASSERT_LE(entry + 16, ico.size());
        // The side is stored in one byte, which cannot hold 256, so 0 stands for it. The cast to
        // quint8 matters where char is signed: a side of 128 would otherwise read as -128.
        const int side =
            static_cast<quint8>(ico[entry]) == 0 ? 256 : static_cast<quint8>(ico[entry]);
        // The length is at offset 8 of the entry and the place of the picture at offset 12, while
        // mid() takes the place first. A place past the end gives empty data, and an entry not
        // stored as PNG fails to load; the null check catches both.
        const QImage stored = QImage::fromData(ico.mid(u32(entry + 12), u32(entry + 8)), "PNG");
        ASSERT_FALSE(stored.isNull()) << side;
        const int step = LargestChannelStep(stored, AppIconPicture(side));
        // Both bounds are needed: -1, the answer for pictures of different sizes, would slip
        // through the upper bound alone. Together they let only steps of 0 and 1 pass.
        EXPECT_GE(step, 0) << "the " << side << " pixel icon has another size";
        EXPECT_LE(step, kRoundingStep)
            << "the " << side << " pixel icon differs: draw it again (app/icon_files.cpp)";
    }
}

TEST(IconFileTest, TheComparisonSeesAChangedPixelButNotRounding) {
    const QImage drawn = AppIconPicture(48).convertToFormat(QImage::Format_ARGB32);
    QImage rounded = drawn;
    QImage changed = drawn;
    const QRgb middle = drawn.pixel(24, 24);
    // Flipping the lowest bit moves red by exactly 1 and never leaves the range: 200 becomes 201,
    // and 201 becomes 200. Adding 1 would overflow at 255.
    rounded.setPixel(24, 24,
                     qRgba(qRed(middle) ^ 1, qGreen(middle), qBlue(middle), qAlpha(middle)));
    // Mirroring red moves it far unless it is near the middle: 40 becomes 215, a step of 175, but
    // 127 becomes 128, a step of only 1. If the artwork changes, keep this in mind when choosing
    // the pixel.
    changed.setPixel(24, 24, qRgba(255 - qRed(middle), qGreen(middle), qBlue(middle), 255));
    EXPECT_EQ(LargestChannelStep(drawn, drawn), 0);
    EXPECT_EQ(LargestChannelStep(drawn, rounded), 1);
    EXPECT_GT(LargestChannelStep(drawn, changed), 1);
    EXPECT_EQ(LargestChannelStep(drawn, AppIconPicture(32)), -1);
}

TEST_F(AppTest, AboutShowsTheWholeHistoryEachTime) {
    // The second round builds a new window and must find the same 46 rows, so filling the list may
    // neither add to rows left by an earlier window nor use up what it reads.
    for (int round = 0; round < 2; ++round) {
        AboutWindow about;
        ASSERT_EQ(about.ListBox_Modif->count(), 46);
        EXPECT_EQ(about.windowTitle(), "About Upgrade");
        EXPECT_EQ(about.ListBox_Modif->item(0)->text(),
                  "     Data                                Modification ");
        EXPECT_EQ(about.ListBox_Modif->item(1)->text(), "");
        EXPECT_EQ(about.ListBox_Modif->item(2)->text(), " 2005.10.18 :   Win API.");
        EXPECT_EQ(about.ListBox_Modif->item(8)->text(),
                  " 2006.08.08 :   Modified \"Ident for nocheck\" Bug.");
        EXPECT_EQ(
            about.ListBox_Modif->item(26)->text(),
            "                           clean some have no useful code, this edition support");
        EXPECT_EQ(about.ListBox_Modif->item(45)->text(),
                  " 2009.03.13[Korbalind 4.2.18] :   del upgrade function in the mirvane).");
    }
}

TEST_F(AppTest, LongStatusShowsItsStartAndAllOfItAsATooltip) {
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    w.show();
    const std::string text = "Find an error, when opening this file, maybe it inexistent!";
    w.ops().SetStatus(text);
    // QLineEdit puts the cursor at the end after setText and scrolls to keep it in view, so a long
    // text would show its tail. Cursor position 0 keeps the first words visible.
    EXPECT_EQ(w.ui().E_Start->cursorPosition(), 0);
    EXPECT_EQ(w.ui().E_Start->toolTip().toStdString(), text);
    // The first word is on screen: a box showing only "Find" renders as the long one does
    // at its left edge.
    QLineEdit start(w.ui().E_Start->parentWidget());
    // Geometry, font, palette and the read-only state are copied so that the two boxes can differ
    // in their text alone. A look left uncopied would make the pictures differ for a reason that
    // has nothing to do with the status.
    start.setGeometry(w.ui().E_Start->geometry());
    start.setFont(w.ui().E_Start->font());
    start.setPalette(w.ui().E_Start->palette());
    start.setReadOnly(true);
    start.setText("Find");
    start.setCursorPosition(0);
    const QImage shown = w.ui().E_Start->grab().toImage();
    const QImage word = start.grab().toImage();
    // Only the leftmost 30 columns are compared. Further right the long text goes on while the
    // short box is blank, so whole pictures could not be equal.
    EXPECT_EQ(shown.copy(0, 0, 30, shown.height()), word.copy(0, 0, 30, word.height()));
}

TEST_F(AppTest, SmallThingsOfTheWindow) {
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    EXPECT_EQ(w.windowIconText(), "[Korbalind 4.2.18]");
    EXPECT_EQ(w.ui().LB_Info->font().pixelSize(), 11);
    EXPECT_EQ(w.ui().E_Bau->focusPolicy(), Qt::NoFocus);

    // The port tooltips are looked up again when the list opens.
    w.show();
    // The listed devices belong to the entries by position. With one path given, index 2 has
    // nothing and says "no device"; with three, index 2 gets the third, "/dev/newly-plugged". The
    // variable changes while the window exists, so the new text cannot date from its construction.
    qputenv("KORBALIND_PORTS", "/dev/null");
    w.ui().CB_Com->showPopup();
    w.ui().CB_Com->hidePopup();
    EXPECT_EQ(w.ui().CB_Com->itemData(2, Qt::ToolTipRole).toString(), "no device");
    // listSeparator() is ";" on Windows and ":" elsewhere, so the list is joined as that system's
    // own path lists are.
    qputenv("KORBALIND_PORTS", QStringList{"/dev/null", "/dev/zero", "/dev/newly-plugged"}
                                   .join(QDir::listSeparator())
                                   .toUtf8());
    w.ui().CB_Com->showPopup();
    EXPECT_TRUE(
        w.ui().CB_Com->itemData(2, Qt::ToolTipRole).toString().startsWith("/dev/newly-plugged"));
    w.ui().CB_Com->hidePopup();
}

TEST_F(AppTest, DialogsOpenWhereTheyLastConfirmedAFile) {
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    // At start-up the list holds one type, at index 0. Without this call index 1, chosen further
    // down, would not exist.
    w.ShowAllUpgradeTypes();
    std::vector<QString> startPoints;
    QString answer = QString::fromStdString(dir_.Path("a.dld"));
    // The answer is captured by reference, so changing the variable between calls changes what the
    // next dialog returns. The start point is recorded before answering, so a cancelled dialog is
    // counted too.
    w.SetDialogAnswers([&](bool, const QString& startAt) {
        startPoints.push_back(startAt);
        return answer;
    });
    w.ChooseFile();  // nothing chosen before
    answer.clear();  // cancelled: the dialog keeps its earlier file
    w.ChooseFile();
    // Setting the index from code emits currentIndexChanged but not activated, which Qt keeps for
    // a choice made by the user. The direct call below makes the new type take effect whichever of
    // the two the window listens to.
    w.ui().CB_Upg->setCurrentIndex(1);
    w.ChooseUpgradeType(1);
    w.ChooseFile();  // the save dialog starts in the folder last used
    // One start point for each ChooseFile: none at first, then the confirmed file, then only its
    // folder, because the third dialog is the other type's. The cancelled second dialog must not
    // have wiped the folder.
    ASSERT_EQ(startPoints.size(), 3U);
    EXPECT_TRUE(startPoints[0].isEmpty());
    EXPECT_EQ(AsQt(startPoints[1].toStdString()), AsQt(dir_.Path("a.dld")));
    EXPECT_EQ(AsQt(startPoints[2].toStdString()), AsQt(dir_.dir().string()));
}

TEST_F(AppTest, OpenWithTakesTheFileAsOpenDoes) {
    auto image = dld::MakeSampleImage(1, 100, 1);
    test::WriteBytes(dir_.Path("a.dld"), image);
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    std::vector<QString> startPoints;
    w.SetDialogAnswers([&](bool, const QString& startAt) {
        startPoints.push_back(startAt);
        return QString();
    });
    EXPECT_TRUE(w.OpenWith(QString::fromStdString(dir_.Path("a.dld"))));
    EXPECT_EQ(AsQt(w.ui().E_FileName->text().toStdString()), AsQt(dir_.Path("a.dld")));
    EXPECT_EQ(w.ui().E_Manu->text(), "MIRVANE");
    EXPECT_TRUE(w.ui().HWInfo.button->isEnabled());
    w.ChooseFile();  // the Open dialog now starts at that file
    // Exactly one start point shows that OpenWith itself asked no dialog: the single entry comes
    // from the ChooseFile above.
    ASSERT_EQ(startPoints.size(), 1U);
    EXPECT_EQ(AsQt(startPoints[0].toStdString()), AsQt(dir_.Path("a.dld")));
}

TEST_F(AppTest, AboutWindowLayout) {
    AboutWindow about;
    EXPECT_EQ(about.GroupBox1->size(), QSize(481, 121));
    EXPECT_EQ(about.ListBox_Modif->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_LE(about.ListBox_Modif->geometry().bottom(), about.GroupBox1->height());
    about.show();
    const QPoint desktop = about.screen()->availableGeometry().center();
    const QPoint centre = about.frameGeometry().center();
    // The distance is the sum of the steps across and down, so 10 across and 5 down count as 15.
    // The allowance leaves room for a frame and for rounding when the window is centred.
    EXPECT_LE((centre - desktop).manhattanLength(), 2 * MainWindow::kFrameHeight);
    about.close();
}

// The Windows build links Qt and its libraries statically: their notices must reach the
// user from the window itself, one right click away in the About window.
TEST_F(AppTest, AboutOffersTheLicencesOfTheLibrariesInside) {
    AboutWindow about;
    // With this policy Qt builds the right-click menu from the widget's own actions(). Adding the
    // action is thus all the window needs, and removing either part would leave the notices
    // without a way in.
    EXPECT_EQ(about.contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(about.actions().size(), 1);
    EXPECT_EQ(about.actions().front()->text(), "Licences...");
    const QString notices = NoticesText();
    for (const char* part : {"GNU General Public License, version 3", "Lesser General Public",
                             "Qt 6", "SQLite", "zlib", "PCRE2", "HarfBuzz", "FreeType", "libpng",
                             "double-conversion", "OpenSSL", "libpq"}) {
        EXPECT_TRUE(notices.contains(part)) << part;
    }
    FormNotices shown;
    EXPECT_TRUE(shown.text->isReadOnly());
    EXPECT_EQ(shown.text->toPlainText(), notices);
}

// ---- single instance ----

// A lock folder that cannot be written is no sign of another instance: the window must
// still appear, and say why it runs without the service.
TEST(SingleInstanceTest, LockThatCannotBeMadeRunsAloneAndSaysWhy) {
    test::ScratchDir scratch;
    const QString missing = QString::fromStdString((scratch.dir() / "gone").string());
    // The parent folder "gone" is never created, so the lock file cannot be made. The expected
    // role is Alone, not HandedOver, which would mean that another instance had taken the start.
    SingleInstance instance(missing + "/Korbalind", InstanceSocketName("[UNWRITABLE]"));
    EXPECT_EQ(instance.Acquire(), SingleInstance::Role::Alone);
    EXPECT_TRUE(instance.aloneReason().contains("lock")) << instance.aloneReason().toStdString();
    EXPECT_TRUE(instance.aloneReason().contains(QDir::toNativeSeparators(missing)))
        << instance.aloneReason().toStdString();
}

TEST(SingleInstanceTest, SecondStartActivatesTheFirstAndHandsOverItsFile) {
    test::ScratchDir folder;
    const QString path = QString::fromStdString(folder.dir().string());
    const QString name = InstanceSocketName("[TEST]");
    SingleInstance first(path, name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    int activations = 0;
    QStringList files;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    QObject::connect(&first, &SingleInstance::fileHandedOver,
                     [&](const QString& file) { files << file; });
    const QString file = QDir(path).absoluteFilePath("image.dld");
    // The later starts are other programs: they wait while the first keeps running.
    std::vector<SingleInstance::Role> roles;
    std::atomic<bool> done = false;
    // Acquire in a later start waits for the first instance to answer, and that answer needs this
    // thread's event loop. The later starts therefore run on a thread of their own; called here,
    // they would wait for a loop that they themselves hold up.
    std::thread later([&] {
        SingleInstance second(path, name);
        roles.push_back(second.Acquire(file));
        SingleInstance third(path, name);
        roles.push_back(third.Acquire());
        done = true;
    });
    // Events must be handled before join(), which would block this thread and leave the others
    // without an answer. Only after join() is the vector of roles read, as the other thread fills
    // it without a lock.
    PumpUntil([&] { return done && activations == 2; });
    later.join();
    EXPECT_EQ(roles,
              (std::vector{SingleInstance::Role::HandedOver, SingleInstance::Role::HandedOver}));
    EXPECT_EQ(activations, 2);
    // Two activations but one file: the third start brought none, so it must raise the window
    // without handing over an empty name.
    EXPECT_EQ(files, QStringList{file});
}

// A path that is absolute on every system ("/" here, "C:/" on Windows).
const QString kRoot = QDir::rootPath();

struct CommandLineCase {
    const char* name;
    QStringList arguments;        // as Qt leaves them, the program first
    // An empty QString and nullopt mean different things here: the first is a valid start without
    // a file, the second a refused command line.
    std::optional<QString> file;  // expected file, or nothing for an error
    bool allTypes;
    const char* error = "";  // the refusal, word for word
};

// GoogleTest finds this overload through the namespace of the type and prints the case's name in
// failures. Without it the values would appear as raw bytes, so it has to stay in the same
// namespace as the struct.
void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AtMostOneFileAndNoUnknownOption) {
    const auto start = ParseStart(GetParam().arguments);
    if (!GetParam().file) {
        ASSERT_FALSE(start);
        EXPECT_FALSE(start.error().empty());
        EXPECT_EQ(start.error(), GetParam().error);
    } else {
        ASSERT_TRUE(start) << start.error();
        EXPECT_EQ(start.value().file, *GetParam().file);
        EXPECT_EQ(start.value().allTypes, GetParam().allTypes);
    }
}

// The last argument makes each case's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"none", {"Korbalind"}, QString(), false},
        CommandLineCase{
            "one_file", {"Korbalind", kRoot + "media/a b.dld"}, kRoot + "media/a b.dld", false},
        CommandLineCase{
            "all_types", {"Korbalind", "--all-types", kRoot + "x.dld"}, kRoot + "x.dld", true},
        CommandLineCase{
            "all_types_twice", {"Korbalind", "--all-types", "--all-types"}, QString(), true},
        CommandLineCase{"two_files",
                        {"Korbalind", "a.dld", "b.dld"},
                        std::nullopt,
                        false,
                        "one file at a time, not a.dld and b.dld"},
        CommandLineCase{"unknown_option",
                        {"Korbalind", "--flash"},
                        std::nullopt,
                        false,
                        "unknown option --flash (see Korbalind --help)"},
        // The first word that is wrong is the one named.
        CommandLineCase{"two_files_then_option",
                        {"Korbalind", "a.dld", "b.dld", "-x"},
                        std::nullopt,
                        false,
                        "one file at a time, not a.dld and b.dld"},
        CommandLineCase{"option_then_two_files",
                        {"Korbalind", "a.dld", "-x", "b.dld"},
                        std::nullopt,
                        false,
                        "unknown option -x (see Korbalind --help)"},
        // A value glued to a flag, "--" and a flag run together are no options of ours.
        CommandLineCase{"flag_with_value",
                        {"Korbalind", "--all-types=1"},
                        std::nullopt,
                        false,
                        "unknown option --all-types=1 (see Korbalind --help)"},
        CommandLineCase{"double_dash",
                        {"Korbalind", "--", "-x.dld"},
                        std::nullopt,
                        false,
                        "unknown option -- (see Korbalind --help)"},
        CommandLineCase{"short_flags_together",
                        {"Korbalind", "-hx"},
                        std::nullopt,
                        false,
                        "unknown option -hx (see Korbalind --help)"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Written with TEST, this uses GoogleTest's plain base class and not the fixture of the same name
// above. The two do not clash, because the cases above run under the prefix "Arguments/".
TEST(CommandLineTest, HelpAndVersionAnswerWithoutAWindow) {
    std::array<char*, 2> version{const_cast<char*>("Korbalind"), const_cast<char*>("--version")};
    std::ostringstream out;
    EXPECT_EQ(AnswerWithoutWindow(version, out), 0);
    EXPECT_EQ(out.str(), std::string("Korbalind ") + kVersion + "\n");
    std::array<char*, 2> help{const_cast<char*>("Korbalind"), const_cast<char*>("--help")};
    // The stream still holds the version line; emptying it lets the help text be checked from
    // position 0.
    out.str("");
    EXPECT_EQ(AnswerWithoutWindow(help, out), 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
    // and anything else means it does not.
    EXPECT_EQ(out.str().rfind("Usage: Korbalind [--all-types] [FILE]\n", 0), 0U) << out.str();
    std::array<char*, 2> file{const_cast<char*>("Korbalind"), const_cast<char*>("a.dld")};
    EXPECT_EQ(AnswerWithoutWindow(file, out), std::nullopt);
}

struct AnswerCase {
    const char* name;
    std::vector<std::string> arguments;  // the program first
    // The result tells two situations apart: 0 is a finished program that succeeded, while nothing
    // means that the start goes on to the window.
    std::optional<int> exitCode;         // nothing: the window starts
    const char* printedStart;            // how what is printed begins
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class AnswerWithoutWindowTest : public ::testing::TestWithParam<AnswerCase> {};

// Only the exact words --help, -h and --version answer, the first of them on the line;
// everything else is left for the window's start to take or refuse.
TEST_P(AnswerWithoutWindowTest, FirstExactHelpOrVersionWordAnswers) {
    // The parameter is const, but the function wants char* as main receives it, so the words are
    // copied. The pointers refer into these copies: the vector must outlive them and must not grow
    // once they are taken.
    std::vector<std::string> words = GetParam().arguments;
    std::vector<char*> args;
    for (std::string& word : words) {
        args.push_back(word.data());
    }
    std::ostringstream out;
    EXPECT_EQ(AnswerWithoutWindow(args, out), GetParam().exitCode);
    EXPECT_EQ(out.str().rfind(GetParam().printedStart, 0), 0U) << out.str();
}

// The search reads past words that the window's start would refuse. "--" does not end it, so the
// "--help" after it still answers with exit code 0, although ParseStart refuses "--" as an unknown
// option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AnswerWithoutWindowTest,
    ::testing::Values(
        AnswerCase{"version_first", {"Korbalind", "--version", "--help"}, 0, "Korbalind "},
        AnswerCase{"help_first", {"Korbalind", "-h", "--version"}, 0, "Usage: Korbalind"},
        AnswerCase{"help_after_double_dash", {"Korbalind", "--", "--help"}, 0, "Usage: Korbalind"},
        AnswerCase{"help_after_wrong_words",
                   {"Korbalind", "--all-types=1", "a.dld", "b.dld", "--help"},
                   0,
                   "Usage: Korbalind"},
        AnswerCase{"help_with_value", {"Korbalind", "--help=1"}, std::nullopt, ""},
        AnswerCase{"help_run_together", {"Korbalind", "-hx"}, std::nullopt, ""}),
    [](const auto& tested) { return std::string(tested.param.name); });

// ---- the window says why ----

// The texts of the lower layers, turned round: the reason first, the path last, and the
// sentence still reading as one.
struct ReasonCase {
    const char* name;
    const char* text;
    const char* path;
    PathKind kind;
    const char* expected;
};

// In "Busy" the path is cut out of the sentence, "serial port" becomes "The serial port", and the
// path returns at the end after a dash. PathKind chooses the words that fill the gap, such as "The
// file" when the sentence began with the path. In "NoPath" the text does not mention the path, so
// it comes back unchanged and nothing is added.
const ReasonCase kReasonCases[] = {
    {"Busy", "serial port /dev/ttyUSB0 is busy: held by minicom, pid 12; close it", "/dev/ttyUSB0",
     PathKind::Port,
     "The serial port is busy: held by minicom, pid 12; close it \u2014 /dev/ttyUSB0"},
    {"Missing", "no serial port /dev/ttyUSB9: check the name", "/dev/ttyUSB9", PathKind::Port,
     "No such serial port: check the name \u2014 /dev/ttyUSB9"},
    {"Permission", "no permission to open /dev/ttyS0: it belongs to group dialout", "/dev/ttyS0",
     PathKind::Port,
     "No permission to open the port: it belongs to group dialout \u2014 /dev/ttyS0"},
    {"FileNamedFirst", "Download file refused: /a b/x.dld: too short", "/a b/x.dld", PathKind::File,
     "Download file refused: too short \u2014 /a b/x.dld"},
    {"FileInTheSentence", "/a/x.dld changed since it was opened; open it again", "/a/x.dld",
     PathKind::File, "The file changed since it was opened; open it again \u2014 /a/x.dld"},
    {"NoPath", "Transfer failed!", "/a/x.dld", PathKind::File, "Transfer failed!"},
};

void PrintTo(const ReasonCase& c, std::ostream* out) {
    *out << c.name;
}

class ReasonFirstTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonFirstTest, PutsTheReasonBeforeThePath) {
    const ReasonCase& c = GetParam();
    EXPECT_EQ(ReasonFirst(c.text, c.path, c.kind), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReasonFirstTest, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& param) {
                             return std::string(param.param.name);
                         });

// The path runs to the end of the text or to the note "(incomplete)", which is not part of it.
// Spaces belong to the name, as in "/u/a b.dld.partial". A message about something else gives
// nothing, not an empty path.
TEST(KeptFileTest, TheUploadsReportNamesTheFileItKept) {
    const auto partial =
        KeptFileIn("no answer; What arrived is kept in /u/a b.dld.partial (incomplete)");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->path, "/u/a b.dld.partial");
    EXPECT_FALSE(partial->complete);
    const auto complete = KeptFileIn("The complete upload is kept in /u/a.dld.new");
    ASSERT_TRUE(complete.has_value());
    EXPECT_EQ(complete->path, "/u/a.dld.new");
    EXPECT_TRUE(complete->complete);
    EXPECT_FALSE(KeptFileIn("the receiver's units stopped arriving whole").has_value());
}

// A name may hold ";" and "; ", which also part the reasons of a failure: the kept
// file is still named whole.
TEST(KeptFileTest, TheReportNamesAKeptFileWhoseNameHoldsSemicolons) {
    for (const std::string file : {"/u/a;b.dld", "/u/a; b.dld", "/u/x; y; z.dld"}) {
        for (const bool complete : {false, true}) {
            RunOutcome outcome;
            outcome.end = RunEnd::PassFailed;
            const std::string kept = file + (complete ? ".new" : ".partial");
            // The complete message uses "it was kept;" about another file before the phrase that
            // matters, so taking the first "kept" would name the wrong thing. It also repeats the
            // file name, with its semicolons, ahead of the kept path.
            outcome.message =
                complete
                    ? "cannot complete " + file + ": " + file +
                          " appeared meanwhile; it was kept; The complete upload is kept in " + kept
                    : "the receiver's units stopped arriving whole; What arrived is kept in " +
                          kept + " (incomplete)";
            RunEndFacts facts;
            facts.download = false;
            facts.file = file;
            const auto lines = RunEndReport(outcome, facts);
            const std::string tail = " \u2014 " + kept;
            // A line counts if it ends with the dash and the whole kept path and has the word
            // "kept" before that tail. The size check comes first, since it guards the subtraction
            // against wrapping below zero. If "kept" is missing, find gives npos, the largest
            // value, and the comparison fails.
            const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.size() > tail.size() && l.ends_with(tail) &&
                       l.find("kept") < l.size() - tail.size();
            });
            std::string all;
            for (const auto& line : lines)
                all += line + "\n";
            EXPECT_TRUE(named) << all;
            // Splitting "/u/a; b.dld" at its "; " would put "b.dld" at the start of a line.
            // Joining the lines with newlines makes such a break visible as a newline followed by
            // that name.
            EXPECT_EQ(all.find("\nb.dld"), std::string::npos) << all;
        }
    }
}

// Each window is destroyed before the next is built, so the choice can reach the next one only by
// being stored. The second window proves that "open" is kept, the third that "closed" is kept as
// well.
TEST_F(AppTest, DetailsViewOpensFromTheMenuAndTheKeyAndIsRemembered) {
    {
        MainWindow w(QString::fromStdString(dir_.dir().string()));
        EXPECT_FALSE(w.details().shown());  // closed by default, as designed
        EXPECT_EQ(w.height() + MainWindow::kFrameHeight, 335);
        const auto entries = w.ui().PopupMenu->actions();
        // Guards the index size() - 2 below, which would be out of range for a shorter menu.
        ASSERT_GE(entries.size(), 2);
        EXPECT_EQ(entries.last()->text(), "Exit");
        EXPECT_EQ(entries[entries.size() - 2], w.details().action());
        w.show();
        // The key press is sent as a shortcut, which needs a window that is really on the
        // platform's screen. Showing it only asks for that; this waits until it has happened.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
        EXPECT_TRUE(w.details().shown());
        EXPECT_FALSE(w.ui().P_VerInfo->isHidden());
        EXPECT_FALSE(w.ui().LB_Info->isHidden());
        EXPECT_FALSE(w.ui().L_Passes->isHidden());
        // The window must grow by exactly the heights of the three parts that appear, so none of
        // them may cover or squeeze the rest. The heights are read from the widgets and follow a
        // change in their design.
        EXPECT_EQ(w.height() + MainWindow::kFrameHeight, 335 + w.ui().L_Passes->height() +
                                                             w.ui().P_VerInfo->height() +
                                                             w.ui().LB_Info->height());
    }
    {
        MainWindow w(QString::fromStdString(dir_.dir().string()));
        EXPECT_TRUE(w.details().shown());  // the choice outlives the window
        w.details().action()->trigger();
        EXPECT_TRUE(w.ui().LB_Info->isHidden());
        EXPECT_EQ(w.height() + MainWindow::kFrameHeight, 335);
    }
    MainWindow w(QString::fromStdString(dir_.dir().string()));
    EXPECT_FALSE(w.details().shown());
}

}  // namespace
}  // namespace korbalind::app

int main(int argc, char** argv) {
    // The platform is chosen while QApplication is constructed, so the variable must be set before
    // that. A value already given by the caller is kept, which allows a run on another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The window's job log goes to the test run's data folder, its remembered choices to a
    // folder of this process: neither to the user's.
    qputenv("XDG_DATA_HOME", korbalind::test::TestDataHome());
    // Declared before the application so that it is destroyed after it: the folder object is still
    // there while the application shuts down.
    const korbalind::test::ScratchDir settings;
    // Applies to settings objects created afterwards, so it has to come before the first window.
    // One built earlier would read and write the user's own choices.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(settings.dir().string()));
    // Widgets cannot exist without the application object, so it is made before the tests run and
    // outlives them. It also takes Qt's own options out of the arguments before GoogleTest reads
    // what is left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
