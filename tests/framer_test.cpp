/*
 * Drives protocol::Framer with invented bytes and clock values, so no test waits or opens a line,
 * and checks where one frame ends and the next begins. Two helpers turn compact tables into Poll
 * calls: PollCounts takes byte counts at a fixed 10 ms pace, while Feed takes reads with their own
 * times and how each was found. Both collect the frames handed to the callback, and the tests
 * compare these with the expected ones. A framer holds unfinished bytes between calls, so some
 * tests feed one framer in steps with advancing times. The last two tests check how options and
 * line settings become a framing rule.
 */
#include "protocol/framer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using protocol::Clock;

// n bytes counting on from first.
Bytes Counting(std::uint8_t first, std::size_t n) {
    Bytes bytes(n);
    // The uint8_t wraps after 255, so Counting(252, 48) gives 252 to 255 and then 0 to 43.
    for (auto& byte : bytes) byte = first++;
    return bytes;
}

// Every test time is an offset from this fixed point, so results don't depend on when the tests
// run.
const Clock::time_point kStart{};

// Two frames delivered by the same poll carry the same index, as in the 600-byte case.
struct Ended {
    std::size_t poll;
    Bytes bytes;
    bool operator==(const Ended&) const = default;
};

// Polls with the given counts, each poll's bytes counting on from the last, every poll 10 ms
// after the previous one, its bytes read just before it. Returns every frame with the index
// of the poll that ended it.
std::vector<Ended> PollCounts(protocol::Framer& framer, const std::vector<std::size_t>& counts) {
    std::vector<Ended> frames;
    std::uint8_t next = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const Bytes polled = Counting(next, counts[i]);
        // Kept modulo 256 to match Counting: after a poll of 300 bytes the next one starts at 44.
        next = static_cast<std::uint8_t>(next + counts[i]);
        const Clock::time_point now = kStart + i * 10ms;
        // A count of 0 still passes one arrival, with no bytes in it, whereas Feed passes no
        // arrival at all for a poll without reads.
        const protocol::Arrival arrival{.bytes = polled, .first = now - 1ms, .last = now - 1ms};
        framer.Poll(std::span(&arrival, 1), now, [&](const protocol::Frame& frame) {
            frames.push_back({i, Bytes(frame.bytes.begin(), frame.bytes.end())});
        });
    }
    return frames;
}

// A frame ends at the second empty poll in a row, and data in between starts that count again:
// with 1, 0, 1, 0, 0 the polls at index 1 and 3 are each a first empty poll, and index 4 ends the
// frame. Reaching 252 bytes ends it without any empty poll.
TEST(Framer, WithoutOptionsEndsOnTheSecondEmptyPollAndSplitsAt252) {
    struct Case {
        const char* name;
        std::vector<std::size_t> counts;
        std::vector<Ended> frames;
        std::size_t gathering;  // bytes of the frame still open after the last poll
    };
    // In the 600-byte case the third frame starts at byte 504, whose value is 504 % 256 = 248, and
    // holds the remaining 600 - 504 = 96 bytes.
    const Case cases[] = {
        {"nothing ever arrives", {0, 0, 0, 0}, {}, 0},
        {"data, empty, empty", {2, 0, 0}, {{2, Counting(0, 2)}}, 0},
        {"no frame ends on the first empty poll", {2, 0}, {}, 2},
        {"one empty poll inside a burst", {1, 0, 1, 0, 0}, {{4, Counting(0, 2)}}, 0},
        {"two bursts two empty polls apart",
         {1, 0, 0, 1, 0, 0},
         {{2, Counting(0, 1)}, {5, Counting(1, 1)}},
         0},
        {"data at every poll never ends", {5, 5, 5, 5, 5}, {}, 25},
        {"data and empty alternating never ends", {1, 0, 1, 0, 1, 0}, {}, 3},
        {"a frame ends once", {3, 0, 0, 0, 0, 0}, {{2, Counting(0, 3)}}, 0},
        {"exactly 252 bytes in one poll", {252, 0, 0}, {{0, Counting(0, 252)}}, 0},
        {"300 bytes: full frame at once, rest later",
         {300, 0, 0},
         {{0, Counting(0, 252)}, {2, Counting(252, 48)}},
         0},
        {"252 gathered over polls ends on the poll that fills it",
         {200, 52, 0, 0},
         {{1, Counting(0, 252)}},
         0},
        {"a poll of 600 bytes gives two full frames",
         {600, 0, 0},
         {{0, Counting(0, 252)}, {0, Counting(252, 252)}, {2, Counting(504 % 256, 96)}},
         0},
    };
    for (const Case& c : cases) {
        // A fresh framer for each case, because some cases leave bytes gathered that would
        // otherwise open the next case's first frame.
        protocol::Framer framer;
        EXPECT_EQ(PollCounts(framer, c.counts), c.frames) << c.name;
        EXPECT_EQ(framer.frameLength(), c.gathering) << c.name;
    }
}

