/*
 * Exercises the widgets library through real Qt events. Key presses, mouse clicks and input method
 * commits go to live widgets, and the tests then compare text, index, signal counts, sizes or
 * pixels with what is expected. Signals are mostly counted by lambdas that are connected after the
 * starting state is set, so set-up changes do not count. Timers, focus and popups need a running
 * event loop, so those tests wait with a time limit instead of reading the state at once. Plain
 * text functions for integers and error messages are checked from tables or by catching the
 * exception.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/support/qt_printers.h"
#include "widgets/caret_blink.h"
#include "widgets/combo_box.h"
#include "widgets/edit_box.h"
#include "widgets/error_display.h"
#include "widgets/form.h"
#include "widgets/integer_text.h"
#include "widgets/label.h"
#include "widgets/timer.h"

namespace {

const QStringList kItems{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")};

TEST(ComboBox, ItemIndexFromCodeFollowsTheRulesAndRaisesNoChange) {
    struct Case {
        int index;
        int expectedIndex;
        QString expectedText;
    };
    // Valid indexes for the three items are 0 to 2. Index 3 and index -5 both end at -1 with the
    // text cleared, while -1 leaves "typed" standing, so -1 and other out-of-range values are not
    // interchangeable.
    const Case cases[] = {
        {1, 1, QStringLiteral("COM2")},
        {2, 2, QStringLiteral("COM3")},
        {3, -1, QString()},
        {-1, -1, QStringLiteral("typed")},
        {-5, -1, QString()},
        {0, 0, QStringLiteral("COM1")},
    };
    // A new box for each case keeps the index of one case from deciding the next, since setting an
    // index that is already current is handled differently.
    for (const Case& c : cases) {
        widgets::ComboBox box;
        box.setItems(kItems);
        box.setText(QStringLiteral("typed"));
        int changes = 0;
        QObject::connect(&box, &widgets::ComboBox::changed, [&] { ++changes; });
        box.setItemIndex(c.index);
        EXPECT_EQ(box.itemIndex(), c.expectedIndex) << c.index;
        EXPECT_EQ(box.text(), c.expectedText) << c.index;
        EXPECT_EQ(changes, 0) << c.index;
    }
}

TEST(ComboBox, SettingTheSameIndexKeepsTheText) {
    widgets::ComboBox box;
    box.setItems(kItems);
    box.setItemIndex(1);
    box.setText(QStringLiteral("edited"));
    // Index 1 would normally show "COM2". Because 1 was the last index set, the second call must
    // not write the item text over "edited".
    box.setItemIndex(1);
    EXPECT_EQ(box.text(), QStringLiteral("edited"));
}

TEST(ComboBox, ClearingTheListKeepsTheTextAndSelectsNothing) {
    widgets::ComboBox box;
    box.setItems(kItems);
    box.setItemIndex(2);
    box.clearItems();
    EXPECT_EQ(box.text(), QStringLiteral("COM3"));
    EXPECT_EQ(box.itemIndex(), -1);
    EXPECT_EQ(box.count(), 0);
    // A QComboBox makes the first row added to an empty list current, which would replace "COM3"
    // with "COM7" and move the index to 0. The box must keep both its text and -1.
    box.appendItem(QStringLiteral("COM7"));
    EXPECT_EQ(box.text(), QStringLiteral("COM3"));
    EXPECT_EQ(box.itemIndex(), -1);
}

TEST(ComboBox, UserChoiceSetsIndexAndTextAndRaisesChange) {
    widgets::ComboBox box;
    box.setItems(kItems);
    box.setText(QStringLiteral("手动"));
    box.show();
    int changes = 0;
    QObject::connect(&box, &widgets::ComboBox::changed, [&] { ++changes; });
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(changes, 1);
    EXPECT_GE(box.itemIndex(), 0);
    EXPECT_EQ(box.text(), kItems[box.itemIndex()]);

    // One typed character raises exactly one more change and drops the chosen index to -1, because
    // the text is now the user's own and no longer the chosen item.
    QTest::keyClicks(box.lineEdit(), QStringLiteral("x"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(box.itemIndex(), -1);
}

// Chinese text arrives from the input method as one committed string.
void TypeText(QWidget* widget, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    // sendEvent delivers before it returns, so the text is in the widget when TypeText ends and
    // the event can live on the stack. An empty string commits nothing.
    QApplication::sendEvent(widget, &commit);
}

// A combo box in a shown window beside another control that can take the focus.
class ComboBoxInWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        box = new widgets::ComboBox(&window);
        box->setItems(kModes);
        box->setText(QStringLiteral("手动"));
        other = new QLineEdit(&window);
        other->move(0, 40);
        window.show();
        window.activateWindow();
        // Keyboard focus only takes effect in an active window, so activation is awaited before
        // setFocus. A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        box->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->lineEdit()->hasFocus(); }));
        // Connected last, so the starting text and the focus change are not counted. GoogleTest
        // builds a new fixture for each test, so the count starts from 0.
        QObject::connect(box, &widgets::ComboBox::changed, [&] { ++changes; });
    }

    QWidget* OpenList() {
        // The click lands 5 pixels inside the right edge at half height, to hit the drop-down
        // arrow. A click further left would go to the line edit and only place the caret.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
        QWidget* list = box->view();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); })) << "the list did not open";
        return list;
    }

    const QStringList kModes{QStringLiteral("手动"), QStringLiteral("定时"),
                             QStringLiteral("应答")};
    // Owns box and other as child widgets, so the raw pointers below are never deleted by hand and
    // are valid only as long as the window.
    QWidget window;
    widgets::ComboBox* box = nullptr;
    QLineEdit* other = nullptr;
    int changes = 0;
};

TEST_F(ComboBoxInWindow, ShownOrTypedTextThatEqualsAnItemSelectsNothing) {
    struct Case {
        const char* what;
        // Empty means that nothing is typed and the case works on text put there by setText.
        QString typed;
        std::function<void()> then;
    };
    const Case cases[] = {
        {"focus leaves", QString(), [&] { other->setFocus(); }},
        {"typed, focus leaves", QStringLiteral("应答"), [&] { other->setFocus(); }},
        {"typed, Return", QStringLiteral("定时"),
         [&] { QTest::keyClick(box->lineEdit(), Qt::Key_Return); }},
        {"list opened and closed with Escape", QString(),
         [&] {
             QWidget* list = OpenList();
             QTest::keyClick(list, Qt::Key_Escape);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
         }},
        {"typed, list opened and closed with Escape", QStringLiteral("应答"),
         [&] {
             QWidget* list = OpenList();
             QTest::keyClick(list, Qt::Key_Escape);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
         }},
    };
    for (const Case& c : cases) {
        // The cases share one window, and an earlier one may have left the focus on the other
        // control.
        box->setFocus();
        // The text must equal an item exactly. With typed empty, setText shows "手动", which is item
        // 0. With typed "应答", the box is emptied first so that the commit gives "应答", item 2.
        // Without the emptying, the commit would join the text left by the previous case and match
        // no item.
        box->setText(c.typed.isEmpty() ? QStringLiteral("手动") : QString());
        TypeText(box->lineEdit(), c.typed);
        const QString shown = box->text();
        // Typing raises changes of its own, so the count restarts here and covers only the action
        // under test.
        changes = 0;
        c.then();
        // Lets queued events run, so that a selection made late would still be caught by the
        // checks below.
        QTest::qWait(10);
        EXPECT_EQ(box->itemIndex(), -1) << c.what;
        EXPECT_EQ(changes, 0) << c.what;
        EXPECT_EQ(box->text(), shown) << c.what;
    }
}

TEST_F(ComboBoxInWindow, ChoosingFromTheOpenListSelectsAndRaisesChange) {
    QWidget* list = OpenList();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
    EXPECT_EQ(changes, 1);
    const int byKeys = box->itemIndex();
    EXPECT_GE(byKeys, 0);
    // value() gives an empty string for an index outside the list, so a failed selection shows as
    // a mismatch instead of stopping the run.
    EXPECT_EQ(box->text(), kModes.value(byKeys));

    list = OpenList();
    // The list takes no mouse release that comes within a double click of its opening.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // visualRect answers in viewport coordinates, and item views take their mouse events on the
    // viewport, so the click goes there and not to the view itself.
    const QRect third = box->view()->visualRect(box->model()->index(2, 0));
    QTest::mouseClick(box->view()->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(box->itemIndex(), 2);
    EXPECT_EQ(box->text(), QStringLiteral("应答"));
}

TEST(EditBox, ChangeIsRaisedForEveryNewTextWhetherTypedOrSet) {
    widgets::EditBox box;
    int changes = 0;
    QObject::connect(&box, &widgets::EditBox::changed, [&] { ++changes; });
    box.setText(QStringLiteral("0"));
    box.setText(QStringLiteral("0"));
    // The first "0" is new text and counts; the second equals what is there and does not. The two
    // keys below then add one change each, giving 3, and go in after the "0", giving "025".
    EXPECT_EQ(changes, 1);
    QTest::keyClicks(&box, QStringLiteral("25"));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(box.text(), QStringLiteral("025"));
}

TEST(EditBox, GbkByteLimitCutsLoadedTextAtACharacterAndRefusesTyping) {
    widgets::EditBox box;
    box.setGbkByteLimit(99);
    box.setText(QString(60, QChar(u'中')));  // 120 bytes in GBK
    // Each of these characters takes 2 bytes, so 49 of them use 98 of the 99 bytes. A 50th would
    // need bytes 99 and 100, and the cut must not leave half a character.
    EXPECT_EQ(box.text(), QString(49, QChar(u'中')));
    box.setText(QString(99, QChar(u'F')));
    // The 99 one-byte letters fill the limit exactly, so one more key has to be refused without
    // pushing out existing text.
    QTest::keyClicks(&box, QStringLiteral("A"));
    EXPECT_EQ(box.text(), QString(99, QChar(u'F')));
}

TEST(Timer, IntervalZeroStaysSilentUntilAnIntervalIsSet) {
    widgets::Timer timer(0, true);
    int ticks = 0;
    QObject::connect(&timer, &widgets::Timer::tick, [&] { ++ticks; });
    // A QTimer with interval 0 fires on every pass of the event loop. Here 0 means no ticks at
    // all, even though the timer is enabled.
    QTest::qWait(80);
    EXPECT_EQ(ticks, 0);
    timer.setInterval(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    timer.setEnabled(false);
    // The wait may end with more than 3 ticks, so the count is taken after disabling and compared
    // with itself later.
    const int stoppedAt = ticks;
    QTest::qWait(50);
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(Timer, IntervalIsUnsigned32Bit) {
    widgets::Timer timer(1000, false);
    int ticks = 0;
    QObject::connect(&timer, &widgets::Timer::tick, [&] { ++ticks; });
    // The cast wraps -1 to 4294967295 ms, about 49.7 days. That is beyond a signed 32-bit int, so
    // an interval narrowed to int would turn negative. The timer must count as ticking, yet stay
    // silent during the short wait.
    timer.setInterval(static_cast<std::uint32_t>(-1));
    timer.setEnabled(true);
    EXPECT_EQ(timer.interval(), 4294967295u);
    EXPECT_TRUE(timer.isTicking());
    QTest::qWait(50);
    EXPECT_EQ(ticks, 0);
}

TEST(Timer, SleepsWithoutTicksAndWakesWithATickAtOnce) {
    widgets::Timer timer(10, true);
    int ticks = 0;
    QObject::connect(&timer, &widgets::Timer::tick, [&] { ++ticks; });
    timer.Sleep();
    QTest::qWait(60);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(timer.isTicking()) << "asleep, the timer keeps its settings";
    timer.WakeNow();
    // No event loop runs between WakeNow and this check, so the tick has to be raised inside the
    // call itself. Regular ticks then follow from the loop.
    EXPECT_EQ(ticks, 1) << "the first tick at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 1000));

    timer.Sleep();
    timer.setInterval(20);
    EXPECT_FALSE(timer.asleep()) << "a new interval wakes it";
    timer.setEnabled(false);
    timer.WakeNow();
    ticks = 0;
    QTest::qWait(60);
    EXPECT_EQ(ticks, 0) << "a disabled timer does not tick, asleep or not";
}

// A group box with a caption label in it, as the window's counters stand.
struct CaptionInGroupBox {
    explicit CaptionInGroupBox(bool paintsParentBeneath) {
        window.resize(200, 80);
        box.setGeometry(10, 5, 180, 60);
        label.move(72, 16);
        if (paintsParentBeneath) label.setPaintsParentBeneath();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Installed after the window is exposed, so paint events delivered before this point are
        // not counted.
        box.installEventFilter(&paints);
    }
    // What the window shows now, as its backing store holds it.
    QImage Shown() const {
        // Changing a caption only schedules a repaint. Pending paint events must be delivered
        // first or the grab would show the old caption; they also reach the paint counter during
        // this call.
        QCoreApplication::processEvents();
        return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
    }
    struct PaintCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            // False passes the event on. True would swallow it, and the group box would never be
            // painted.
            return false;
        }
        int count = 0;
    };
    // Order matters here: members are destroyed in reverse, so label and box leave their parents
    // before the window goes. Were the window destroyed first, it would delete its children, which
    // are members and not heap objects.
    QWidget window;
    QGroupBox box{QStringLiteral("收发统计"), &window};
    widgets::Label label{QStringLiteral("0"), &box};
    PaintCounter paints;
};

TEST(Label, PaintingTheParentBeneathShowsWhatThePlainLabelShowsWithoutRepaintingTheParent) {
    CaptionInGroupBox plain(false);
    CaptionInGroupBox copied(true);
    EXPECT_EQ(copied.Shown(), plain.Shown());
    // The counters' font in the window, and the default one.
    QFont counters;
    counters.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei")});
    counters.setPixelSize(11);
    for (const QFont& font : {QApplication::font(), counters}) {
        for (CaptionInGroupBox* shown : {&plain, &copied}) shown->label.setFont(font);
        // Lengths go up and down between steps. Going from "12345" to "7", for example, the pixels
        // of the longer caption must vanish. "12a" and the empty caption cover text that is not
        // all digits.
        for (const QString& caption :
             {QStringLiteral("12345"), QStringLiteral("7"), QStringLiteral("123456789012"),
              QStringLiteral("0"), QStringLiteral("9876543210"),
              QStringLiteral("18446744073709551615"), QStringLiteral("12a"), QStringLiteral("")}) {
            plain.label.setCaption(caption);
            copied.label.setCaption(caption);
            EXPECT_EQ(copied.Shown(), plain.Shown())
                << font.family().toStdString() << ": " << caption.toStdString();
        }
    }
    for (CaptionInGroupBox* shown : {&plain, &copied}) {
        shown->label.setCaption(QStringLiteral("12345"));
        // Flushes the repaint caused by the new caption before the count is zeroed. Otherwise that
        // repaint would be counted in the steps below.
        shown->Shown();
        shown->paints.count = 0;
    }
    for (const QString& caption : {QStringLiteral("12346"), QStringLiteral("12347")}) {
        plain.label.setCaption(caption);
        copied.label.setCaption(caption);
        // Comparing inside the loop also forces a paint for each caption, so the two changes
        // cannot merge into one repaint.
        EXPECT_EQ(copied.Shown(), plain.Shown()) << caption.toStdString();
    }
    EXPECT_GT(plain.paints.count, 0) << "a plain label's parent is painted beneath it";
    EXPECT_EQ(copied.paints.count, 0) << "a caption of the same size repaints the label alone";
}

TEST(Label, SizesItselfToEachCaptionWhateverCameBefore) {
    QFont spaced(QStringLiteral("DejaVu Sans Mono"));
    QFont large(QStringLiteral("DejaVu Serif"));
    large.setPixelSize(30);
    struct Case {
        const char* before;
        const char* after;
        bool resizedBetween;
    };
    // The pairs keep, raise or lower the number of characters, and mix digits with a letter. Equal
    // length does not promise equal width, since "11111" and "44444" may differ in a proportional
    // font.
    const Case cases[] = {{"12345", "12346", false}, {"11111", "44444", false},
                          {"999", "1000", false},    {"1000", "999", false},
                          {"12a", "123", false},     {"123", "12a", false},
                          {"12345", "12346", true},  {"", "7", false}};
    for (const QFont& font : {spaced, large}) {
        for (const Case& c : cases) {
            widgets::Label label{QString::fromLatin1(c.before)};
            label.setFont(font);
            label.setCaption(QString::fromLatin1(c.before));
            // Makes the label 9 pixels too wide, so a label that skips sizing because the new
            // caption looks alike would keep the wrong width.
            if (c.resizedBetween) label.resize(label.width() + 9, label.height());
            label.setCaption(QString::fromLatin1(c.after));
            // The reference is a label that has held no other caption, so its size depends on the
            // font and the final text alone.
            widgets::Label fresh{QString()};
            fresh.setFont(font);
            fresh.setCaption(QString::fromLatin1(c.after));
            EXPECT_EQ(label.size(), fresh.size())
                << font.family().toStdString() << ": " << c.before << " then " << c.after;
        }
        // The label is first sized in one font and then given another. A measurement kept from the
        // first font must not decide the size in the second; the large font is the pass where this
        // shows.
        widgets::Label label{QStringLiteral("11111")};
        label.setFont(spaced);
        label.setCaption(QStringLiteral("11111"));
        label.setFont(font);
        label.setCaption(QStringLiteral("44444"));
        widgets::Label fresh{QString()};
        fresh.setFont(font);
        fresh.setCaption(QStringLiteral("44444"));
        EXPECT_EQ(label.size(), fresh.size()) << "after a new font " << font.family().toStdString();
    }
}

TEST(CaretBlinkLimit, StopsBlinkingWhenIdleAndBlinksAgainAtTheNextInput) {
    QLineEdit edit;
    // The flash time belongs to the whole application, not to this edit, so its value is noted
    // before the limit changes it. A value of 0 means that the caret does not blink.
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    {
        const widgets::CaretBlinkLimit limit(nullptr, 50);
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return QGuiApplication::styleHints()->cursorFlashTime() == 0; }, 2000));
        QTest::keyClick(&edit, Qt::Key_A);
        // Checked with no wait after the key, so blinking has to be restored while the key event
        // is being delivered.
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), flashTime);
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return QGuiApplication::styleHints()->cursorFlashTime() == 0; }, 2000));
    }
    // The limit left the value at 0 just before the block closed, so it is the end of its lifetime
    // that puts the earlier value back.
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), flashTime) << "given back";
}

// Activated once per run, whether the platform focuses the window or never does (the
// offscreen platform gives a tooltip-type window no activation, as an X server without a
// window manager may give the main window none).
TEST(Form, RaisesActivatedOnceWhetherOrNotTheWindowIsEverFocused) {
    for (const bool focused : {true, false}) {
        widgets::Form form;
        if (!focused) form.setWindowFlag(Qt::ToolTip);
        // Attached before show(), so an activation raised during showing is recorded as well.
        const QSignalSpy activations(&form, &widgets::Form::activated);
        form.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() > 0; })) << focused;
        // Confirms that the pass tests what it claims: with the tooltip flag the window is not
        // active, so the signal did not depend on focus there.
        EXPECT_EQ(form.isActiveWindow(), focused);
        EXPECT_EQ(activations.count(), 1);
        // Focus leaving and coming back, and the wait running out after it, add none.
        QWidget other;
        other.show();
        other.activateWindow();
        form.activateWindow();
        QTest::qWait(2 * widgets::Form::kActivationWaitMs);
        EXPECT_EQ(activations.count(), 1) << focused;
    }
}

TEST(IntegerText, ConvertsOnlyWholeSigned32BitDecimalTexts) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Leading spaces and a sign are accepted, trailing spaces are not. Both ends of the 32-bit
    // range are valid and one step past either is refused. The 20-digit text overflows 64 bits
    // too, so parsing into a wider type and then checking the range is not enough.
    const Case cases[] = {
        {"9600", 9600},
        {"  12", 12},
        {"+5", 5},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"abc", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widgets::ParseInteger(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST(IntegerText, FailureNamesTheText) {
    try {
        widgets::StrToInt(QStringLiteral("abc"));
        // Reached only if StrToInt returns. ParseInteger reports bad text with an empty optional,
        // whereas StrToInt throws.
        FAIL() << "no error raised";
    } catch (const widgets::Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("'abc' is not a valid integer value"));
    }
}

TEST(ErrorDisplay, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
    // The last character is compared with '.', U+002E. '!' (U+0021) and ')' (U+0029) sort before
    // it and get nothing, '.' is equal and is not doubled, while '7' (U+0037), letters and Chinese
    // characters sort after it and get a stop. Empty text stays empty.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("'abc' is not a valid integer value"),
         QStringLiteral("'abc' is not a valid integer value.")},
        {QStringLiteral("done."), QStringLiteral("done.")},
        {QStringLiteral("stop!"), QStringLiteral("stop!")},
        {QStringLiteral("(x)"), QStringLiteral("(x)")},
        {QStringLiteral("code 7"), QStringLiteral("code 7.")},
        {QStringLiteral("打开失败"), QStringLiteral("打开失败.")},
        {QString(), QString()},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(widgets::ErrorDisplayText(message), shown) << message.toStdString();
    }
}

TEST(ErrorDisplay, RunHandlerShowsTheErrorInAModalBoxAndGoesOn) {
    QString shown;
    QString caption;
    // Must be queued before RunHandler, which blocks in the modal box. The box's own event loop
    // runs this lambda, and accept() lets RunHandler return. The locals captured by reference are
    // still alive then.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        caption = box->windowTitle();
        box->accept();
    });
    widgets::RunHandler([] { widgets::StrToInt(QStringLiteral("abc")); });
    // The message ends in "e", which sorts after the full stop, so the box shows it with one
    // added.
    EXPECT_EQ(shown, QStringLiteral("'abc' is not a valid integer value."));
    EXPECT_EQ(caption, QCoreApplication::applicationName());
}

}  // namespace
