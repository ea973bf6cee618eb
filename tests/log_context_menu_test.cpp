#include <gtest/gtest.h>

#include <QMenu>
#include <stdexcept>

#include "tests/support/error_boxes.h"
#include "tests/support/qt_printers.h"
#include "widgets/log_context_menu.h"
#include "widgets/log_view.h"

namespace {

QStringList ObjectNames(const QList<QAction*>& actions) {
    QStringList names;
    for (const QAction* action : actions) names << action->objectName();
    return names;
}

TEST(LogContextMenu, KeepsQtsEntriesAndAddsOursBelowASeparator) {
    widgets::LogView log;
    log.setPlainText(QStringLiteral("发送：  01 02"));
    widgets::LogContextMenu menu(log);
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
    EXPECT_EQ(actions.mid(actions.size() - ownCount), (QList<QAction*>{save, line}));
    EXPECT_TRUE(line->isCheckable());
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
    check->trigger();
    check->trigger();
    EXPECT_EQ(chosen, (std::vector<bool>{true, false}));

    test_support::ErrorBoxes boxes;
    failing->trigger();
    EXPECT_EQ(boxes.texts, (std::vector<QString>{QStringLiteral("the line is gone.")}));
}

}  // namespace