// Settled depends on the empty polls seen and not just on the bytes held: the 252-byte poll
// delivers its frame at once and leaves nothing gathered, yet two empty polls must follow before
// it is true again.
TEST(Framer, WithoutAGapIsSettledOnlyWhenNoPollCanEndAFrame) {
    protocol::Framer framer;
    EXPECT_TRUE(framer.Settled());
    const std::vector<std::pair<std::size_t, bool>> steps = {
        {1, false}, {0, false}, {0, true}, {0, true}, {252, false}, {0, false}, {0, true},
    };
    std::vector<std::size_t> counts;
    for (const auto& [count, settled] : steps) {
        counts.push_back(count);
        // PollCounts starts at kStart on each call, so carrying on with one framer would send time
        // backwards. Each step therefore replays the whole list so far on a new framer.
        protocol::Framer replay;
        PollCounts(replay, counts);
        EXPECT_EQ(replay.Settled(), settled) << "after a poll of " << count;
    }
}

// The callback asks the framer for its length in the middle of Poll. Of 260 bytes the first 252
// form the frame, and the other 8 must not be counted until the callback has returned.
TEST(Framer, AFrameSeesTheFramerAlreadyResetForTheNext) {
    protocol::Framer framer;
    // Differs from the expected 0, so the test also fails if the callback never runs.
    std::size_t lengthSeen = 99;
    const Bytes polled = Counting(0, 260);
    const protocol::Arrival arrival{.bytes = polled, .first = kStart, .last = kStart};
    framer.Poll(std::span(&arrival, 1), kStart,
                [&](const protocol::Frame&) { lengthSeen = framer.frameLength(); });
    EXPECT_EQ(lengthSeen, 0u);
    EXPECT_EQ(framer.frameLength(), 8u);
}

// A read: bytes seen at `first` ms, all of them in hand at `last` ms; come after a look that
// found the line empty at `first`, or found by a look that saw no silence (queued, or a late
// wake-up).
struct Read {
    Bytes bytes;
    int first;
    int last;
    // Left out in most tables, which makes a read count as coming after an empty look; Feed passes
    // on the opposite as afterEmptyLook.
    bool found = false;
};
// A poll at `at` ms with the reads since the previous one.
struct PollAt {
    int at;
    // An empty list is a poll that found nothing on the line.
    std::vector<Read> reads;
};
struct Got {
    Bytes bytes;
    // Time of the read that brought the frame's first byte, so two frames cut from one read share
    // it.
    int firstAt;  // ms
    bool operator==(const Got&) const = default;
};

// The framer belongs to the caller and keeps its open frame, so a second Feed continues where the
// first stopped. Times count from kStart and not from the previous call, so they have to keep
// rising across calls.
std::vector<Got> Feed(protocol::Framer& framer, const std::vector<PollAt>& polls) {
    std::vector<Got> frames;
    for (const PollAt& poll : polls) {
        std::vector<protocol::Arrival> arrivals;
        for (const Read& read : poll.reads) {
            arrivals.push_back({.bytes = read.bytes,
                                .first = kStart + std::chrono::milliseconds(read.first),
                                .last = kStart + std::chrono::milliseconds(read.last),
                                .afterEmptyLook = !read.found});
        }
        framer.Poll(arrivals, kStart + std::chrono::milliseconds(poll.at),
                    [&](const protocol::Frame& frame) {
                        frames.push_back({Bytes(frame.bytes.begin(), frame.bytes.end()),
                                          static_cast<int>((frame.firstAt - kStart) / 1ms)});
                    });
    }
    return frames;
}

// Without a silence the framer falls back on counting two empty polls; an empty end means that no
// byte sequence ends a frame.
protocol::FramingRule Rule(std::optional<Clock::duration> silence, Bytes end = {},
                           std::size_t maxLength = 252) {
    return {.silence = silence, .end = std::move(end), .maxLength = maxLength};
}

