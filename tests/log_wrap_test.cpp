#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cstdint>
#include <vector>

#include "terminal/traffic_log.h"
#include "widgets/log_view.h"
#include "widgets/log_wrap.h"

namespace {

std::vector<std::uint8_t> Spread(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
}

// Paragraphs of every kind the log holds: records with and without time and mark, typed text,
// text that only the text layout can lay out.
QStringList Paragraphs() {
    const QString lead = QStringLiteral("09:10:11.123 +23ms ");
    QStringList texts;
    for (const std::size_t n : {0, 1, 2, 15, 16, 17, 85, 252, 255}) {
        const QString record = terminal::RecordText(terminal::ReceivePrefix(), Spread(n));
        texts << record << terminal::RecordText(terminal::SendPrefix(), Spread(n)) << lead + record
              << record + terminal::CheckFailedMark()
              << lead + record + terminal::CheckFailedMark();
    }
    texts << QStringLiteral("typed by hand, with words of several lengths 你好世界 and more")
          << QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF")
          << QStringLiteral("a\tb\tc tab stops and more words to wrap at a narrow width")
          << QStringLiteral("   leading spaces, then     several    inside")
          << QStringLiteral("éàü combining e\u0301 and Ελληνικά words wrap too, somewhere")
          << QStringLiteral("( 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13")
          << QStringLiteral("接收：  0G 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11")
          << QStringLiteral("发送：接收：  01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11");
    return texts;
}

// The box itself says where it breaks each paragraph; the table of advances must agree at
// every width, to the character.
TEST(LogWrap, BreaksWhereTheBoxBreaks) {
    widgets::LogView memo;
    memo.show();
    const QStringList texts = Paragraphs();
    memo.setPlainText(texts.join(QLatin1Char('\n')));
    widgets::LogWrap wrap(memo.font());
    for (int width = 90; width <= 420; ++width) {
        memo.resize(width, 519);
        int row = 0;
        for (QTextBlock block = memo.document()->begin(); block.isValid();
             block = block.next(), ++row) {
            // Lay the block out at the box's width.
            memo.document()->documentLayout()->blockBoundingRect(block);
            const QTextLayout& laidOut = *block.layout();
            std::vector<int> expected;
            for (int i = 1; i < laidOut.lineCount(); ++i) {
                expected.push_back(laidOut.lineAt(i).textStart());
            }
            ASSERT_EQ(wrap.LineStarts(block.text(), laidOut.lineAt(0).width()), expected)
                << "width " << width << ", paragraph " << row << ": " << block.text().toStdString();
        }
    }
}

}  // namespace
