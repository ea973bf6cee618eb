#pragma once

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>
#include <vector>

namespace widgets {

class LogView;

// The context menu of the log box or of a slot's text box: Qt's own entries (undo, copy,
// paste, select all, ...) first, then, below a separator, the terminal's own entries in the
// order they were added. The window's controls stay untouched; features beyond them are
// reached from here.
class LogContextMenu : public QObject {
    Q_OBJECT
  public:
    // Brings an entry up to date (enabled, checked, tooltip) just before the menu shows.
    using Refresh = std::function<void(QAction&)>;

    explicit LogContextMenu(LogView& log);
    explicit LogContextMenu(QLineEdit& edit);

    // An entry whose choice runs triggered as an event handler (what it raises is shown).
    QAction* AddEntry(const QString& text, std::function<void()> triggered, Refresh refresh = {});
    // A check entry; triggered gets the state the user chose.
    QAction* AddCheckEntry(const QString& text, std::function<void(bool)> triggered,
                           Refresh refresh = {});

    // The menu as it shows at pos (in the log's viewport, or the edit box), built afresh and
    // refreshed.
    std::unique_ptr<QMenu> Build(const QPoint& pos);

  private:
    void Show(const QPoint& pos);

    struct Entry {
        QAction* action;
        Refresh refresh;
    };
    // Qt's own menu of the box at a point, and the widget that point lies in.
    std::function<QMenu*(const QPoint&)> standardMenu_;
    QWidget& area_;
    std::vector<Entry> entries_;
};

}  // namespace widgets
