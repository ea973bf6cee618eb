/*
 * Puts together a fresh menu for each request the box signals: the factory stored by the
 * constructor makes Qt's own menu, then the added entries are refreshed and appended. The two
 * constructors differ in that factory and in the widget whose coordinates the requested point
 * uses. The entries' actions are children of this object and outlive the menus, so a check mark
 * carries over from one showing to the next.
 */
#include "widgets/log_context_menu.h"

#include "widgets/error_display.h"
#include "widgets/log_view.h"

namespace widgets {

LogContextMenu::LogContextMenu(LogView& log)
    : QObject(&log),
      // Qt's entries act on the text edit's document: the log's text goes there first.
      standardMenu_([&log](const QPoint& pos) {
          log.Document();
          return log.createStandardContextMenu(pos);
      }),
      area_(*log.viewport()) {
    // Under this policy Qt hands the request over as customContextMenuRequested; under the default
    // one the box would open its own menu and Show would not run.
    log.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&log, &QWidget::customContextMenuRequested, this, &LogContextMenu::Show);
}

LogContextMenu::LogContextMenu(QLineEdit& edit)
    : QObject(&edit),
      standardMenu_([&edit](const QPoint&) { return edit.createStandardContextMenu(); }),
      area_(edit) {
    edit.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&edit, &QWidget::customContextMenuRequested, this, &LogContextMenu::Show);
}

QAction* LogContextMenu::AddEntry(const QString& text, std::function<void()> triggered,
                                  Refresh refresh) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this,
            [triggered = std::move(triggered)] { RunHandler(triggered); });
    entries_.push_back({action, std::move(refresh)});
    return action;
}

QAction* LogContextMenu::AddCheckEntry(const QString& text, std::function<void(bool)> triggered,
                                       Refresh refresh) {
    auto* action = new QAction(text, this);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [triggered = std::move(triggered)](bool checked) {
        RunHandler([&] { triggered(checked); });
    });
    entries_.push_back({action, std::move(refresh)});
    return action;
}

std::unique_ptr<QMenu> LogContextMenu::Build(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(standardMenu_(pos));
    // Tooltips say why an entry is disabled.
    menu->setToolTipsVisible(true);
    if (!entries_.empty()) menu->addSeparator();
    for (const Entry& entry : entries_) {
        if (entry.refresh) entry.refresh(*entry.action);
        // addAction with an existing action leaves its ownership here, so destroying the menu
        // keeps the action for the next Build.
        menu->addAction(entry.action);
    }
    return menu;
}

void LogContextMenu::Show(const QPoint& pos) {
    const std::unique_ptr<QMenu> menu = Build(pos);
    menu->exec(area_.mapToGlobal(pos));
}

}  // namespace widgets
