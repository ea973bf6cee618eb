#include "terminal/traffic_log.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <limits>

#include "hex/hex_codec.h"
#include "terminal/colours_qt.h"

namespace terminal {

namespace {

QColor ColourOf(RecordColour colour) {
    return QColorOf(colour == RecordColour::Red ? kRed : kBlue);
}

void Show(CounterLabel& label, std::uint64_t value) { label.SetCaption(QString::number(value)); }

// Advances measured token by token may come out a little above the shaped line's.
constexpr qreal kAdvanceSlack = 0.98;

}  // namespace

QString SendPrefix() { return QStringLiteral("发送： "); }
QString ReceivePrefix() { return QStringLiteral("接收： "); }
QString CheckFailedMark() { return QStringLiteral(" [校验错]"); }

QString RecordText(const QString& prefix, std::span<const std::uint8_t> bytes) {
    // Written in place: every byte of a record shown or logged to a file passes here.
    QString text(prefix.size() + 3 * static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = std::copy(prefix.cbegin(), prefix.cend(), text.data());
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        hex::ByteToHex(pair, byte);
        *out++ = u' ';
        *out++ = QLatin1Char(pair[0]);
        *out++ = QLatin1Char(pair[1]);
    }
    return text;
}

TrafficLog::TrafficLog(LogBox& memo) : memo_(memo), colour_(memo.windowTextColour()) {
    commitTimer_.setSingleShot(true);
    commitTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&commitTimer_, &QTimer::timeout, [this] { CommitPending(); });
    memo_.SetBeforeUse([this] { CommitPending(); });
}

TrafficLog::~TrafficLog() { memo_.SetBeforeUse(nullptr); }

void TrafficLog::WriteTrafficRecord(const QString& prefix, std::span<const std::uint8_t> bytes,
                                    RecordColour colour, bool scroll, const RecordExtras& extras) {
    AppendTrafficText(prefix, bytes, colour, extras);
    EndTrafficRecord(scroll);
}

void TrafficLog::AppendTrafficText(const QString& prefix, std::span<const std::uint8_t> bytes,
                                   RecordColour colour, const RecordExtras& extras) {
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point now = SteadyClock::now();
    const SteadyClock::time_point at = extras.at.value_or(now);
    // The wall clock of the moment, the same for the log and the log file.
    const WallClock::time_point when =
        WallClock::now() + std::chrono::duration_cast<WallClock::duration>(at - now);
    if (recordHook_) recordHook_(prefix, bytes, {when, extras.mark});
    if (colour != RecordColour::None) {
        colour_ = ColourOf(colour);
    }
    Pending record{prefix,
                   std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                   timeShown_ ? Lead(at, when) : QString(),
                   extras.mark,
                   colour_,
                   false,
                   false,
                   0};
    lastRecordAt_ = at;
    record.leastLines = LeastLines(record);
    Push(std::move(record));
}

QString TrafficLog::Lead(std::chrono::steady_clock::time_point at, WallClock::time_point when) {
    // "2026-12-22 09:10:11.123": the time of day follows the date.
    constexpr std::size_t kDateLength = 11;
    QString lead = QString::fromStdString(LogTimestamp(when).substr(kDateLength));
    if (lastRecordAt_) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at - *lastRecordAt_);
        lead += QStringLiteral(" +%1ms").arg(gap.count());
    }
    return lead + QLatin1Char(' ');
}

void TrafficLog::EndTrafficRecord(bool scroll) {
    if (pending_.empty() || pending_.back().ends) {
        // The record's text is in the box already; only its end is pending.
        Push({QString(), {}, QString(), QString(), colour_, true, scroll, 0});
    } else {
        pending_.back().ends = true;
        pending_.back().scroll = scroll;
    }
    if (scroll) {
        sinceLastScroll_ = 0;
        leastLinesAfterLastScroll_ = 0;
    }
    DropUnseen();
}

void TrafficLog::Push(Pending record) {
    if (sinceLastScroll_ >= 0) {
        ++sinceLastScroll_;
        leastLinesAfterLastScroll_ += record.leastLines;
    }
    pendingLeastLines_ += record.leastLines;
    pending_.push_back(std::move(record));
    ScheduleCommit();
}

