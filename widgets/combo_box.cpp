#include "widgets/combo_box.h"

#include <QLineEdit>
#include <QSignalBlocker>

namespace widgets {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setMaxVisibleItems(16);
    // QComboBox selects an item whose text equals the typed one when editing finishes (focus
    // leaving, the list opening) or Return is pressed. Here only a choice from the list or an
    // arrow key selects, so those two reactions are cut off.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    connect(this, &QComboBox::activated, this, &ComboBox::onActivated);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ComboBox::onTextEdited);
}

QString ComboBox::text() const { return lineEdit()->text(); }

void ComboBox::setText(const QString& text) {
    const QSignalBlocker blocker(this);
    lineEdit()->setText(text);
}

void ComboBox::setItemIndex(int index) {
    if (index == itemIndex_) return;
    const QSignalBlocker blocker(this);
    if (index >= 0 && index < count()) {
        itemIndex_ = index;
        setCurrentIndex(index);
        lineEdit()->setText(itemText(index));
    } else {
        itemIndex_ = -1;
        setCurrentIndex(-1);
        lineEdit()->clear();
    }
}

void ComboBox::setItems(const QStringList& items) {
    clearItems();
    for (const QString& item : items) appendItem(item);
}

void ComboBox::clearItems() {
    const QSignalBlocker blocker(this);
    const QString shown = text();
    clear();
    itemIndex_ = -1;
    lineEdit()->setText(shown);
}

void ComboBox::appendItem(const QString& item, const QString& toolTip) {
    const QSignalBlocker blocker(this);
    const QString shown = text();
    addItem(item);
    if (!toolTip.isEmpty()) setItemData(count() - 1, toolTip, Qt::ToolTipRole);
    // QComboBox selects the first item added to an empty list; ours selects nothing.
    if (itemIndex_ == -1) setCurrentIndex(-1);
    lineEdit()->setText(shown);
}

void ComboBox::showPopup() {
    emit listAboutToOpen();
    QComboBox::showPopup();
}

void ComboBox::onActivated(int index) {
    itemIndex_ = index;
    setText(itemText(index));
    emit changed();
}

void ComboBox::onTextEdited() {
    itemIndex_ = -1;
    emit changed();
}

}  // namespace widgets
