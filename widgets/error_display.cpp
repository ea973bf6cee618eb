/*
 * Shows error messages in a modal box, or on standard error once ShowErrorsOnStandardError has set
 * the flag that ShowException looks at first.
 */
#include "widgets/error_display.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace widgets {
namespace {

bool errorsOnStandardError = false;

}  // namespace

Exception::Exception(const QString& message) : std::runtime_error(message.toStdString()) {}

QString Exception::message() const { return QString::fromUtf8(what()); }

QString ErrorDisplayText(const QString& message) {
    // Compared by character code: "Failed" gets a full stop, as "d" comes after "."; "Failed!"
    // does not, as "!" comes before it.
    if (!message.isEmpty() && message.back() > QChar(u'.')) {
        return message + u'.';
    }
    return message;
}

void ShowErrorsOnStandardError() { errorsOnStandardError = true; }

void ShowException(const QString& message) {
    if (errorsOnStandardError) {
        std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toUtf8().constData(),
                     ErrorDisplayText(message).toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    ErrorDisplayText(message), QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorDisplay"));
    // exec runs its own event loop, so timers and other events go on being handled while the box
    // is open.
    box.exec();
}

}  // namespace widgets
