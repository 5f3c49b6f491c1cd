#include "app/about_window.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "app/artwork.h"
#include "app/notices.h"

namespace korbalind::app {
namespace {

QFont Arial(int pixels, bool bold = false) {
    QFont font("Arial");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

}  // namespace

QStringList ModificationHistory() {
    return {
        "     Data                                Modification ",
        "",
        " 2005.10.18 :   Win API.",
        " 2005.11.02 :   Upgrade data partition number 7 to 8.",
        " 2005.12.20 :   Add function of upgrade SatcoDX.",
        " 2006.03.06 :   Download Header(iTotalSize) is *.dld size.",
        " 2006.03.07 :   Size of loader(128K) to loader(64K).",
        " 2006.03.10 :   Modified upgrade property.",
        " 2006.08.08 :   Modified \"Ident for nocheck\" Bug.",
        " 2006.11.20 :   Modified version number to 3.1.00.",
        " 2006.11.21 :   Modified ident check in 3.1.01.",
        " 2006.11.27 :   Modified download header error control in 3.1.02.",
        " 2006.12.26 :   Modified ident check, not write it to file. In version 3.1.03.",
        " 2006.12.26 :   Modified com set. In version 3.1.04.",
        " 2006.12.26 :   Modified syspath setting. In version 3.1.05.",
        " 2007.02.12 :   In the version 3.1.06th and permitted the flash with 4 MBs to upgrade.",
        " 2006.09.05 :   Modified to STi5100",
        " 2007.02.12 :   Modified to STi51XX 4M flash",
        " 2007.03.28 :   Modify at 4 MBs of the Flash get stripe of some Bugs.",
        " 2007.09.13 :   Modify at flash block size of some Bugs.",
        " 2007.12.28 :   Modified to STi710X.",
        " 2008.02.20 :   Modified STi5100 to Upload APP(Upload code).",
        " 2008.06.10 :   Modified STi710X to Upload.",
        " 2008.06.20 :   Modified STi710X to Upload.",
        " 2008.06.24 :   Modified STi710X Upload type.",
        " 2008.07.01 :   Modify the structure of Download Header, tidied up a code,",
        "                           clean some have no useful code, this edition support",
        "                           STi710X or STi5100.",
        " 2008.07.03 :   Remove Upgrade loader.",
        " 2008.07.04 :   Modify Upgrade data error.",
        " 2008.07.07 :   Modify Upgrade data type error.",
        " 2008.08.21 :   Add customer: RUVONA, WISTERBANKHOLME.",
        " 2008.09.13 :   Aggrandizement database(program max is 8000, TP max is 4000).",
        " 2008.09.27 :   Add the hardware version with 710Xs).",
        " 2008.09.28 :   Add the hardware version with 5100s).",
        " 2008.10.18 :   Add customer: TOVEK, DREVO another edition(TRENLO).",
        " 2008.10.23 :   Delete customer: TOVEK.",
        " 2008.10.28[Korbalind 4.2.10] :   Modify the ST710X loader block size.",
        " 2008.11.02[Korbalind 4.2.11] :   Add the upgrade type: UPGRADE_TYPE_FLASH for STi7101.",
        " 2008.11.06[Korbalind 4.2.12] :   Add the hardware version with 710Xs).",
        " 2008.11.19[Korbalind 4.2.13] :   Modify Upgrade app/all address error.).",
        " 2008.11.26[Korbalind 4.2.14] :   Modify OEM name.).",
        " 2009.01.14[Korbalind 4.2.15] :   ).",
        " 2009.02.20[Korbalind 4.2.16] :   Add upgrade netdbase).",
        " 2009.03.13[Korbalind 4.2.17] :   Add OEM : MIRVANE.).",
        " 2009.03.13[Korbalind 4.2.18] :   del upgrade function in the mirvane).",
    };
}

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Upgrade");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(505, 470);  // 500 outer, less the window manager's title bar
    setModal(true);
    auto* panel = new QFrame(this);
    panel->setGeometry(0, 0, 505, 470);
    panel->setFont(Arial(12));

    auto* image = new QLabel(panel);
    image->setGeometry(12, 8, 480, 100);
    image->setPixmap(BannerPicture(QSize(480, 100)));
    image->setScaledContents(true);

    auto* name = new QLabel("Korbalind", panel);
    // Haettenschweiler where it is installed; otherwise a narrow bold sans stands in.
    QFont display;
    display.setFamilies(
        {"Haettenschweiler", "Liberation Sans Narrow", "DejaVu Sans Condensed", "Liberation Sans"});
    display.setPixelSize(56);
    display.setBold(true);
    name->setFont(display);
    name->setGeometry(16, 116, 360, 66);

    auto* version = new QLabel("Version :   4.2.00     (Build 4.2.15)", panel);
    version->setFont(Arial(14));
    version->setGeometry(20, 190, 300, 20);
    auto* bevel1 = new QFrame(panel);
    bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    bevel1->setGeometry(20, 214, 260, 4);
    auto* platform = new QLabel("Windows NT / 2000 / XP", panel);
    platform->setFont(Arial(14));
    platform->setGeometry(20, 224, 300, 20);
    auto* memory = new QLabel("Memory make use of :  20 M", panel);
    memory->setFont(Arial(14));
    memory->setGeometry(20, 250, 300, 20);

    auto* ok = new QPushButton(GlyphIcon(Glyph::Ok), "OK", panel);
    ok->setFont(Arial(14));
    ok->setGeometry(410, 248, 75, 25);
    connect(ok, &QPushButton::clicked, this, &AboutWindow::CloseWithOk);

    auto* bevel2 = new QFrame(panel);
    bevel2->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    bevel2->setGeometry(12, 290, 480, 4);
    GroupBox1 = new QGroupBox(" Modification ", panel);
    GroupBox1->setFont(Arial(14));
    GroupBox1->setGeometry(12, 304, 481, 121);
    ListBox_Modif = new QListWidget(GroupBox1);
    // Six whole lines of 15 pixels; a line wider than the box is cut at its right edge
    // and shown whole as its tooltip, with no scroll bar across the lines.
    ListBox_Modif->setGeometry(6, 22, 469, 6 * 15);
    ListBox_Modif->setFrameShape(QFrame::NoFrame);
    ListBox_Modif->setFont(Arial(12));
    ListBox_Modif->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox_Modif->setStyleSheet(
        "QListWidget { background: palette(button); }"
        "QListWidget::item { height: 15px; }");
    // The licences have no room among the window's controls: they are one right click
    // away, as the main window's own commands are.
    auto* licences = new QAction("Licences...", this);
    connect(licences, &QAction::triggered, this, [this] {
        FormNotices notices(this);
        notices.exec();
    });
    addAction(licences);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // Centred on the desktop, not on the main window.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(505 / 2, 500 / 2));
    }
    FillHistory();
}

void AboutWindow::FillHistory() {
    ListBox_Modif->addItems(ModificationHistory());
    for (int i = 0; i < ListBox_Modif->count(); ++i) {
        QListWidgetItem* line = ListBox_Modif->item(i);
        line->setToolTip(line->text().trimmed());
    }
}

void AboutWindow::CloseWithOk() {
    accept();
}

}  // namespace korbalind::app
