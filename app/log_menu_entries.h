#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTimer>
#include <memory>

#include "serial/line.h"
#include "serial/serial_port.h"
#include "terminal/file_sender.h"
#include "terminal/port_panel.h"
#include "terminal/reconnect.h"
#include "widgets/log_context_menu.h"
#include "widgets/log_view.h"

class QAction;

namespace app {

// The terminal's own entries in the log's context menu, below Qt's: "保存日志…", the modem
// lines "DTR" and "RTS" of the open port, "发送中断", "发送文件…", and "自动重连" (open a lost
// port again when its device comes back).
class LogMenuEntries {
  public:
    static constexpr int kBreakMs = 250;

    // The entries go into menu, the menu of memo, and act on the other parts given.
    LogMenuEntries(widgets::LogContextMenu& menu, widgets::LogView& memo, serial::SerialPort& port,
                   terminal::PortPanel& panel, terminal::Reconnect& reconnect,
                   terminal::FileSender& fileSender);

    // Writes what the log shows now to path as UTF-8 text, whole or not at all. Raises the
    // error with the reason when that fails.
    void SaveLog(const QString& path);

    // Sets a modem line of the open port; raises the error with the reason when it fails.
    void SetModemLine(serial::ModemLine line, bool on);
    // Holds the line in the break state for kBreakMs, without holding up the window.
    void SendBreak();
    bool breakRunning() const { return breakEnd_.isActive(); }

    // Sends the file through the open port with a progress dialog that can cancel it; raises
    // the error with the reason when the file cannot be read. A send that fails on the way is
    // shown with the reason when it ends.
    void SendFile(const QString& path);
    terminal::FileSender& fileSender() { return fileSender_; }
    QProgressDialog* progressDialog() const { return progress_; }

  private:
    void ChooseFileAndSaveLog();
    void RefreshModemLine(QAction& action, serial::ModemLine line) const;
    void ChooseFileAndSendIt();
    void ShowProgress(std::uint64_t sent, std::uint64_t total);
    void FileSendEnded(terminal::FileSender::Outcome outcome, const QString& failure);

    widgets::LogView& memo_;
    serial::SerialPort& port_;
    terminal::PortPanel& panel_;
    terminal::Reconnect& reconnect_;
    terminal::FileSender& fileSender_;
    QTimer breakEnd_;
    QPointer<QProgressDialog> progress_;
    QElapsedTimer sendingFor_;
    QString sendingName_;
};

}  // namespace app
