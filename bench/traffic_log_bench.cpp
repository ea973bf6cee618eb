#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdint>
#include <vector>

#include "app/log_view_box.h"
#include "terminal/traffic_log.h"
#include "widgets/log_view.h"

namespace {

// The log box as the window shows it, with its log.
struct ShownLog {
    ShownLog() {
        memo.resize(329, 519);
        memo.show();
    }
    widgets::LogView memo;
    app::LogViewBox box{memo};
    terminal::TrafficLog log{box};
};

std::vector<std::uint8_t> Frame(std::int64_t n) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

void WriteReceived(terminal::TrafficLog& log, const std::vector<std::uint8_t>& bytes) {
    log.WriteTrafficRecord(terminal::ReceivePrefix(), bytes, terminal::RecordColour::Red, true);
}

void FillToCap(ShownLog& shown, const std::vector<std::uint8_t>& bytes) {
    while (shown.memo.ShownLineCount() < terminal::TrafficLog::kMaxShownLines) {
        WriteReceived(shown.log, bytes);
        shown.log.CommitPending();
    }
    QCoreApplication::processEvents();
}

void CountRecords(benchmark::State& state) {
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RecordIntoEmptyLog(benchmark::State& state) {
    ShownLog shown;
    const auto bytes = Frame(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        shown.log.Clear();
        state.ResumeTiming();
        WriteReceived(shown.log, bytes);
        shown.log.CommitPending();
    }
    CountRecords(state);
}

// The log at its 100 shown lines: every record deletes as many lines as it adds. With a second
// argument of 1 the event loop runs after every record, so each one is also painted.
void BM_RecordAtCap(benchmark::State& state) {
    ShownLog shown;
    const auto bytes = Frame(state.range(0));
    const bool painted = state.range(1) != 0;
    FillToCap(shown, bytes);
    for (auto _ : state) {
        WriteReceived(shown.log, bytes);
        shown.log.CommitPending();
        if (painted) {
            QCoreApplication::processEvents();
        }
    }
    CountRecords(state);
}

// One commit of the given number of records at the cap, painted, as the window commits at
// display rate.
void BM_CommitAtCap(benchmark::State& state) {
    ShownLog shown;
    const auto bytes = Frame(state.range(0));
    FillToCap(shown, bytes);
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(1); ++i) WriteReceived(shown.log, bytes);
        shown.log.CommitPending();
        QCoreApplication::processEvents();
    }
    state.counters["commits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A commit of the given number of records straight into a box at the cap, scrolled to the
// bottom and painted: into the text edit's document (editing 1) or the glyph text.
void BM_BoxCommitAtCap(benchmark::State& state) {
    widgets::LogView box;
    box.resize(329, 519);
    box.show();
    if (state.range(2) != 0) box.Document();
    const auto bytes = Frame(state.range(0));
    const QString text = terminal::RecordText(terminal::ReceivePrefix(), bytes);
    const std::vector<widgets::LogLine> lines(static_cast<std::size_t>(state.range(1)),
                                              widgets::LogLine{text, Qt::red, true});
    for (int i = 0; i < 2; ++i) {
        box.CommitLines(lines, false, terminal::TrafficLog::kMaxShownLines);
        while (box.ShownLineCount() < terminal::TrafficLog::kMaxShownLines) {
            box.CommitLines(lines, false, terminal::TrafficLog::kMaxShownLines);
        }
    }
    box.ScrollToBottom();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        box.CommitLines(lines, false, terminal::TrafficLog::kMaxShownLines);
        box.ScrollToBottom();
        QCoreApplication::processEvents();
    }
    state.counters["commits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One paint of the whole log box at the cap, scrolled to the bottom, as a commit that replaces
// every shown line costs: from the glyph text (editing 0) or the text edit's document.
void BM_FullRepaint(benchmark::State& state) {
    widgets::LogView box;
    box.resize(329, 519);
    box.show();
    if (state.range(1) != 0) box.Document();
    const auto bytes = Frame(state.range(0));
    const std::vector<widgets::LogLine> lines(
        terminal::TrafficLog::kMaxShownLines,
        widgets::LogLine{terminal::RecordText(terminal::ReceivePrefix(), bytes), Qt::red, true});
    box.CommitLines(lines, false, terminal::TrafficLog::kMaxShownLines);
    box.ScrollToBottom();
    QCoreApplication::processEvents();
    for (auto _ : state) box.viewport()->repaint();
    state.counters["repaints/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FullRepaint)
    ->ArgsProduct({{16, 64, 252}, {0, 1}})
    ->ArgNames({"bytes", "editing"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_BoxCommitAtCap)
    ->ArgsProduct({{16, 64, 252}, {1, 3}, {1, 0}})
    ->ArgNames({"bytes", "records", "editing"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RecordIntoEmptyLog)->Arg(1)->Arg(50)->Arg(252)->ArgName("bytes");
BENCHMARK(BM_RecordAtCap)->ArgsProduct({{1, 50, 252}, {0, 1}})->ArgNames({"bytes", "painted"});
BENCHMARK(BM_CommitAtCap)
    ->ArgsProduct({{16, 252}, {1, 3, 30}})
    ->ArgNames({"bytes", "records"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
