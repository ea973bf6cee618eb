#include "widgets/error_display.h"

#include <QApplication>
#include <QMessageBox>

namespace widgets {

Exception::Exception(const QString& message) : std::runtime_error(message.toStdString()) {}

QString Exception::message() const { return QString::fromUtf8(what()); }

QString ErrorDisplayText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar(u'.')) {
        return message + u'.';
    }
    return message;
}

void ShowException(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    ErrorDisplayText(message), QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorDisplay"));
    box.exec();
}

}  // namespace widgets