TEST(Framer, OptionsEndFramesAtTheFirstOfEndBytesLengthAndSilence) {
    const Bytes a = {0x01, 0x02}, b = {0x03}, crlf = {0x0D, 0x0A};
    const Bytes lineAndMore = {0x41, 0x0D, 0x0A, 0x42};
    struct Case {
        const char* name;
        protocol::FramingRule rule;
        std::vector<PollAt> polls;
        std::vector<Got> frames;
    };
    // The gap runs from the last time of one read to the first time of the next. With 3 ms, reads
    // at 1 and 5 are 4 ms apart and split, while a read lasting from 1 to 6 and one at 8 are 2 ms
    // apart and join. With 15 ms and a read at 9, the poll at 20 has seen 11 ms and the one at 30
    // has seen 21, so the latter ends the frame. With a limit of 2, the fifth byte stays gathered
    // and is not expected.
    const Case cases[] = {
        {"a 3 ms gap between reads of one poll splits",
         Rule(3ms),
         {{10, {{a, 1, 1}, {b, 5, 5}}}, {20, {}}},
         {{a, 1}, {b, 5}}},
        {"a shorter gap does not",
         Rule(3ms),
         {{10, {{a, 1, 2}, {b, 4, 4}}}, {20, {}}},
         {{{0x01, 0x02, 0x03}, 1}}},
        {"the gap is measured from the end of the read before",
         Rule(3ms),
         {{10, {{a, 1, 6}, {b, 8, 8}}}, {20, {}}},
         {{{0x01, 0x02, 0x03}, 1}}},
        {"silence ends the last frame at the poll after the gap",
         Rule(15ms),
         {{10, {{a, 9, 9}}}, {20, {}}, {30, {}}},
         {{a, 9}}},
        {"reads in separate polls closer than the gap stay one frame",
         Rule(15ms),
         {{10, {{a, 9, 9}}}, {20, {{b, 19, 19}}}, {40, {}}},
         {{{0x01, 0x02, 0x03}, 9}}},
        {"end bytes end the frame and are kept; the rest starts the next",
         Rule(std::nullopt, crlf),
         {{10, {{lineAndMore, 5, 5}}}, {20, {}}, {30, {}}},
         {{{0x41, 0x0D, 0x0A}, 5}, {{0x42}, 5}}},
        {"end bytes split over reads",
         Rule(50ms, crlf),
         {{10, {{{0x41, 0x0D}, 1, 1}, {{0x0A}, 2, 2}}}},
         {{{0x41, 0x0D, 0x0A}, 1}}},
        {"the length limit ends a frame at once",
         Rule(50ms, {}, 2),
         {{10, {{{1, 2, 3, 4, 5}, 1, 1}}}},
         {{{1, 2}, 1}, {{3, 4}, 1}}},
        {"a 256-byte frame stays whole with the limit at 256",
         Rule(4ms, {}, 256),
         {{10, {{Counting(0, 100), 1, 3}, {Counting(100, 156), 4, 6}}}, {20, {}}},
         {{Counting(0, 256), 1}}},
        {"a frame of one byte",
         Rule(std::nullopt, {}, 1),
         {{10, {{a, 1, 1}}}},
         {{{0x01}, 1}, {{0x02}, 1}}},
    };
    for (const Case& c : cases) {
        protocol::Framer framer(c.rule);
        EXPECT_EQ(Feed(framer, c.polls), c.frames) << c.name;
    }
}

