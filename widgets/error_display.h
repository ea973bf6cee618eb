#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace widgets {

// The one error class the program raises: conversions of box texts and failed settings writes.
// Handlers let it escape; RunHandler catches and shows it.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const QString& message);
    QString message() const;
};

// The text the error display shows: the message, with "." appended when it is not empty and
// its last character sorts after ".".
QString ErrorDisplayText(const QString& message);

// A modal error box with one OK button, captioned with the application's name and owned by the
// active window. Returns when the user presses OK; after ShowErrorsOnStandardError, writes
// "<application name>: <text>" to standard error instead and returns at once.
void ShowException(const QString& message);

// For a program that is being stopped by a signal: no one is there to press OK, so every
// error from now on goes to standard error.
void ShowErrorsOnStandardError();

// Runs one event handler; any exception that escapes it is shown and the program goes on.
template <typename Handler>
void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QString());
    }
}

}  // namespace widgets
