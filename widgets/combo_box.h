#pragma once

#include <QComboBox>
#include <QStringList>

namespace widgets {

// A drop-down box with an editable text and an unsorted list, whose item index follows the
// terminal's rules rather than QComboBox's:
// - setting the index from code raises no change event; the same index changes nothing;
//   an index inside the list selects that item and shows its text; any other index, -1
//   included, selects nothing and empties the text;
// - clearing the list keeps the text shown and selects nothing;
// - the user's choice of an item (mouse or keys in the open list, arrow keys on the box) sets
//   index and text and raises changed(); typing into the text selects nothing and raises
//   changed(), and a typed text stays unselected whatever item it equals, also when focus
//   leaves the box, Return is pressed or the list opens and closes.
class ComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit ComboBox(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    int itemIndex() const { return itemIndex_; }
    void setItemIndex(int index);

    void setItems(const QStringList& items);
    void clearItems();
    void appendItem(const QString& item, const QString& toolTip = {});

    void showPopup() override;

  signals:
    void changed();
    // Raised before the list opens, so that its items can be brought up to date.
    void listAboutToOpen();

  private:
    void onActivated(int index);
    void onTextEdited();

    int itemIndex_ = -1;
};

}  // namespace widgets
