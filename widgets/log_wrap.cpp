#include "widgets/log_wrap.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace widgets {

namespace {

LogWrap::Width ToWidth(qreal pixels) { return std::llround(pixels * 64); }

bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F');
}

// Characters whose advance does not depend on their neighbours and that break as the Unicode
// line-breaking rules say: printable ASCII, the CJK ideographs, their punctuation and the
// full-width forms. Tabs, other spaces, marks and every other script go to the text layout.
bool IsSimple(char16_t c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0x3001 && c <= 0x303F) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF5E);
}

}  // namespace

QFont LogFont() {
    QFont font;
    // Tahoma is rarely installed here; the CJK face keeps the Chinese prefixes readable.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

LogWrap::LogWrap(const QFont& font) : font_(font) {
    for (char16_t c = 0x20; c < 0x7F; ++c) ascii_[c] = Measure(c);
    space_ = ascii_[u' '].advance;
}

LogWrap::Metrics LogWrap::Measure(char16_t c) {
    QTextLayout layout(QString(QChar(c)), font_);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const Width advance = ToWidth(line.horizontalAdvance());
    // The layout counts a glyph that reaches past its advance in the width it fits.
    return {advance,
            c == u' ' ? 0 : std::max<Width>(0, ToWidth(line.naturalTextWidth()) - advance)};
}

const LogWrap::Metrics& LogWrap::MetricsOf(char16_t c) {
    if (c < 0x7F && c >= 0x20) return ascii_[c];
    auto found = metrics_.find(c);
    if (found == metrics_.end()) found = metrics_.insert(c, Measure(c));
    return *found;
}

LogWrap::Width LogWrap::AdvanceOf(QStringView text) {
    Width total = 0;
    for (const QChar c : text) {
        if (!IsSimple(c.unicode())) return -1;
        total += MetricsOf(c.unicode()).advance;
    }
    return total;
}

bool LogWrap::HexRunAt(const QString& text, int from, int& to) const {
    // " XX" pairs, each standing alone between spaces.
    int at = from;
    const int size = static_cast<int>(text.size());
    while (at + 2 < size && text[at] == u' ' && IsHexDigit(text[at + 1]) &&
           IsHexDigit(text[at + 2]) && (at + 3 == size || text[at + 3] == u' ')) {
        at += 3;
    }
    to = at;
    return at > from;
}

void LogWrap::AddWordsOf(const QString& text, int from, int to, std::vector<Word>& words) {
    // A word ends where the line-breaking rules allow a break, and after every run of spaces
    // (the layout breaks there whatever the rules say, e.g. between numbers).
    std::vector<int> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text.constData() + from, to - from);
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        ends.push_back(static_cast<int>(next));
    }
    for (int at = from + 1; at < to; ++at) {
        if (text[at - 1] == u' ' && text[at] != u' ') ends.push_back(at - from);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    int start = 0;
    for (const int end : ends) {
        int spaces = 0;
        while (end - spaces > start && text[from + end - spaces - 1] == u' ') ++spaces;
        const QStringView word = QStringView(text).mid(from + start, end - start - spaces);
        words.push_back({from + start, AdvanceOf(word), spaces * space_,
                         word.isEmpty() ? 0 : MetricsOf(word.back().unicode()).overhang});
        start = end;
    }
}

bool LogWrap::Words(const QString& text, std::vector<Word>& words) {
    words.clear();
    if (text.isEmpty()) return true;
    if (text.front() == u' ') return false;
    for (const QChar c : text) {
        if (!IsSimple(c.unicode())) return false;
    }
    // A record: a head that ends in the prefix's colon and its space, the pairs, then maybe a
    // mark after a space. Elsewhere the line-breaking rules decide.
    const int colon = static_cast<int>(text.indexOf(u'：'));
    int pairsEnd = 0;
    if (colon < 0 || colon + 1 >= text.size() || text[colon + 1] != u' ' ||
        !HexRunAt(text, colon + 2, pairsEnd)) {
        AddWordsOf(text, 0, static_cast<int>(text.size()), words);
        return true;
    }
    // The head's last word ends in the colon's space and the first pair's.
    AddWordsOf(text, 0, colon + 2, words);
    words.back().space += space_;
    const int size = static_cast<int>(text.size());
    for (int at = colon + 2; at < pairsEnd; at += 3) {
        const Metrics& second = ascii_[text[at + 2].unicode()];
        words.push_back({at + 1, ascii_[text[at + 1].unicode()].advance + second.advance,
                         at + 3 < pairsEnd ? space_ : 0, second.overhang});
    }
    int tail = pairsEnd;
    while (tail < size && text[tail] == u' ') ++tail;
    words.back().space = (tail - pairsEnd) * space_;
    if (tail < size) AddWordsOf(text, tail, size, words);
    return true;
}

std::vector<int> LogWrap::LineStarts(const QString& text, qreal lineWidth) {
    std::vector<Word> words;
    if (!Words(text, words)) return LaidOutStarts(text, font_, lineWidth);
    const Width width = ToWidth(lineWidth);
    std::vector<int> starts;
    Width used = 0;
    Width hanging = 0;
    bool lineHasText = false;
    for (const Word& word : words) {
        // A word wider than the line is cut where the layout cuts it.
        if (word.width + word.overhang > width) return LaidOutStarts(text, font_, lineWidth);
        if (lineHasText && used + hanging + word.width + word.overhang > width) {
            starts.push_back(word.start);
            used = word.width;
        } else {
            used += hanging + word.width;
        }
        hanging = word.space;
        lineHasText = true;
    }
    return starts;
}

std::vector<int> LogWrap::LaidOutStarts(const QString& text, const QFont& font, qreal lineWidth) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        if (line.textStart() > 0) starts.push_back(line.textStart());
    }
    layout.endLayout();
    return starts;
}

}  // namespace widgets
