#pragma once

#include <QString>

class TForm1;

namespace app {

// The terminal's own entries in the log's context menu, below Qt's: "保存日志…" so far.
class LogMenuEntries {
  public:
    explicit LogMenuEntries(TForm1& form);

    // Writes what the log shows now to path as UTF-8 text, whole or not at all. Raises the
    // error with the reason when that fails.
    void SaveLog(const QString& path);

  private:
    void ChooseFileAndSaveLog();

    TForm1& form_;
};

}  // namespace app
