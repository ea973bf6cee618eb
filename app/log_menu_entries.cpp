#include "app/log_menu_entries.h"

#include <QFileDialog>
#include <QSaveFile>

#include "app/Tz483_uart.h"
#include "serial/serial_port.h"
#include "widgets/error_display.h"

namespace app {
namespace {

QString LineName(serial::ModemLine line) {
    return line == serial::ModemLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
}

}  // namespace

LogMenuEntries::LogMenuEntries(TForm1& form) : form_(form) {
    widgets::LogContextMenu& menu = form_.logMenu();
    menu.AddEntry(QStringLiteral("保存日志…"), [this] { ChooseFileAndSaveLog(); });
    for (const serial::ModemLine line : {serial::ModemLine::Dtr, serial::ModemLine::Rts}) {
        menu.AddCheckEntry(
            LineName(line), [this, line](bool on) { SetModemLine(line, on); },
            [this, line](QAction& action) { RefreshModemLine(action, line); });
    }
    menu.AddEntry(
        QStringLiteral("发送中断"), [this] { SendBreak(); },
        [this](QAction& action) { action.setEnabled(form_.port().IsOpen() && !breakRunning()); });

    breakEnd_.setSingleShot(true);
    breakEnd_.setInterval(kBreakMs);
    QObject::connect(&breakEnd_, &QTimer::timeout, &form_, [this] {
        std::string ignored;  // a port closed meanwhile ended the break with it
        serial::SetBreak(form_.port().Descriptor(), false, ignored);
    });
}

void LogMenuEntries::ChooseFileAndSaveLog() {
    const QString path = QFileDialog::getSaveFileName(
        &form_, QStringLiteral("保存日志"), QStringLiteral("comdebug-log.txt"),
        QStringLiteral("Text (*.txt *.log);;All files (*)"));
    if (!path.isEmpty()) SaveLog(path);
}

void LogMenuEntries::SaveLog(const QString& path) {
    QSaveFile file(path);
    form_.Memo->CommitPending();
    const QByteArray text = form_.Memo->toPlainText().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw widgets::Exception(
            QStringLiteral("Unable to save the log to %1: %2").arg(path, file.errorString()));
    }
}

void LogMenuEntries::RefreshModemLine(QAction& action, serial::ModemLine line) const {
    if (!form_.port().IsOpen()) {
        action.setEnabled(false);
        action.setChecked(false);
        action.setToolTip(QStringLiteral("串口未打开"));
        return;
    }
    std::string reason;
    const std::optional<serial::ModemLines> lines =
        serial::ReadModemLines(form_.port().Descriptor(), reason);
    action.setEnabled(lines.has_value());
    action.setChecked(lines && (line == serial::ModemLine::Dtr ? lines->dtr : lines->rts));
    action.setToolTip(lines ? QString() : QString::fromStdString(reason));
}

void LogMenuEntries::SetModemLine(serial::ModemLine line, bool on) {
    std::string reason;
    if (!serial::SetModemLine(form_.port().Descriptor(), line, on, reason)) {
        throw widgets::Exception(QStringLiteral("Unable to set %1 %2: %3")
                                     .arg(LineName(line),
                                          on ? QStringLiteral("on") : QStringLiteral("off"),
                                          QString::fromStdString(reason)));
    }
}

void LogMenuEntries::SendBreak() {
    std::string reason;
    if (!serial::SetBreak(form_.port().Descriptor(), true, reason)) {
        throw widgets::Exception(
            QStringLiteral("Unable to send a break: %1").arg(QString::fromStdString(reason)));
    }
    breakEnd_.start();
}

}  // namespace app