// A reader that rests, or is kept off the processor, and then finds bytes may have found
// them any time after its last read: only a look that found the line empty after the silence
// has seen it, whatever the bytes' stamps say.
TEST(Framer, OnlySilenceTheReaderSawEndsAFrame) {
    const Bytes a = {0x01, 0x02}, b = {0x03};
    struct Case {
        const char* name;
        std::vector<PollAt> polls;
        std::vector<Got> frames;
    };
    // The first two cases have the same stamps, 5 ms apart under a 3 ms rule, and differ only in
    // whether an empty look came before the second read. In the last two the empty poll decides:
    // at 5 it has seen 4 ms of silence and ends the frame, at 3 it has seen 2 ms, so the read
    // found at 19 still joins.
    const Case cases[] = {
        {"bytes after a look that found the line empty 5 ms on split",
         {{10, {{a, 1, 1}, {b, 6, 6}}}, {20, {}}},
         {{a, 1}, {b, 6}}},
        {"bytes found 5 ms on continue the frame",
         {{10, {{a, 1, 1}, {b, 6, 6, true}}}, {20, {}}},
         {{{0x01, 0x02, 0x03}, 1}}},
        {"however late the look, and however few the bytes",
         {{10, {{a, 1, 1}, {b, 9, 9, true}}}, {20, {}}},
         {{{0x01, 0x02, 0x03}, 1}}},
        {"a look that found the line empty 2 ms on does not end it",
         {{10, {{a, 1, 1}, {b, 3, 3}}}, {20, {}}},
         {{{0x01, 0x02, 0x03}, 1}}},
        {"a poll that found the line empty after the silence ends it",
         {{2, {{a, 1, 1}}}, {5, {}}, {20, {{b, 19, 19, true}}}, {30, {}}},
         {{a, 1}, {b, 19}}},
        {"a poll that found it empty before does not",
         {{2, {{a, 1, 1}}}, {3, {}}, {20, {{b, 19, 19, true}}}, {30, {}}},
         {{{0x01, 0x02, 0x03}, 1}}},
    };
    for (const Case& c : cases) {
        protocol::Framer framer(Rule(3ms));
        EXPECT_EQ(Feed(framer, c.polls), c.frames) << c.name;
    }
}

// With a gap one empty poll is enough: the byte read at 9 is 1 ms old at the poll at 10 and 11 ms
// old at the poll at 20, past the 5 ms.
TEST(Framer, WithAGapIsSettledWhenNothingIsGathered) {
    protocol::Framer framer(Rule(5ms));
    EXPECT_TRUE(framer.Settled());
    Feed(framer, {{10, {{{1}, 9, 9}}}});
    EXPECT_FALSE(framer.Settled());
    Feed(framer, {{20, {}}});
    EXPECT_TRUE(framer.Settled());
}

// The moment a reader has to look at the line again for silence to end the frame.
TEST(Framer, SilenceInTimeEndsTheFrameAtTheGapAfterItsLastRead) {
    protocol::Framer byPolls;
    PollCounts(byPolls, {3});
    EXPECT_EQ(byPolls.SilentEnd(), std::nullopt) << "two empty polls count polls, not time";

    protocol::Framer byTime(Rule(5ms));
    EXPECT_EQ(byTime.SilentEnd(), std::nullopt) << "nothing gathered";
    // The reads are 2 ms apart, from 9 to 11, so they form one frame; its silence counts from 12,
    // the end of the second read, and is complete at 12 + 5 = 17.
    Feed(byTime, {{10, {{{1}, 8, 9}}}, {12, {{{2}, 11, 12}}}});
    EXPECT_EQ(byTime.SilentEnd(), kStart + 17ms);
    std::vector<Bytes> frames;
    const auto keep = [&](const protocol::Frame& f) {
        frames.emplace_back(f.bytes.begin(), f.bytes.end());
    };
    // One microsecond short and then exactly on time, which shows that a silence equal to the gap
    // already ends the frame.
    byTime.Poll({}, kStart + 17ms - 1us, keep);
    EXPECT_TRUE(frames.empty()) << "before that moment";
    byTime.Poll({}, kStart + 17ms, keep);
    EXPECT_EQ(frames, (std::vector<Bytes>{{1, 2}}));
    EXPECT_EQ(byTime.SilentEnd(), std::nullopt);
}

TEST(Framer, ANewRuleEndsTheFrameBeingGathered) {
    protocol::Framer framer;
    Feed(framer, {{10, {{{1, 2}, 9, 9}}}});
    std::vector<Bytes> ended;
    // The new limit of 1 must not cut the bytes gathered under the old rule: they come out whole
    // as one frame of two, and only the later 3 and 4 are split.
    framer.SetRule(Rule(5ms, {}, 1), [&](const protocol::Frame& frame) {
        ended.emplace_back(frame.bytes.begin(), frame.bytes.end());
    });
    EXPECT_EQ(ended, (std::vector<Bytes>{{1, 2}}));
    EXPECT_EQ(Feed(framer, {{20, {{{3, 4}, 19, 19}}}}), (std::vector<Got>{{{3}, 19}, {{4}, 19}}));
}

