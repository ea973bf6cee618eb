/*
 * Adds the terminal's actions to the log's context menu and carries them out on the port, the file
 * sender and the log view. Entries that depend on the port or on reconnecting come with a second
 * function that sets their enabled or checked state. Breaks and file sends outlast the call that
 * starts them: a timer ends the break, and the sender's signals drive the progress dialog until
 * the send finishes. Failures are thrown as widgets::Exception with the reason in the text.
 */
#include "app/log_menu_entries.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include "widgets/error_display.h"

namespace app {
namespace {

// The bar counts thousandths, since the dialog takes int values while byte totals are 64-bit.
constexpr int kProgressSteps = 1000;

QString LineName(serial::ModemLine line) {
    return line == serial::ModemLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
}

}  // namespace

// The lambdas given to the menu and the sender hold this, so the object must live for as long as
// either can call them.
LogMenuEntries::LogMenuEntries(widgets::LogContextMenu& menu, widgets::LogView& memo,
                               serial::SerialPort& port, terminal::PortPanel& panel,
                               terminal::Reconnect& reconnect, terminal::FileSender& fileSender)
    : memo_(memo), port_(port), panel_(panel), reconnect_(reconnect), fileSender_(fileSender) {
    menu.AddEntry(QStringLiteral("保存日志…"), [this] { ChooseFileAndSaveLog(); });
    for (const serial::ModemLine line : {serial::ModemLine::Dtr, serial::ModemLine::Rts}) {
        menu.AddCheckEntry(
            LineName(line), [this, line](bool on) { SetModemLine(line, on); },
            [this, line](QAction& action) { RefreshModemLine(action, line); });
    }
    menu.AddEntry(
        QStringLiteral("发送中断"), [this] { SendBreak(); },
        [this](QAction& action) {
            // Empty when nothing speaks against a break; otherwise it holds the reason, which
            // becomes the tooltip.
            const std::optional<std::string> unavailable = port_.BreakUnavailable();
            action.setEnabled(port_.IsOpen() && !unavailable && !breakRunning());
            action.setToolTip(unavailable ? QString::fromStdString(*unavailable) : QString());
        });

    menu.AddEntry(
        QStringLiteral("发送文件…"), [this] { ChooseFileAndSendIt(); },
        [this](QAction& action) { action.setEnabled(port_.IsOpen() && !fileSender_.running()); });
    menu.AddCheckEntry(
        QStringLiteral("自动重连"), [this](bool on) { reconnect_.SetEnabled(on); },
        [this](QAction& action) { action.setChecked(reconnect_.enabled()); });

    // memo_ is the context object, so the connection ends when the view is destroyed.
    QObject::connect(
        &fileSender_, &terminal::FileSender::progressed, &memo_,
        [this](std::uint64_t sent, std::uint64_t total) { ShowProgress(sent, total); });
    QObject::connect(&fileSender_, &terminal::FileSender::finished, &memo_,
                     [this](terminal::FileSender::Outcome outcome, const QString& failure) {
                         // FileSendEnded throws for a failed send, and an exception must not
                         // travel out through Qt's signal delivery.
                         widgets::RunHandler([&] { FileSendEnded(outcome, failure); });
                     });

    breakEnd_.setSingleShot(true);
    breakEnd_.setInterval(kBreakMs);
    QObject::connect(&breakEnd_, &QTimer::timeout, &memo_, [this] {
        // A port closed meanwhile ended the break with it.
        port_.SetBreak(false);
        if (port_.IsOpen()) panel_.ShowBreakSent(kBreakMs);
    });
}

void LogMenuEntries::ChooseFileAndSaveLog() {
    const QString path = QFileDialog::getSaveFileName(
        memo_.window(), QStringLiteral("保存日志"), QStringLiteral("comdebug-log.txt"),
        QStringLiteral("文本文件 (*.txt *.log);;所有文件 (*)"));
    if (!path.isEmpty()) SaveLog(path);
}

void LogMenuEntries::SaveLog(const QString& path) {
    QSaveFile file(path);
    // Goes before toPlainText(), so that lines the view is still holding back are in the saved
    // text.
    memo_.CommitPending();
    const QByteArray text = memo_.toPlainText().toUtf8();
    // QSaveFile writes to a temporary file and commit() moves it to path, so a failure in any
    // step, a short write included, leaves an earlier file there as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw widgets::Exception(
            QStringLiteral("无法把日志保存到 %1：%2").arg(path, file.errorString()));
    }
}

