#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "terminal/colours.h"
#include "terminal/traffic_log_file.h"

namespace terminal {

// A record's text in the colour it was written in; `ends` when its line ends after it.
struct LogLine {
    QString text;
    QColor colour;
    bool ends = true;
};

// The log box as the traffic log writes to it: rich text wrapped at its width, which the
// user may type into as well.
class LogBox {
  public:
    // The colour text has when nothing else is chosen.
    virtual QColor windowTextColour() const = 0;
    virtual const QFont& font() const = 0;
    // The width lines wrap at, at least; 0 while lines do not wrap (the box was never shown).
    virtual qreal WrapWidth() const = 0;
    // Whole lines the box has room for at once, at least one.
    virtual int VisibleLineCount() const = 0;

    // Appends the lines at the very end in one edit (after removing everything first when
    // clearFirst), then keeps the last maxShownLines shown lines, counted from the end, of
    // what ends in a line break.
    virtual void CommitLines(std::span<const LogLine> lines, bool clearFirst,
                             int maxShownLines) = 0;
    virtual void ScrollToBottom() = 0;
    virtual void clear() = 0;
    // Called before anything reads or changes the box, so that what is written late is
    // committed there.
    virtual void SetBeforeUse(std::function<void()> beforeUse) = 0;

  protected:
    ~LogBox() = default;
};

// A label that shows a counter.
class CounterLabel {
  public:
    virtual void SetCaption(const QString& caption) = 0;
    virtual void SetToolTip(const QString& tip) = 0;

  protected:
    ~CounterLabel() = default;
};

QString SendPrefix();
QString ReceivePrefix();
// After the bytes of a received frame that failed its check.
QString CheckFailedMark();

// The prefix, then a space and two upper-case hex digits for each byte.
QString RecordText(const QString& prefix, std::span<const std::uint8_t> bytes);

// What a record carries besides its prefix and bytes.
struct RecordExtras {
    // When it happened (a received frame: when its first byte was read); now when not given.
    std::optional<std::chrono::steady_clock::time_point> at;
    // Shown after the bytes, e.g. the mark of a frame that failed its check.
    QString mark;
};

// A record as the record hook sees it.
struct RecordStamp {
    WallClock::time_point when;
    QString mark;
};

// When the log's next commit is due. A record after a quiet spell is shown at once; after
// that commits come at most every kCommitEveryMs, as long as each leaves some of the lines
// the box shows in place. While records come so fast that even a commit every
// kFloodCommitEveryMs pushes every shown line out, commits come at that slower pace: each of
// them repaints the whole box, and a box replaced 22 times a second cannot be read anyway.
class CommitPace {
  public:
    static constexpr int kQuietMs = 50;
    static constexpr int kCommitEveryMs = 45;
    // Measured on the window from 10 to 300 kB/s: the CPU a second falls by about a quarter
    // from 45 to 100 ms and by a further sixth from 100 to 200 ms. Five pages a second still
    // look like a stream running; slower ones stutter.
    static constexpr int kFloodCommitEveryMs = 200;

    // A commit added `lines` shown lines to a box with room for `visibleLines`, `sinceLastMs`
    // after the commit before it.
    void Committed(int lines, qint64 sinceLastMs, int visibleLines);
    // How long a record waits that comes `sinceCommitMs` after the last commit, when none is
    // due yet.
    qint64 DelayMs(qint64 sinceCommitMs) const;
    bool flooding() const { return flooding_; }

  private:
    bool flooding_ = false;
};

// The traffic log in the log box: one line per send or received frame, at most 100 shown lines
// and an empty last line. The current text colour lives here and is never reset.
//
// Records are kept as they are written and reach the box in one edit at display rate, at the
// CommitPace that the lines they bring call for. Any use of the box commits first, so what it
// shows is always what writing record by record would have left. Records that the line cap
// would delete before they could be seen are never laid out.
class TrafficLog {
  public:
    static constexpr int kMaxShownLines = 100;

    explicit TrafficLog(LogBox& memo);
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Sees every record as it is written, also those that the line cap removes at once.
    using RecordHook = std::function<void(
        const QString& prefix, std::span<const std::uint8_t> bytes, const RecordStamp& stamp)>;
    void SetRecordHook(RecordHook hook) { recordHook_ = std::move(hook); }

    // Each record's line starts with its local time and the time since the record before,
    // "09:10:11.123 +23ms " (no gap on the first), from the next record on.
    void SetTimeShown(bool shown) { timeShown_ = shown; }

