#include "app/accessible_names.h"

#include "app/Tz483_uart.h"
#include "app/window_layout.h"

void NameControlsForScreenReaders(TForm1& form) {
    form.Memo->setAccessibleName(QStringLiteral("收发记录"));
    form.ComboBox1->setAccessibleName(QStringLiteral("串口"));
    form.ComboBox2->setAccessibleName(QStringLiteral("波特率"));
    form.ComboBox3->setAccessibleName(QStringLiteral("数据位"));
    form.ComboBox4->setAccessibleName(QStringLiteral("停止位"));
    form.ComboBox5->setAccessibleName(QStringLiteral("校验位"));
    // On Linux a combo box is spoken by its text and the label related to it as its buddy
    // (no mnemonic in the captions, so nothing else changes).
    form.Label1->setBuddy(form.ComboBox1);
    form.Label2->setBuddy(form.ComboBox2);
    form.Label3->setBuddy(form.ComboBox3);
    form.Label4->setBuddy(form.ComboBox4);
    form.Label5->setBuddy(form.ComboBox5);
    form.Label12->setBuddy(form.ComboBox_send1);
    form.Label13->setBuddy(form.ComboBox_send2);
    form.Label14->setBuddy(form.ComboBox_send3);
    form.Label15->setBuddy(form.ComboBox_send4);
    for (int n = 1; const app::SlotRow& slot : app::SlotRows()) {
        const QString group = QStringLiteral("发送数据%1 ").arg(n++);
        (form.*slot.text)->setAccessibleName(group + QStringLiteral("数据"));
        (form.*slot.send)->setAccessibleName(group + QStringLiteral("发送"));
        (form.*slot.mode)->setAccessibleName(group + QStringLiteral("方式"));
        (form.*slot.interval)->setAccessibleName(group + QStringLiteral("间隔（毫秒）"));
    }
    // Lies outside its group's visible area; a reader that reaches it should say so.
    form.Edit4->setAccessibleName(QStringLiteral("发送数据4 隐藏的输入框"));
    form.Label_rec_strs->setAccessibleSubject(QStringLiteral("接收次数"));
    form.Label_rec_bytes->setAccessibleSubject(QStringLiteral("接收字节"));
    form.Label_send_strs->setAccessibleSubject(QStringLiteral("发送次数"));
    form.Label_send_bytes->setAccessibleSubject(QStringLiteral("发送字节"));
}
