#pragma once

#include <QLineEdit>
#include <cstddef>

namespace widgets {

// A one-line edit box whose changed() is raised whenever its text changes, by typing or from
// code; setting the text it already has raises nothing.
//
// With a byte limit the text never takes more than that many bytes in GBK: typing beyond it
// is refused, and a longer text set from code is cut at a character boundary.
class EditBox : public QLineEdit {
    Q_OBJECT
  public:
    explicit EditBox(QWidget* parent = nullptr);

    QString text() const { return QLineEdit::text(); }
    void setText(const QString& text);

    void setGbkByteLimit(std::size_t bytes);

  signals:
    void changed();

  private:
    std::size_t gbkByteLimit_ = 0;
};

}  // namespace widgets
