/*
 * Turns framings into text and back, and checks that the parser refuses text that is not a
 * complete description.
 */
#include <gtest/gtest.h>

#include <string>

#include "serial/line_settings.h"

namespace {

TEST(LineFraming, ADescriptionReadsBackAsTheFramingItDescribes) {
    const serial::LineFraming framings[] = {
        {.rate = 115200, .dataBits = 8, .parity = 'N', .stopBits = "1", .rtsCts = false},
        {.rate = 9600, .dataBits = 7, .parity = 'E', .stopBits = "2", .rtsCts = true},
        {.rate = 300, .dataBits = 5, .parity = 'M', .stopBits = "1.5", .rtsCts = false},
    };
    for (const serial::LineFraming& framing : framings) {
        const std::string text = serial::DescribeLineFraming(framing);
        const auto read = serial::ParseLineFraming(text);
        ASSERT_TRUE(read) << text;
        // Comparing the texts covers data bits, parity and RTS/CTS too, as far as the description
        // shows them.
        EXPECT_EQ(serial::DescribeLineFraming(*read), text);
        EXPECT_EQ(read->rate, framing.rate);
        EXPECT_EQ(read->stopBits, framing.stopBits);
    }
    // Among these are nine data bits, parity X, three stop bits, and a framing without its RTS/CTS
    // part.
    for (const char* other : {"", "fast", "9600", "9600 9N1, RTS/CTS off", "9600 8X1, RTS/CTS off",
                              "9600 8N1", "tcp://host:2000", "9600 8N3, RTS/CTS off"}) {
        EXPECT_FALSE(serial::ParseLineFraming(other)) << other;
    }
}

}  // namespace
