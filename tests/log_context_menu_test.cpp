/*
 * Checks the context menu that joins Qt's standard entries with the program's own, on a log and on
 * an edit box. Entries are added once, and Build then makes a menu from them each time one is to
 * be shown. Most tests call Build or trigger an action directly, while the last sends a real
 * context menu event and looks at the popup.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <stdexcept>

#include "tests/support/error_boxes.h"
#include "tests/support/qt_printers.h"
#include "widgets/log_context_menu.h"
#include "widgets/log_view.h"

namespace {

// An action without a name gives an empty string, so the list keeps one item per action and
// positions still match.
QStringList ObjectNames(const QList<QAction*>& actions) {
    QStringList names;
    for (const QAction* action : actions) names << action->objectName();
    return names;
}

TEST(LogContextMenu, KeepsQtsEntriesAndAddsOursBelowASeparator) {
    widgets::LogView log;
    log.setPlainText(QStringLiteral("发送：  01 02"));
    widgets::LogContextMenu menu(log);
    // A second standard menu, made from the same box in the same state, is the reference. Nothing
    // here then depends on how many entries the Qt in use provides.
    const std::unique_ptr<QMenu> standard(log.createStandardContextMenu());
    QAction* save = menu.AddEntry(QStringLiteral("保存日志…"), [] {});
    QAction* line = menu.AddCheckEntry(QStringLiteral("DTR"), [](bool) {});

    const std::unique_ptr<QMenu> shown = menu.Build({0, 0});
    const QList<QAction*> actions = shown->actions();
    const qsizetype ownCount = 2;
    ASSERT_EQ(actions.size(), standard->actions().size() + 1 + ownCount);
    EXPECT_EQ(ObjectNames(actions.mid(0, standard->actions().size())),
              ObjectNames(standard->actions()));
    EXPECT_TRUE(ObjectNames(actions).contains(QStringLiteral("edit-copy")));
    EXPECT_TRUE(ObjectNames(actions).contains(QStringLiteral("select-all")));
    EXPECT_TRUE(actions[standard->actions().size()]->isSeparator());
    // These are pointers, so the built menu has to hold the very actions that the Add calls
    // returned, in the order they were added.
    EXPECT_EQ(actions.mid(actions.size() - ownCount), (QList<QAction*>{save, line}));
    EXPECT_TRUE(line->isCheckable());
}

TEST(LogContextMenu, AnEditBoxKeepsQtsEntriesAndGetsOursBelowThem) {
    QLineEdit edit;
    edit.setText(QStringLiteral("01 02"));
    widgets::LogContextMenu menu(edit);
    const std::unique_ptr<QMenu> standard(edit.createStandardContextMenu());
    QAction* slot = menu.AddEntry(QStringLiteral("校验与应答条件…"), [] {});
    const std::unique_ptr<QMenu> shown = menu.Build({0, 0});
    const QList<QAction*> actions = shown->actions();
    ASSERT_EQ(actions.size(), standard->actions().size() + 2);
    for (qsizetype i = 0; i < standard->actions().size(); ++i) {
        EXPECT_EQ(actions[i]->text(), standard->actions()[i]->text());
    }
    EXPECT_TRUE(actions[standard->actions().size()]->isSeparator());
    EXPECT_EQ(actions.back(), slot);
    // With this policy Qt emits customContextMenuRequested and does not open its own menu, which
    // would lack the added entry.
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST(LogContextMenu, RefreshesEachEntryEveryTimeItShows) {
    widgets::LogView log;
    widgets::LogContextMenu menu(log);
    bool portOpen = false;
    QAction* entry = menu.AddCheckEntry(
        QStringLiteral("RTS"), [](bool) {},
        [&](QAction& action) {
            action.setEnabled(portOpen);
            action.setChecked(portOpen);
        });
    // The returned menu is dropped at once, yet entry is used afterwards: a built menu must not
    // own the added actions. The refresh has to run within Build, as nothing is shown here.
    menu.Build({0, 0});
    EXPECT_FALSE(entry->isEnabled());
    portOpen = true;
    menu.Build({0, 0});
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_TRUE(entry->isChecked());
}

TEST(LogContextMenu, AChoiceRunsAsAHandlerAndWhatItRaisesIsShown) {
    widgets::LogView log;
    widgets::LogContextMenu menu(log);
    std::vector<bool> chosen;
    QAction* check =
        menu.AddCheckEntry(QStringLiteral("DTR"), [&](bool checked) { chosen.push_back(checked); });
    QAction* failing = menu.AddEntry(QStringLiteral("发送中断"),
                                     [] { throw std::runtime_error("the line is gone"); });
    // Triggering a checkable action flips it first and then reports the new state, so two triggers
    // give true and then false.
    check->trigger();
    check->trigger();
    EXPECT_EQ(chosen, (std::vector<bool>{true, false}));

    // The collector has to exist before the trigger, since it takes the text of the box. The
    // exception must not leave trigger(), and its text arrives with a full stop added.
    test_support::ErrorBoxes boxes;
    failing->trigger();
    EXPECT_EQ(boxes.texts, (std::vector<QString>{QStringLiteral("the line is gone.")}));
}

}  // namespace

namespace {

TEST(LogContextMenu, ARightClickOnTheLogShowsTheMenuWithOurEntries) {
    widgets::LogView log;
    log.resize(200, 200);
    log.show();
    widgets::LogContextMenu menu(log);
    menu.AddEntry(QStringLiteral("保存日志…"), [] {});
    QStringList shown;
    // The menu runs its own loop; look for it from there and close it.
    QTimer look;
    // Closing the popup ends the menu's loop and lets sendEvent return. A tick that finds no popup
    // yet does nothing, and the next one looks again.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* action : popup->actions()) shown << action->text();
            popup->close();
        }
    });
    look.start(5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10),
                            log.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(log.viewport(), &click);
    EXPECT_TRUE(shown.contains(QStringLiteral("保存日志…"))) << shown.join(u'|').toStdString();
    EXPECT_GT(shown.size(), 1) << "Qt's own entries come first";
}

}  // namespace
