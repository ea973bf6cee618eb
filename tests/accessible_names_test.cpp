/*
 * Shows the terminal form under a fixture and asks Qt's accessibility layer what a screen reader
 * would speak for it. One test walks the form's child widgets and holds each control that can take
 * the focus to a name that is neither empty nor shared. The other presses a send button twice and
 * checks that the counters speak a caption along with their number.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <set>

#include "tests/support/terminal_fixture.h"

namespace {

// Qt gives null for a widget it has no accessible interface for. That becomes an empty name, so
// the comparison fails instead of the test crashing.
QString SpokenName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

class AccessibleNames : public test_support::TerminalFixture {};

TEST_F(AccessibleNames, EveryControlAScreenReaderReachesHasANameOfItsOwn) {
    std::set<QString> names;
    for (QWidget* control : form.findChildren<QWidget*>()) {
        // A combo box speaks for its edit field and list, the log for its viewport.
        const bool part = qobject_cast<QComboBox*>(control->parentWidget()) ||
                          control->window() != &form || control == form.Memo->viewport();
        if (control->focusPolicy() == Qt::NoFocus || part) continue;
        // A combo box's spoken name is its text on Linux; its own name serves elsewhere.
        const QString name =
            qobject_cast<QComboBox*>(control) ? control->accessibleName() : SpokenName(control);
        EXPECT_FALSE(name.isEmpty()) << control->metaObject()->className();
        // insert() gives second == false for a name already in the set, so the later of two
        // controls with one name is reported.
        EXPECT_TRUE(names.insert(name).second) << "shared: " << name.toStdString();
    }
    EXPECT_EQ(SpokenName(form.Memo), QStringLiteral("收发记录"));
    EXPECT_EQ(SpokenName(form.Button_send3), QStringLiteral("发送数据3 发送"));
    EXPECT_EQ(SpokenName(form.Edit_send2), QStringLiteral("发送数据2 间隔（毫秒）"));
    EXPECT_EQ(form.Label14->buddy(), form.ComboBox_send3);
}

TEST_F(AccessibleNames, TheVisibleTextsStayAndTheCountersSayWhatTheyCount) {
    for (QPushButton* send :
         {form.Button_send1, form.Button_send2, form.Button_send3, form.Button_send4}) {
        EXPECT_EQ(send->text(), QStringLiteral("发送"));
    }
    EXPECT_EQ(form.Label_send_strs->text(), QStringLiteral("0"));
    EXPECT_EQ(SpokenName(form.Label_send_strs), QStringLiteral("发送次数 0"));
    form.Edit_send1buff->setText(QStringLiteral("01 02"));
    form.Button_send1Click();
    form.Button_send1Click();
    EXPECT_EQ(form.Label_send_strs->text(), QStringLiteral("2"));
    EXPECT_EQ(SpokenName(form.Label_send_strs), QStringLiteral("发送次数 2"));
    // Two sends of the two bytes 01 02 make 4; sent as five characters they would make 10.
    EXPECT_EQ(SpokenName(form.Label_send_bytes), QStringLiteral("发送字节 4"));
    EXPECT_EQ(SpokenName(form.Label_rec_strs), QStringLiteral("接收次数 0"));
    EXPECT_EQ(SpokenName(form.Label_rec_bytes), QStringLiteral("接收字节 0"));
}

}  // namespace
