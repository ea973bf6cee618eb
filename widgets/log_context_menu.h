#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <vector>

namespace widgets {

// The log box's context menu: Qt's own entries (undo, copy, paste, select all, ...) first, then,
// below a separator, the terminal's own entries in the order they were added. The window's
// controls stay untouched; features beyond them are reached from here.
class LogContextMenu : public QObject {
    Q_OBJECT
  public:
    // Brings an entry up to date (enabled, checked, tooltip) just before the menu shows.
    using Refresh = std::function<void(QAction&)>;

    explicit LogContextMenu(QTextEdit& log);

    // An entry whose choice runs triggered as an event handler (what it raises is shown).
    QAction* AddEntry(const QString& text, std::function<void()> triggered, Refresh refresh = {});
    // A check entry; triggered gets the state the user chose.
    QAction* AddCheckEntry(const QString& text, std::function<void(bool)> triggered,
                           Refresh refresh = {});

    // The menu as it shows at pos (in the log's viewport), built afresh and refreshed.
    std::unique_ptr<QMenu> Build(const QPoint& pos);

  private:
    void Show(const QPoint& pos);

    struct Entry {
        QAction* action;
        Refresh refresh;
    };
    QTextEdit& log_;
    std::vector<Entry> entries_;
};

}  // namespace widgets