    void WriteTrafficRecord(const QString& prefix, std::span<const std::uint8_t> bytes,
                            RecordColour colour, bool scroll, const RecordExtras& extras = {});
    // The record's text only; EndTrafficRecord caps the log and ends the line.
    void AppendTrafficText(const QString& prefix, std::span<const std::uint8_t> bytes,
                           RecordColour colour, const RecordExtras& extras = {});
    void EndTrafficRecord(bool scroll);

    // Empties the log completely, pending records included; the current colour stays.
    void Clear();

    // Writes the pending records to the box now.
    void CommitPending();
    bool HasPending() const { return !pending_.empty(); }
    // Whether commits come at the slower pace of a flood.
    bool flooding() const { return pace_.flooding(); }

    // Runs after each commit (the counter labels are refreshed there).
    void SetCommitHook(std::function<void()> hook) { commitHook_ = std::move(hook); }

    QColor currentColour() const { return colour_; }

  private:
    struct Pending {
        QString prefix;
        std::vector<std::uint8_t> bytes;
        QString lead;  // the time, before the prefix
        QString mark;  // after the bytes
        QColor colour;
        bool ends = false;
        bool scroll = false;
        // Shown lines the record takes at least, from the advances of its text.
        int leastLines = 0;
    };
    using PendingList = std::deque<Pending>;

    void Push(Pending record);
    // Leaves out the front records that the newer pending ones surely push out of the box.
    void DropUnseen();
    void ScheduleCommit();
    void ForgetPending();
    void CommitSegment(PendingList::const_iterator first, PendingList::const_iterator last,
                       bool clearFirst);
    int LeastLines(const Pending& record);
    qreal PairsAdvance(std::span<const std::uint8_t> bytes) const;
    // The time text of a record at `at`, and the record's wall-clock time.
    QString Lead(std::chrono::steady_clock::time_point at, WallClock::time_point when);
    void Measure();

    LogBox& memo_;
    QColor colour_;
    PendingList pending_;
    // The pending records after the front one fill the box: what it shows now will go.
    bool pendingReplaceShown_ = false;
    int pendingLeastLines_ = 0;
    // Pending records after the newest one that scrolls; -1 when none scrolls. The view ends
    // where that record left it, so it is never left out.
    int sinceLastScroll_ = -1;
    int leastLinesAfterLastScroll_ = 0;
    bool committing_ = false;
    QTimer commitTimer_;
    QElapsedTimer sinceCommit_;
    CommitPace pace_;
    RecordHook recordHook_;
    bool timeShown_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastRecordAt_;
    std::function<void()> commitHook_;

    // Advances of the text a record is made of, for the font they were measured in.
    QFont measuredFont_;
    std::array<qreal, 256> pairAdvance_{};
    qreal spaceAdvance_ = 0;
    qreal sendPrefixAdvance_ = 0;
    qreal receivePrefixAdvance_ = 0;
};

// Received frames and bytes, sends and sent bytes, each with the label that shows it in
// decimal. A label shows its counter only from the next operation that refreshes it. Received
// frames, which may come by the thousand between two commits of the log, refresh their labels
// at ShowCounts, once per commit.
class TrafficCounters {
  public:
    TrafficCounters(CounterLabel& recStrs, CounterLabel& recBytes, CounterLabel& sendStrs,
                    CounterLabel& sendBytes);

    void CountSent(std::size_t n);
    void CountReceived(std::size_t n);
    // A received frame that failed its check: counted in the received labels' tooltip, shown
    // with them.
    void CountCheckFailed();
    // Counters to 0; the labels keep what they show.
    void ResetCounters();
    // Counters and labels to 0.
    void Clear();
    // The labels of the frames counted since the last time show their counters.
    void ShowCounts();

    std::uint64_t rxFrames() const { return rxFrames_; }
    std::uint64_t rxBytes() const { return rxBytes_; }
    std::uint64_t txSends() const { return txSends_; }
    std::uint64_t txBytes() const { return txBytes_; }
    std::uint64_t checkFailures() const { return checkFailures_; }

  private:
    void ShowFailures();

    CounterLabel& recStrs_;
    CounterLabel& recBytes_;
    CounterLabel& sendStrs_;
    CounterLabel& sendBytes_;
    std::uint64_t rxFrames_ = 0;
    std::uint64_t rxBytes_ = 0;
    std::uint64_t txSends_ = 0;
    std::uint64_t txBytes_ = 0;
    std::uint64_t checkFailures_ = 0;
    bool receivedUnshown_ = false;
    bool failuresShown_ = false;
};

}  // namespace terminal
