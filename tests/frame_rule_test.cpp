/*
 * Feeds counted bytes to a FrameRule poll by poll and checks which frames come out, at which poll,
 * and what stays gathered. A frame ends at once when it reaches 252 bytes, otherwise on the second
 * empty poll in a row. The rule keeps its state between polls, so a table case starts with a new
 * one, while the Settled() test carries one rule through all its steps.
 */
#include "terminal/frame_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Polls with the given counts, each poll's bytes counting on from the last, and returns every
// frame with the index of the poll that ended it.
struct Ended {
    std::size_t poll;
    Bytes bytes;
    // Compares the poll index as well as the bytes, so a right frame that ends too early or too
    // late fails.
    bool operator==(const Ended&) const = default;
};

std::vector<Ended> PollAll(terminal::FrameRule& rule, const std::vector<std::size_t>& counts,
                           std::uint8_t& next) {
    std::vector<Ended> frames;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        Bytes polled(counts[i]);
        // The caller's counter runs on across polls and calls and wraps from 255 to 0, so lost or
        // reordered bytes show.
        for (auto& byte : polled) byte = next++;
        rule.Poll(polled, [&](std::span<const std::uint8_t> frame) {
            // The span is just a view handed to the callback, so the bytes are copied to outlast
            // the poll.
            frames.push_back({i, Bytes(frame.begin(), frame.end())});
        });
    }
    return frames;
}

// n bytes counting on from first.
Bytes Counting(std::uint8_t first, std::size_t n) {
    Bytes bytes(n);
    for (auto& byte : bytes) byte = first++;
    return bytes;
}

TEST(FrameRule, EndsFramesOnTheSecondEmptyPollAndSplitsFullFrames) {
    struct Case {
        const char* name;
        std::vector<std::size_t> counts;
        std::vector<Ended> frames;
        std::size_t gathering;  // bytes of the frame still open after the last poll
    };
    // In {1, 0, 1, 0, 0} the second byte restarts the count of empty polls, so both bytes end as
    // one frame at poll 4. In {600, 0, 0} two frames of 252 end at poll 0, and the other 96 bytes,
    // starting at 504 - 256 = 248, end at poll 2.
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
        terminal::FrameRule rule;
        std::uint8_t next = 0;
        EXPECT_EQ(PollAll(rule, c.counts, next), c.frames) << c.name;
        EXPECT_EQ(rule.frameLength(), c.gathering) << c.name;
    }
}

TEST(FrameRule, IsSettledOnlyWhenNoPollCanEndAFrame) {
    terminal::FrameRule rule;
    std::uint8_t next = 0;
    EXPECT_TRUE(rule.Settled());
    // After the 252-byte poll the full frame has already ended, yet the rule is not settled until
    // two empty polls have followed.
    const std::vector<std::pair<std::size_t, bool>> steps = {
        {1, false}, {0, false}, {0, true}, {0, true}, {252, false}, {0, false}, {0, true},
    };
    for (const auto& [count, settled] : steps) {
        PollAll(rule, {count}, next);
        EXPECT_EQ(rule.Settled(), settled) << "after a poll of " << count;
    }
}

TEST(FrameRule, AFrameSeesTheRuleAlreadyResetForTheNext) {
    terminal::FrameRule rule;
    // 99 matches no expected length, so a callback that is not called fails the check.
    std::size_t lengthSeen = 99;
    const Bytes polled = Counting(0, 260);
    rule.Poll(polled, [&](std::span<const std::uint8_t>) { lengthSeen = rule.frameLength(); });
    EXPECT_EQ(lengthSeen, 0u);
    // Of 260 bytes, 252 end as a frame and the other 8 are gathered after the callback returns.
    EXPECT_EQ(rule.frameLength(), 8u);
}

}  // namespace
