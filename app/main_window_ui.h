// The main window's controls and their layout in pixels, named as the window's design
// names them. Building them is all this does: what the controls do is wired by the
// window (main_window.h).
#pragma once

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <array>
#include <string_view>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QToolButton;
class QWidget;

namespace korbalind::app {

inline constexpr int kClientWidth = 447;
// Outer heights: with the information log shown by Info, and without it.
inline constexpr int kLogShownHeight = 463;
inline constexpr int kLogHiddenHeight = 330;
inline constexpr int kHeaderPanelHeight = 145;
inline const QColor kNavyText{0, 0, 128};

// A panel holding one flat button: the panel is what the lock-out disables.
struct ButtonPanel {
    QFrame* panel = nullptr;
    QToolButton* button = nullptr;
};

// Texts from the run are UTF-8, as the paths in them are.
QString Utf8Text(std::string_view text);
QFont ArialPixels(int pixels, bool bold);
// Text colours for an enabled control only: a disabled one keeps the style's greyed
// look, so locked controls look locked.
void Paint(QWidget* widget, const QFont& font, const QColor& text);

// Moves a window up when it grew past the foot of its screen.
void KeepOnScreen(QWidget& window, int frameHeight);
void CentreOnScreen(QWidget& window);
// Restored when minimised, else raised and made active.
void BringToFront(QWidget& window);

struct MainWindowUi {
    // Makes every control on window, the bands stacked top to bottom.
    void Build(QWidget* window);
    // The seven upgrade types of the window's design; the item index is the type.
    void ShowDesignedUpgradeTypes() const;
    // The bands and captions of the start-up state: the header panel, the information
    // log, Info and the upper Close hidden, Detail disabled.
    void ShowStartUpBands() const;
    // The single start-up upgrade type, and both lists on their first item (selecting by
    // program opens no port).
    void ShowStartUpLists() const;
    // Alt with a caption's letter presses Open, Start, Reset and Close; the focus starts
    // on Open, where the window's flow begins (Tab goes on to Start).
    void AddKeys(QWidget* window) const;
    // Empties the status line and the file name box.
    void ClearFileAndStatus() const;
    // "Open" with its glyph for a download, "Save" for an upload.
    void ShowOpenCaption(bool save) const;
    // The port lamp: lime green while a port is open, red otherwise.
    void PaintLamp(bool open) const;
    // The boxes of the header panel, in the header's field order.
    [[nodiscard]] std::array<QLineEdit*, 8> HeaderBoxes() const;

    QLabel* I_Logo = nullptr;
    QFrame* P_Main = nullptr;
    QFrame* Shape_ComState = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* CB_Com = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* E_Bau = nullptr;
    ButtonPanel Close2;
    QLabel* Label2 = nullptr;
    QComboBox* CB_Upg = nullptr;
    ButtonPanel Open;
    QLineEdit* E_FileName = nullptr;
    ButtonPanel Start;
    QLineEdit* E_Start = nullptr;
    QProgressBar* ProgressBarMain = nullptr;
    QFrame* P_But = nullptr;
    QLabel* L_Passes = nullptr;  // the details view's pass band
    ButtonPanel Info;
    ButtonPanel Reset;
    ButtonPanel Close1;
    QFrame* P_VerInfo = nullptr;
    QFrame* P_DetailInfo = nullptr;
    QLabel* L_Name = nullptr;
    QLabel* L_Detail = nullptr;
    QLineEdit* E_Ident = nullptr;
    QLineEdit* E_Manu = nullptr;
    QLineEdit* E_HarMod = nullptr;
    QLineEdit* E_HarVer = nullptr;
    QLineEdit* E_SofMod = nullptr;
    QLineEdit* E_SofVer = nullptr;
    QLineEdit* E_Stbid = nullptr;
    QLineEdit* E_StbSn = nullptr;
    ButtonPanel HWInfo;
    QListWidget* LB_Info = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* NShowForm = nullptr;  // "About..."
    QAction* NClose = nullptr;     // "Exit"

  private:
    void BuildBanner(QWidget* window);
    void BuildMainPanel(QWidget* window);
    void BuildButtonBar(QWidget* window);
    void BuildPassBand(QWidget* window);
    void BuildHeaderPanel(QWidget* window);
    void BuildInfoLog(QWidget* window);
};

}  // namespace korbalind::app
