#include "app/main_window_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "app/artwork.h"
#include "app/keyboard.h"
#include "app/port_list.h"
#include "serial/port_names.h"

namespace korbalind::app {
namespace {

constexpr int kPassBandHeight = 20;

QLabel* MakeLabel(QWidget* parent, const QString& caption, QRect where) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(where);
    Paint(label, ArialPixels(14, true), Qt::black);
    return label;
}

QLineEdit* MakeBox(QWidget* parent, QRect where, bool readOnly) {
    auto* box = new QLineEdit(parent);
    box->setGeometry(where);
    box->setReadOnly(readOnly);
    Paint(box, ArialPixels(14, false), kNavyText);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    box->setPalette(palette);
    return box;
}

ButtonPanel MakeButton(QWidget* parent, const QString& caption, QRect where,
                       std::optional<Glyph> glyph) {
    ButtonPanel made;
    made.panel = new QFrame(parent);
    made.panel->setGeometry(where);
    made.panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    made.button = new KeyButton(made.panel);
    made.button->setText(caption);
    made.button->setAutoRaise(true);
    made.button->setGeometry(2, 2, where.width() - 4, where.height() - 4);
    if (glyph) {
        made.button->setIcon(GlyphIcon(*glyph));
        made.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    Paint(made.button, ArialPixels(14, true), Qt::black);
    return made;
}

QStringList DesignedUpgradeTypes() {
    return {"Download",   "Upload Data", "Upload Default", "Upload Key",
            "Upload App", "Upload ALL",  "Upload NET"};
}

QFrame* MakeBand(QWidget* parent, int height) {
    auto* band = new QFrame(parent);
    band->setFixedSize(kClientWidth, height);
    return band;
}

}  // namespace

QString Utf8Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont ArialPixels(int pixels, bool bold) {
    QFont font("Arial");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void Paint(QWidget* widget, const QFont& font, const QColor& text) {
    widget->setFont(font);
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    widget->setPalette(palette);
}

void MainWindowUi::Build(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildBanner(window);
    BuildMainPanel(window);
    BuildButtonBar(window);
    BuildPassBand(window);
    BuildHeaderPanel(window);
    BuildInfoLog(window);
    for (QWidget* band : {static_cast<QWidget*>(I_Logo), static_cast<QWidget*>(P_Main),
                          static_cast<QWidget*>(P_But), static_cast<QWidget*>(L_Passes),
                          static_cast<QWidget*>(P_VerInfo), static_cast<QWidget*>(LB_Info)}) {
        layout->addWidget(band);
    }
    layout->addStretch();
}

void MainWindowUi::BuildBanner(QWidget* window) {
    I_Logo = new QLabel(window);
    I_Logo->setFixedSize(kClientWidth, 100);
    I_Logo->setPixmap(BannerPicture(QSize(kClientWidth, 100)));
    I_Logo->setScaledContents(true);
}

void MainWindowUi::BuildMainPanel(QWidget* window) {
    P_Main = MakeBand(window, 170);
    Shape_ComState = new QFrame(P_Main);
    Shape_ComState->setObjectName("Shape_ComState");  // its style sheet is its own
    Shape_ComState->setGeometry(10, 16, 11, 11);
    PaintLamp(false);
    Label1 = MakeLabel(P_Main, "COM:", QRect(26, 10, 44, 22));
    auto* portList = new PortList(P_Main);
    CB_Com = portList;
    CB_Com->setGeometry(70, 10, 100, 22);
    CB_Com->setMaxVisibleItems(10);
    Paint(CB_Com, ArialPixels(14, false), kNavyText);
    portList->RefreshPorts();
    Label3 = MakeLabel(P_Main, "", QRect(184, 10, 90, 22));
    E_Bau = MakeBox(P_Main, QRect(274, 10, 100, 22), true);
    E_Bau->setText("115200[bps]");
    // Fixed texts take no focus: when Start is locked, focus moving on would select them.
    E_Bau->setFocusPolicy(Qt::NoFocus);
    Close2 = MakeButton(P_Main, "Close", QRect(378, 8, 62, 26), Glyph::Close);
    Label2 = MakeLabel(P_Main, "Upgrade:", QRect(10, 42, 76, 22));
    CB_Upg = new QComboBox(P_Main);
    CB_Upg->setGeometry(88, 42, 182, 22);
    Paint(CB_Upg, ArialPixels(14, false), kNavyText);
    CB_Upg->addItems(DesignedUpgradeTypes());
    Open = MakeButton(P_Main, "Open", QRect(10, 74, 80, 28), Glyph::Open);
    E_FileName = MakeBox(P_Main, QRect(97, 77, 342, 22), true);
    Start = MakeButton(P_Main, "Start", QRect(10, 108, 80, 28), Glyph::Start);
    E_Start = MakeBox(P_Main, QRect(97, 111, 342, 22), true);
    for (QLineEdit* box : {E_FileName, E_Start}) {
        box->setFocusPolicy(Qt::ClickFocus);  // a click may still select text to copy
    }
    ProgressBarMain = new QProgressBar(P_Main);
    ProgressBarMain->setGeometry(13, 148, 420, 12);
    ProgressBarMain->setRange(0, 100);
    ProgressBarMain->setValue(0);
    ProgressBarMain->setTextVisible(false);
}

void MainWindowUi::BuildButtonBar(QWidget* window) {
    P_But = MakeBand(window, 35);
    Info = MakeButton(P_But, "Info", QRect(10, 4, 80, 28), Glyph::Info);
    Reset = MakeButton(P_But, "Reset", QRect(272, 4, 80, 28), Glyph::Reset);
    Close1 = MakeButton(P_But, "Close", QRect(358, 4, 80, 28), Glyph::Close);
    PopupMenu = new QMenu(window);
    NShowForm = PopupMenu->addAction("About...");
    PopupMenu->addSeparator();
    NClose = PopupMenu->addAction("Exit");
}

void MainWindowUi::BuildPassBand(QWidget* window) {
    L_Passes = new QLabel(window);
    L_Passes->setFixedSize(kClientWidth, kPassBandHeight);
    L_Passes->setIndent(10);
    L_Passes->setFont(ArialPixels(12, false));
    L_Passes->setText("Passes: ok 0, failed 0");
    L_Passes->hide();
}

void MainWindowUi::BuildHeaderPanel(QWidget* window) {
    P_VerInfo = MakeBand(window, kHeaderPanelHeight);
    P_VerInfo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* column = new QVBoxLayout(P_VerInfo);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    P_DetailInfo = new QFrame(P_VerInfo);
    P_DetailInfo->setFixedHeight(110);
    const std::pair<const char*, int> captions[] = {{"HW Ver Info: ", 8}, {"HW Detail Info: ", 34}};
    for (const auto& [caption, y] : captions) {
        auto* label = new QLabel(caption, P_DetailInfo);
        label->setGeometry(8, y, 110, 18);
        Paint(label, ArialPixels(12, false), Qt::black);
    }
    L_Name = new QLabel(P_DetailInfo);
    L_Name->setGeometry(120, 8, 310, 18);
    L_Detail = new QLabel(P_DetailInfo);
    L_Detail->setGeometry(120, 34, 310, 70);
    L_Detail->setWordWrap(true);
    for (QLabel* value : {L_Name, L_Detail}) {
        Paint(value, ArialPixels(12, true), Qt::red);
    }
    column->addWidget(P_DetailInfo);

    auto* fields = new QWidget(P_VerInfo);
    fields->setFixedHeight(141);
    const QFont navy = ArialPixels(14, false);
    const auto label = [&](const char* caption, QRect where) {
        auto* l = new QLabel(caption, fields);
        l->setGeometry(where);
        Paint(l, navy, kNavyText);
    };
    label("Ident for nocheck:", QRect(6, 6, 122, 22));
    E_Ident = MakeBox(fields, QRect(128, 6, 34, 22), true);
    E_Ident->setMaxLength(1);
    label("Manufacture Ident:", QRect(170, 6, 126, 22));
    E_Manu = MakeBox(fields, QRect(298, 6, 140, 22), true);
    label("Hardware Module:", QRect(6, 32, 122, 22));
    E_HarMod = MakeBox(fields, QRect(128, 32, 100, 22), true);
    label("Hardware Version:", QRect(236, 32, 120, 22));
    E_HarVer = MakeBox(fields, QRect(358, 32, 80, 22), true);
    label("Software Module:", QRect(6, 58, 122, 22));
    E_SofMod = MakeBox(fields, QRect(128, 58, 100, 22), true);
    label("Software Version:", QRect(236, 58, 120, 22));
    E_SofVer = MakeBox(fields, QRect(358, 58, 80, 22), true);
    label("STB ID:", QRect(6, 84, 60, 22));
    E_Stbid = MakeBox(fields, QRect(66, 84, 307, 22), true);
    label("STB SN:", QRect(6, 110, 60, 22));
    E_StbSn = MakeBox(fields, QRect(66, 110, 257, 22), true);
    HWInfo = MakeButton(fields, "Detail", QRect(340, 108, 80, 26), std::nullopt);
    Paint(HWInfo.button, navy, kNavyText);
    column->addWidget(fields);
}

void MainWindowUi::BuildInfoLog(QWidget* window) {
    LB_Info = new QListWidget(window);
    LB_Info->setFixedSize(kClientWidth, 130);
    // The window's default face; Liberation Sans stands in where it is missing.
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans"});
    font.setPixelSize(11);
    LB_Info->setFont(font);
    // A long reason wraps rather than hiding its path past the log's right edge.
    LB_Info->setWordWrap(true);
    LB_Info->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LB_Info->setResizeMode(QListView::Adjust);
}

void MainWindowUi::ShowDesignedUpgradeTypes() const {
    CB_Upg->clear();
    CB_Upg->addItems(DesignedUpgradeTypes());
    CB_Upg->setCurrentIndex(0);
}

void KeepOnScreen(QWidget& window, int frameHeight) {
    const QScreen* shownOn = window.screen();
    if (!window.isVisible() || shownOn == nullptr) {
        return;
    }
    // A window grown downwards past the screen's foot moves up as far as needed.
    const QRect room = shownOn->availableGeometry();
    const int top = window.frameGeometry().top();
    const int overflow = top + frameHeight + window.height() - (room.bottom() + 1);
    if (overflow > 0) {
        window.move(window.frameGeometry().left(), std::max(room.top(), top - overflow));
    }
}

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
}

void BringToFront(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    window.raise();
    window.activateWindow();
}

void MainWindowUi::AddKeys(QWidget* window) const {
    auto* keys = new WindowKeys(window);
    keys->AddAccessKeys(Open.button, {"Open", "Save"});
    keys->AddAccessKeys(Start.button, {"Start"});
    keys->AddAccessKeys(Reset.button, {"Reset"});
    keys->AddAccessKeys(Close1.button, {"Close"});
    Open.button->setFocus(Qt::OtherFocusReason);
}

void MainWindowUi::ClearFileAndStatus() const {
    E_Start->clear();
    E_FileName->clear();
}

void MainWindowUi::ShowOpenCaption(bool save) const {
    Open.button->setText(save ? "Save" : "Open");
    Open.button->setIcon(GlyphIcon(save ? Glyph::Save : Glyph::Open));
}

void MainWindowUi::ShowStartUpBands() const {
    P_VerInfo->hide();
    LB_Info->hide();
    Info.panel->hide();
    Close2.panel->hide();
    P_But->show();
    HWInfo.button->setEnabled(false);
    P_DetailInfo->hide();
    Label3->setText("Baudrates:");
}

void MainWindowUi::ShowStartUpLists() const {
    CB_Upg->clear();
    CB_Upg->addItem("Upload");
    CB_Com->setCurrentIndex(0);
    CB_Upg->setCurrentIndex(0);
}

void MainWindowUi::PaintLamp(bool open) const {
    Shape_ComState->setStyleSheet(
        // Scoped to the lamp: its tooltip keeps the palette's colours.
        QString("#Shape_ComState { background:%1; border:1px solid black; border-radius:5px; }")
            .arg(open ? "#00ff00" : "#ff0000"));
    Shape_ComState->setProperty("lampOpen", open);
}

std::array<QLineEdit*, 8> MainWindowUi::HeaderBoxes() const {
    return {E_Ident, E_Manu, E_HarMod, E_HarVer, E_SofMod, E_SofVer, E_Stbid, E_StbSn};
}

}  // namespace korbalind::app
