#include <gtest/gtest.h>

#include <QImage>

// Linking comdebug_icon is all a program does to get the icon: nothing calls into the library.
TEST(IconResource, RegistersTheWindowIconWhenLinked) {
    const QImage icon(":/comdebug.png");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_TRUE(icon.hasAlphaChannel());
}
