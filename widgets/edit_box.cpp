/*
 * Keeps the text within a number of GBK bytes on two paths: a validator refuses typing beyond the
 * limit, and setText cuts what code sets, because QLineEdit does not validate that.
 */
#include "widgets/edit_box.h"

#include <QValidator>

#include "hex/gbk.h"

namespace widgets {
namespace {

class GbkByteLimit : public QValidator {
  public:
    GbkByteLimit(std::size_t bytes, QObject* parent) : QValidator(parent), bytes_(bytes) {}

    State validate(QString& input, int&) const override {
        // Invalid, unlike Intermediate, makes QLineEdit refuse the edit.
        return hex::GbkLength(input.toStdString()) <= bytes_ ? Acceptable : Invalid;
    }

  private:
    std::size_t bytes_;
};

QString CutToGbkBytes(const QString& text, std::size_t bytes) {
    const std::string gbk = hex::Utf8ToGbk(text.toStdString());
    if (gbk.size() <= bytes) return text;
    return QString::fromStdString(hex::GbkToUtf8(hex::CutGbk(gbk, bytes)));
}

}  // namespace

EditBox::EditBox(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, &EditBox::changed);
}

void EditBox::setText(const QString& text) {
    // A limit of 0 means none.
    QLineEdit::setText(gbkByteLimit_ ? CutToGbkBytes(text, gbkByteLimit_) : text);
}

void EditBox::setGbkByteLimit(std::size_t bytes) {
    gbkByteLimit_ = bytes;
    setValidator(new GbkByteLimit(bytes, this));
    // The text already there may pass the new limit, so it is set again to be cut.
    setText(text());
}

}  // namespace widgets