void TrafficLog::DropUnseen() {
    // What counts is the box as the newest scrolling record leaves it (the view's place is
    // taken there); without one, as the newest ended record leaves it.
    const auto counted = [&] {
        if (sinceLastScroll_ >= 0) return pendingLeastLines_ - leastLinesAfterLastScroll_;
        return pendingLeastLines_ - (pending_.back().ends ? 0 : pending_.back().leastLines);
    };
    while (pending_.size() > 1 && sinceLastScroll_ != static_cast<int>(pending_.size()) - 1 &&
           counted() - pending_.front().leastLines >= kMaxShownLines) {
        pendingLeastLines_ -= pending_.front().leastLines;
        pending_.pop_front();
        pendingReplaceShown_ = true;
    }
}

void CommitPace::Committed(int lines, qint64 sinceLastMs, int visibleLines) {
    // Lines a commit at the flood's pace would bring, at the rate this one brought them. A
    // commit made early (a send, a use of the box) counts as made at the normal pace, so
    // that a few lines just after a commit do not look like a flood.
    const qint64 span = std::max<qint64>(sinceLastMs, kCommitEveryMs);
    flooding_ = static_cast<double>(lines) * kFloodCommitEveryMs >=
                static_cast<double>(visibleLines) * static_cast<double>(span);
}

qint64 CommitPace::DelayMs(qint64 sinceCommitMs) const {
    if (sinceCommitMs >= kQuietMs) return 0;
    return std::max<qint64>(0, (flooding_ ? kFloodCommitEveryMs : kCommitEveryMs) - sinceCommitMs);
}

void TrafficLog::ScheduleCommit() {
    if (commitTimer_.isActive() || committing_) return;
    const qint64 since = sinceCommit_.isValid() ? sinceCommit_.elapsed() : CommitPace::kQuietMs;
    commitTimer_.start(static_cast<int>(pace_.DelayMs(since)));
}

void TrafficLog::CommitPending() {
    if (committing_ || pending_.empty()) return;
    committing_ = true;
    commitTimer_.stop();
    if (sinceLastScroll_ >= 0) {
        const auto scrolled = pending_.end() - sinceLastScroll_;
        CommitSegment(pending_.begin(), scrolled, pendingReplaceShown_);
        memo_.ScrollToBottom();
        if (scrolled != pending_.end()) CommitSegment(scrolled, pending_.end(), false);
    } else {
        CommitSegment(pending_.begin(), pending_.end(), pendingReplaceShown_);
    }
    // Records the cap left out brought at least the lines it keeps.
    const int added =
        pendingReplaceShown_ ? std::max(pendingLeastLines_, kMaxShownLines) : pendingLeastLines_;
    pace_.Committed(
        added, sinceCommit_.isValid() ? sinceCommit_.elapsed() : std::numeric_limits<qint64>::max(),
        memo_.VisibleLineCount());
    ForgetPending();
    sinceCommit_.start();
    committing_ = false;
    if (commitHook_) commitHook_();
}

void TrafficLog::CommitSegment(PendingList::const_iterator first, PendingList::const_iterator last,
                               bool clearFirst) {
    // From the newest back, until the records kept surely fill the box.
    auto keptFrom = last;
    for (int lines = 0; keptFrom != first && lines < kMaxShownLines;) {
        --keptFrom;
        if (keptFrom->ends) lines += keptFrom->leastLines;
    }
    if (keptFrom != first) clearFirst = true;
    std::vector<LogLine> lines;
    lines.reserve(static_cast<std::size_t>(last - keptFrom));
    for (auto record = keptFrom; record != last; ++record) {
        QString text = RecordText(record->prefix, record->bytes);
        if (!record->lead.isEmpty()) text.prepend(record->lead);
        if (!record->mark.isEmpty()) text += record->mark;
        lines.push_back({std::move(text), record->colour, record->ends});
    }
    memo_.CommitLines(lines, clearFirst, kMaxShownLines);
}

void TrafficLog::Clear() {
    ForgetPending();
    commitTimer_.stop();
    memo_.clear();
}

void TrafficLog::ForgetPending() {
    pending_.clear();
    pendingLeastLines_ = 0;
    pendingReplaceShown_ = false;
    sinceLastScroll_ = -1;
    leastLinesAfterLastScroll_ = 0;
}