using Silence = protocol::FrameOptions::Silence;

// Sets both gap values, but only the one that silence selects is checked: 1000 ms passes with 0
// characters, and 1 character passes with 0 ms.
protocol::FrameOptions Gap(Silence silence, int ms, double chars, bool modbus = false) {
    protocol::FrameOptions options;
    options.silence = silence;
    options.gapMs = ms;
    options.gapChars = chars;
    options.modbusTiming = modbus;
    return options;
}

protocol::FrameOptions MaxLength(std::size_t length) {
    protocol::FrameOptions options;
    options.maxLength = length;
    return options;
}

// The data bits keep their default of 8, which with a start bit and one stop bit makes the 10 bits
// expected at 9600 N 1.
serial::LineFraming Line(std::uint32_t rate, char parity = 'N', const char* stopBits = "1") {
    serial::LineFraming line;
    line.rate = rate;
    line.parity = parity;
    line.stopBits = stopBits;
    return line;
}

TEST(Framer, CharacterTimesComeFromTheLineSettings) {
    // Cuts off fractions, so 10 bits at 9600 baud, 1041.67 microseconds, are expected as 1041.
    const auto us = [](auto d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    EXPECT_EQ(us(*protocol::CharacterTime(Line(9600))), 1041);            // 10 bits
    EXPECT_EQ(us(*protocol::CharacterTime(Line(9600, 'E', "2"))), 1250);  // 12 bits
    // Start, 8 data, parity and 1.5 stop bits make 11.5 bits, or 1197.9 microseconds.
    EXPECT_EQ(us(*protocol::CharacterTime(Line(9600, 'O', "1.5"))), 1197);
    EXPECT_FALSE(protocol::CharacterTime(Line(0)));

    // Gives -1 when the resolved rule has no silence, which no real gap can equal.
    const auto silence = [&](const protocol::FrameOptions& options, std::uint32_t rate) {
        const auto gap = protocol::ResolveFraming(options, Line(rate)).silence;
        return gap ? us(*gap) : -1;
    };
    // 3.5 characters of 10 bits take 3645.8 microseconds at 9600 baud and 303.8 at 115200. Modbus
    // timing leaves the computed value at 9600 and 19200, but at 115200 it uses fixed times, 1750
    // for 3.5 characters and 750 for 1.5.
    const struct {
        protocol::FrameOptions options;
        std::uint32_t rate;
        long long micros;
    } cases[] = {
        {Gap(Silence::Characters, 0, 3.5), 9600, 3645},
        {Gap(Silence::Characters, 0, 3.5), 115200, 303},
        {Gap(Silence::Characters, 0, 3.5, true), 9600, 3645},
        {Gap(Silence::Characters, 0, 3.5, true), 19200, 1822},
        {Gap(Silence::Characters, 0, 3.5, true), 115200, 1750},
        {Gap(Silence::Characters, 0, 1.5, true), 115200, 750},
        {Gap(Silence::Characters, 0, 3.5, true), 0, -1},  // no rate: two empty polls
        {Gap(Silence::Milliseconds, 5, 0), 0, 5000},
        {protocol::FrameOptions{}, 9600, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(silence(c.options, c.rate), c.micros) << c.rate;
    EXPECT_EQ(protocol::ResolveFraming({}, Line(9600)).maxLength, 252u);
}

// An empty error means the options are accepted. The values sit on and just past the limits, so a
// bound moved by one shows up here.
TEST(Framer, OptionsOutsideTheirRangesAreRefused) {
    const struct {
        protocol::FrameOptions options;
        std::string error;
    } cases[] = {
        {{}, ""},
        {Gap(Silence::Milliseconds, 0, 0), "the gap is 1 to 1000 ms"},
        {Gap(Silence::Milliseconds, 1001, 0), "the gap is 1 to 1000 ms"},
        {Gap(Silence::Milliseconds, 1000, 0), ""},
        {Gap(Silence::Characters, 0, 0.5), "the gap is 1 to 1000 character times"},
        {Gap(Silence::Characters, 0, 1), ""},
        {MaxLength(0), "the length limit is 1 to 4096 bytes"},
        {MaxLength(4097), "the length limit is 1 to 4096 bytes"},
        {MaxLength(4096), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(protocol::CheckFrameOptions(c.options), c.error);
}

}  // namespace
