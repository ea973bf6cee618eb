#pragma once

#include <QColor>
#include <QLabel>

namespace widgets {

// A label that sizes itself to its caption, with a font colour the program sets. A click
// (press and release inside it) raises clicked().
class Label : public QLabel {
    Q_OBJECT
  public:
    explicit Label(const QString& caption, QWidget* parent = nullptr);

    QString caption() const { return text(); }
    void setCaption(const QString& caption);

    // What a screen reader calls the label, followed by its caption ("接收次数 12"), for a
    // label that shows a bare value.
    void setAccessibleSubject(const QString& subject);

    QColor fontColour() const;
    void setFontColour(const QColor& colour);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void NameForScreenReaders();

    QString accessibleSubject_;
};

}  // namespace widgets