qreal TrafficLog::PairsAdvance(std::span<const std::uint8_t> bytes) const {
    // Its own sum, kept in a register: every received byte passes here.
    qreal sum = 0;
    for (const std::uint8_t byte : bytes) sum += pairAdvance_[byte];
    return sum;
}

int TrafficLog::LeastLines(const Pending& record) {
    const qreal width = memo_.WrapWidth();
    if (width <= 0) return 1;
    if (memo_.font() != measuredFont_) Measure();
    qreal total = 0;
    if (record.prefix == ReceivePrefix()) {
        total = receivePrefixAdvance_;
    } else if (record.prefix == SendPrefix()) {
        total = sendPrefixAdvance_;
    } else {
        total = QFontMetricsF(measuredFont_).horizontalAdvance(record.prefix);
    }
    total += PairsAdvance(record.bytes);
    for (const QString* extra : {&record.lead, &record.mark}) {
        if (!extra->isEmpty()) total += QFontMetricsF(measuredFont_).horizontalAdvance(*extra);
    }
    // A line holds at most the width and the spaces hanging at its end.
    const auto least =
        static_cast<int>(std::ceil(total * kAdvanceSlack / (width + 2 * spaceAdvance_)));
    return std::max(1, least);
}

void TrafficLog::Measure() {
    measuredFont_ = memo_.font();
    const QFontMetricsF metrics(measuredFont_);
    for (int byte = 0; byte < 256; ++byte) {
        pairAdvance_[static_cast<std::size_t>(byte)] = metrics.horizontalAdvance(
            RecordText(QString(), std::array{static_cast<std::uint8_t>(byte)}));
    }
    spaceAdvance_ = metrics.horizontalAdvance(QLatin1Char(' '));
    sendPrefixAdvance_ = metrics.horizontalAdvance(SendPrefix());
    receivePrefixAdvance_ = metrics.horizontalAdvance(ReceivePrefix());
}

TrafficCounters::TrafficCounters(CounterLabel& recStrs, CounterLabel& recBytes,
                                 CounterLabel& sendStrs, CounterLabel& sendBytes)
    : recStrs_(recStrs), recBytes_(recBytes), sendStrs_(sendStrs), sendBytes_(sendBytes) {}

void TrafficCounters::CountSent(std::size_t n) {
    txBytes_ += n;
    Show(sendBytes_, txBytes_);
    ++txSends_;
    Show(sendStrs_, txSends_);
}

void TrafficCounters::CountReceived(std::size_t n) {
    rxBytes_ += n;
    ++rxFrames_;
    receivedUnshown_ = true;
}

void TrafficCounters::CountCheckFailed() {
    ++checkFailures_;
    receivedUnshown_ = true;
}

void TrafficCounters::ShowCounts() {
    if (receivedUnshown_) {
        Show(recBytes_, rxBytes_);
        Show(recStrs_, rxFrames_);
        ShowFailures();
    }
    receivedUnshown_ = false;
}

void TrafficCounters::ShowFailures() {
    // Without a failure the labels keep the tooltip they had (none), as without a check.
    if (checkFailures_ == 0 && !failuresShown_) return;
    const QString tip = QStringLiteral("校验失败的帧：%1").arg(checkFailures_);
    recStrs_.SetToolTip(tip);
    recBytes_.SetToolTip(tip);
    failuresShown_ = true;
}

void TrafficCounters::ResetCounters() {
    // The labels show what the counts before the reset left them showing.
    ShowCounts();
    rxBytes_ = 0;
    rxFrames_ = 0;
    txBytes_ = 0;
    txSends_ = 0;
    checkFailures_ = 0;
}

void TrafficCounters::Clear() {
    receivedUnshown_ = false;
    txBytes_ = 0;
    Show(sendBytes_, txBytes_);
    txSends_ = 0;
    Show(sendStrs_, txSends_);
    rxBytes_ = 0;
    Show(recBytes_, rxBytes_);
    rxFrames_ = 0;
    Show(recStrs_, rxFrames_);
    checkFailures_ = 0;
    ShowFailures();
}

}  // namespace terminal
