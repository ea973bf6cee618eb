#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QRawFont>
#include <QSize>
#include <array>
#include <optional>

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

    // For a label whose caption changes often: it paints its parent's look beneath it from a
    // copy taken once, so that a new caption repaints the label alone and not the parent; a
    // caption of digits is painted from their glyphs, looked up once, as the label paints it.
    void setPaintsParentBeneath();

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void NameForScreenReaders();
    // Whether the caption can change without a new size: a count that keeps its number of
    // digits, in a font that sets every digit pair at one width, and no one resized the label.
    bool KeepsItsSize(const QString& caption);
    // Paints a caption of digits from the digits' glyphs; false when the label must lay it
    // out itself.
    bool PaintDigits(QPainter& painter);

    // The ten digits' glyphs in one face, each as wide as the others, and the line they stand
    // on, as the label's font lays them out.
    struct DigitGlyphs {
        QRawFont face;
        std::array<quint32, 10> glyphs;
        qreal advance;
        qreal ascent;
        qreal descent;
    };
    static std::optional<DigitGlyphs> DigitGlyphsOf(const QFont& font);

    QString accessibleSubject_;
    bool paintsParentBeneath_ = false;
    // The parent as it looks under the label; null until painted or after it may have changed.
    QPixmap parentBeneath_;
    // The size the caption last gave the label, and whether the font spaces digits evenly
    // (unknown until asked); both are forgotten when the font or the style changes.
    QSize sizedTo_;
    std::optional<bool> evenDigits_;
    // Looked up at the first caption of digits painted; forgotten with the font or the style.
    std::optional<std::optional<DigitGlyphs>> digitGlyphs_;
};

}  // namespace widgets
