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

    QColor fontColour() const;
    void setFontColour(const QColor& colour);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace widgets
