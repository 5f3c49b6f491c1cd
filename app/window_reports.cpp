#include "app/window_reports.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "app/main_window_ui.h"
#include "app/run_controller.h"

namespace korbalind::app {

void WindowReports::SetStatus(std::string_view text) {
    ui_.E_Start->setText(Utf8Text(text));
    // The start of a long text is what says what happened; the whole text is a tooltip.
    ui_.E_Start->setCursorPosition(0);
    notes_.clear();
    UpdateStatusTip();
    // Painted now, as a native edit box does: the run may not pump events for a while.
    ui_.E_Start->repaint();
}

void WindowReports::AppendInfo(std::string_view text) {
    ui_.LB_Info->addItem(Utf8Text(text));
}

void WindowReports::ResetProgress() {
    ui_.ProgressBarMain->setValue(0);
}

void WindowReports::StepProgress(int max, int step) {
    ui_.ProgressBarMain->setRange(0, max);
    int position = ui_.ProgressBarMain->value() + step;
    if (position > max) {
        position -= max;  // the bar starts over, as the platform's control steps
    }
    ui_.ProgressBarMain->setValue(position);
}

void WindowReports::PumpEvents() {
    QCoreApplication::processEvents();
}

void WindowReports::LockRunControls() {
    sequenceLocked_ = true;
    ApplyRunLock();
}

void WindowReports::UnlockRunControls() {
    sequenceLocked_ = false;
    ApplyRunLock();
}

void WindowReports::ApplyRunLock() {
    // A sequence must not see its port or header change. A run keeps its direction and
    // file from Start to its end: the type list, Open and Start come back only then.
    ui_.CB_Com->setEnabled(!sequenceLocked_);
    ui_.P_VerInfo->setEnabled(!sequenceLocked_);
    const bool running = controller_ != nullptr && controller_->running();
    const bool idle = !running && !sequenceLocked_;
    ui_.CB_Upg->setEnabled(idle);
    ui_.Open.panel->setEnabled(idle);
    ui_.Start.panel->setEnabled(idle);
}

void WindowReports::ShowError(std::string_view text) {
    QMessageBox::critical(window_, "Error", Utf8Text(text), QMessageBox::Ok);
}

bool WindowReports::Confirm(std::string_view text) {
    QMessageBox box(QMessageBox::Question, "Confirm", Utf8Text(text), QMessageBox::NoButton,
                    window_);
    QPushButton* yes = box.addButton("&Yes", QMessageBox::YesRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(yes);
}

void WindowReports::SetNotes(QStringList notes) {
    notes_ = std::move(notes);
    UpdateStatusTip();
}

void WindowReports::SayInLogAndTip(const std::vector<std::string>& lines) {
    QStringList notes;
    for (const std::string& line : lines) {
        AppendInfo(line);
        notes << Utf8Text(line);
    }
    SetNotes(std::move(notes));
}

void WindowReports::UpdateStatusTip() {
    if (controller_ == nullptr) {
        return;
    }
    QStringList lines;
    if (const QString status = ui_.E_Start->text(); !status.isEmpty()) {
        lines << Utf8Text(controller_->ReasonFirstStatus(status.toStdString()));
    }
    lines << notes_;
    // A slow adapter's warning stays at hand for as long as its port is open.
    if (const auto warning = controller_->PortWarning();
        warning && controller_->port().PortOpen()) {
        lines << Utf8Text(*warning);
    }
    ui_.E_Start->setToolTip(lines.join('\n'));
}

}  // namespace korbalind::app