void LogMenuEntries::RefreshModemLine(QAction& action, serial::ModemLine line) const {
    if (!port_.IsOpen()) {
        action.setEnabled(false);
        action.setChecked(false);
        action.setToolTip(QStringLiteral("串口未打开"));
        return;
    }
    std::string reason;
    // Without a result the entry is disabled and unchecked, and the tooltip says why.
    const std::optional<serial::ModemLines> lines = port_.ReadModemLines(reason);
    action.setEnabled(lines.has_value());
    action.setChecked(lines && (line == serial::ModemLine::Dtr ? lines->dtr : lines->rts));
    // With the lines, the reason is a note on them, if any.
    action.setToolTip(QString::fromStdString(reason));
}

// Only a refusal throws; an answer that is neither refused nor Done passes here without a message.
void LogMenuEntries::SetModemLine(serial::ModemLine line, bool on) {
    const serial::LineAnswer answer = port_.SetModemLine(line, on);
    if (answer.refused()) {
        throw widgets::Exception(QStringLiteral("无法把 %1 设为%2：%3")
                                     .arg(LineName(line),
                                          on ? QStringLiteral("开") : QStringLiteral("关"),
                                          QString::fromStdString(answer.reason)));
    }
}

// Switches the break on and leaves it to breakEnd_ to switch it off. A second call restarts the
// timer: calls at 0 and 100 ms end the break at 350 ms.
void LogMenuEntries::SendBreak() {
    const serial::LineAnswer answer = port_.SetBreak(true);
    if (answer.refused()) {
        throw widgets::Exception(
            QStringLiteral("无法发送中断：%1").arg(QString::fromStdString(answer.reason)));
    }
    breakEnd_.start();
}

void LogMenuEntries::ChooseFileAndSendIt() {
    const QString path = QFileDialog::getOpenFileName(memo_.window(), QStringLiteral("发送文件"));
    if (!path.isEmpty()) SendFile(path);
}

void LogMenuEntries::SendFile(const QString& path) {
    std::string reason;
    // The sender starts first, so a file it turns down throws before a dialog exists or
    // sendingName_ changes.
    if (!fileSender_.Start(path.toStdString(), reason)) {
        throw widgets::Exception(
            QStringLiteral("无法发送 %1：%2").arg(path, QString::fromStdString(reason)));
    }
    sendingName_ = QFileInfo(path).fileName();
    sendingFor_.start();
    progress_ = new QProgressDialog(memo_.window());
    // Closing deletes the dialog, and the QPointer progress_ then reads null, which ShowProgress
    // and FileSendEnded test for.
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->setWindowTitle(QStringLiteral("发送文件 %1").arg(sendingName_));
    progress_->setCancelButtonText(QStringLiteral("取消"));
    progress_->setRange(0, kProgressSteps);
    // Reaching the last step must not close or reset the dialog; FileSendEnded closes it once the
    // sender reports the end.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    QObject::connect(progress_, &QProgressDialog::canceled, &fileSender_,
                     &terminal::FileSender::Cancel);
    ShowProgress(0, fileSender_.totalBytes());
    progress_->show();
}

// The pace is the average since the start, not the momentary one. With 2000 of 10000 bytes sent
// after 4 seconds, the rate is 500 bytes a second, 8000 / 500 leaves 16 seconds, and the bar
// stands at 2000 * 1000 / 10000 = 200.
void LogMenuEntries::ShowProgress(std::uint64_t sent, std::uint64_t total) {
    if (!progress_) return;
    QString pace;
    if (fileSender_.waitingForDevice()) {
        pace = QStringLiteral("0 字节/秒，等待设备读取…");
    } else {
        // At least 1 ms, so that the call made right at the start does not divide by zero.
        const double seconds = std::max<qint64>(sendingFor_.elapsed(), 1) / 1000.0;
        const double rate = static_cast<double>(sent) / seconds;
        // With nothing sent the rate is 0 and no remaining time can be worked out.
        const QString left =
            sent == 0 ? QStringLiteral("?")
                      : QString::number(static_cast<double>(total - sent) / rate, 'f', 0);
        pace = QStringLiteral("%1 字节/秒，剩余约 %2 秒").arg(rate, 0, 'f', 0).arg(left);
    }
    progress_->setLabelText(
        QStringLiteral("已发送 %1 / %2 字节\n%3").arg(sent).arg(total).arg(pace));
    // An empty file shows a full bar, which also keeps zero out of the division.
    progress_->setValue(total == 0 ? kProgressSteps
                                   : static_cast<int>(sent * kProgressSteps / total));
}

void LogMenuEntries::FileSendEnded(terminal::FileSender::Outcome outcome, const QString& failure) {
    // Closed before the throw below, so the dialog does not stay open beside the error.
    if (progress_) progress_->close();
    if (outcome != terminal::FileSender::Outcome::Failed) return;
    throw widgets::Exception(QStringLiteral("发送 %1 在 %2 / %3 字节处停止：%4")
                                 .arg(sendingName_)
                                 .arg(fileSender_.sentBytes())
                                 .arg(fileSender_.totalBytes())
                                 .arg(failure));
}

}  // namespace app
