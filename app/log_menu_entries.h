#pragma once

#include <QString>
#include <QTimer>

#include "serial/line_control.h"

class QAction;
class TForm1;

namespace app {

// The terminal's own entries in the log's context menu, below Qt's: "保存日志…", the modem
// lines "DTR" and "RTS" of the open port, and "发送中断".
class LogMenuEntries {
  public:
    static constexpr int kBreakMs = 250;

    explicit LogMenuEntries(TForm1& form);

    // Writes what the log shows now to path as UTF-8 text, whole or not at all. Raises the
    // error with the reason when that fails.
    void SaveLog(const QString& path);

    // Sets a modem line of the open port; raises the error with the reason when it fails.
    void SetModemLine(serial::ModemLine line, bool on);
    // Holds the line in the break state for kBreakMs, without holding up the window.
    void SendBreak();
    bool breakRunning() const { return breakEnd_.isActive(); }

  private:
    void ChooseFileAndSaveLog();
    void RefreshModemLine(QAction& action, serial::ModemLine line) const;

    TForm1& form_;
    QTimer breakEnd_;
};

}  // namespace app
