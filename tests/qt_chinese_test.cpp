// Qt's own texts in the window's language; a program of its own, since the translation stays
// installed for the rest of the run.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "tests/support/qt_printers.h"
#include "widgets/qt_chinese.h"

namespace {

TEST(QtChinese, TheEditMenuAndTheMessageBoxButtonsSpeakChinese) {
    QLineEdit edit;
    const std::unique_ptr<QMenu> english(edit.createStandardContextMenu());
    ASSERT_EQ(english->actions().first()->text(), QStringLiteral("&Undo\tCtrl+Z"));

    ASSERT_TRUE(widgets::LoadQtChineseTexts());
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    EXPECT_TRUE(menu->actions().first()->text().startsWith(QStringLiteral("撤消(&U)")))
        << menu->actions().first()->text().toStdString();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("comdebug"), QStringLiteral("x"),
                    QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

}  // namespace
