/*
 * Swaps Qt's message handler while the guard lives, so that a fatal message prints one plain line
 * and exits. Other messages are queued and replayed when the guard ends. The queue and the former
 * handler are file-wide because Qt's handler is a plain function, so only one guard may live at a
 * time.
 */
#include "app/no_display.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace app {
namespace {

constexpr int kNoDisplayExit = 1;

struct HeldMessage {
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
std::vector<HeldMessage> heldMessages;

// Turns an empty string back into the null pointer that HoldOrFail stored as empty.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

void HoldOrFail(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", NoDisplayMessage(std::getenv("DISPLAY")).c_str());
        // Leaves at once, without running destructors or replaying the held messages.
        std::_Exit(kNoDisplayExit);
    }
    // The strings are copied because the context's pointers may not outlast this call.
    heldMessages.push_back({type, context.file ? context.file : "", context.line,
                            context.function ? context.function : "",
                            context.category ? context.category : "", text});
}

}  // namespace

std::string NoDisplayMessage(const char* display) {
    std::string message = "comdebug: cannot open the display ";
    if (display && *display) {
        message += '"';
        message += display;
        message += '"';
    } else {
        message += "(DISPLAY is not set)";
    }
    message += ": set DISPLAY or run it in a desktop session";
    return message;
}

NoDisplayGuard::NoDisplayGuard() { previousHandler = qInstallMessageHandler(HoldOrFail); }

NoDisplayGuard::~NoDisplayGuard() {
    // Restored before the replay, so that a message logged during it is not added to the vector
    // being walked.
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& message : heldMessages) {
        const QMessageLogContext context(OrNull(message.file), message.line,
                                         OrNull(message.function), OrNull(message.category));
        if (previousHandler) {
            previousHandler(message.type, context, message.text);
        } else {
            qt_message_output(message.type, context, message.text);
        }
    }
    heldMessages.clear();
}

}  // namespace app
