#include "app/log_menu_entries.h"

#include <QFileDialog>
#include <QSaveFile>

#include "app/Tz483_uart.h"
#include "widgets/error_display.h"

namespace app {

LogMenuEntries::LogMenuEntries(TForm1& form) : form_(form) {
    form_.logMenu().AddEntry(QStringLiteral("保存日志…"), [this] { ChooseFileAndSaveLog(); });
}

void LogMenuEntries::ChooseFileAndSaveLog() {
    const QString path = QFileDialog::getSaveFileName(
        &form_, QStringLiteral("保存日志"), QStringLiteral("comdebug-log.txt"),
        QStringLiteral("Text (*.txt *.log);;All files (*)"));
    if (!path.isEmpty()) SaveLog(path);
}

void LogMenuEntries::SaveLog(const QString& path) {
    QSaveFile file(path);
    const QByteArray text = form_.Memo->toPlainText().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw widgets::Exception(
            QStringLiteral("Unable to save the log to %1: %2").arg(path, file.errorString()));
    }
}

}  // namespace app
