/*
 * Checks the main window from the outside: where its controls stand, what they show and in which
 * state they start, how focus, tab key, clicks and resizing act, and which widgets repaint when a
 * frame is received. Each test gets a new form on a scratch configuration and reaches controls
 * through the form's members or by object name. Several tests show the window and wait until it is
 * active or exposed, since focus and painting depend on it. The moc file included at the end
 * belongs to the QObject subclass with a slot that is declared here.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTextEdit>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Tz483_uart.h"
#include "app/window_layout.h"
#include "terminal/traffic_log.h"
#include "tests/support/error_boxes.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"
#include "widgets/log_view.h"

namespace {

// Stands in for the desktop's browser: records what the window asked it to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    // setUrlHandler() finds this slot by its name at run time, so the name and the single QUrl
    // argument must stay as they are.
    void open(const QUrl& url) { opened.append(url); }
};

// What a control shows as its caption or text.
QString ShownText(QWidget& control) {
    // The first matching class decides. A control of any other class gives its class name in angle
    // brackets, so a comparison with a caption fails and names the class.
    if (auto* label = qobject_cast<QLabel*>(&control)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(&control)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(&control)) return group->title();
    if (auto* box = qobject_cast<QComboBox*>(&control)) return box->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(&control)) return edit->text();
    if (auto* log = qobject_cast<QTextEdit*>(&control)) return log->toPlainText();
    return QStringLiteral("<%1>").arg(control.metaObject()->className());
}

class MainWindow : public ::testing::Test {
  protected:
    QWidget* Named(std::string_view name) const {
        // findChild searches children of children too and gives null for an unknown name. The
        // length goes along because a string_view need not end in a zero.
        return form.findChild<QWidget*>(QString::fromUtf8(name.data(), std::ssize(name)));
    }

    // Declared before the form, so it is set up first and outlives it; swapping the two would let
    // the form run outside the scratch configuration.
    testbed::ScratchConfig config;
    TForm1 form;
};

TEST_F(MainWindow, HasItsCaptionAndClientArea) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("串行口调试工具1.4(岚珂工坊)"));
    EXPECT_EQ(form.size(), QSize(694, 519));
    EXPECT_EQ(form.pos(), QPoint(0, 0));
}

TEST_F(MainWindow, ControlsStandAtTheirPlaces) {
    // Places are relative to the parent. Button1, a child of the window, therefore has window
    // coordinates, and Edit4 at y = -27 with height 21 ends six pixels above its group's top edge.
    const std::pair<const char*, QRect> places[] = {
        {"GroupBox1", {341, 0, 345, 169}},
        {"ComboBox2", {61, 51, 100, 21}},
        {"ComboBox1", {61, 24, 100, 21}},
        {"ComboBox3", {61, 78, 100, 21}},
        {"ComboBox4", {61, 105, 100, 21}},
        {"ComboBox5", {61, 132, 100, 21}},
        {"Button7", {280, 144, 54, 18}},
        {"Button1", {550, 144, 59, 18}},
        {"GroupBox2", {335, 223, 351, 74}},
        {"Edit_send1buff", {3, 20, 345, 21}},
        {"Button_send1", {0, 47, 41, 21}},
        {"Edit_send1", {264, 47, 49, 21}},
        {"ComboBox_send1", {202, 48, 56, 21}},
        {"GroupBox3", {335, 298, 351, 74}},
        {"Edit_send2buff", {3, 20, 345, 21}},
        {"Button_send2", {3, 47, 41, 21}},
        {"ComboBox_send2", {202, 47, 56, 21}},
        {"Edit_send2", {264, 47, 49, 21}},
        {"GroupBox4", {335, 372, 351, 67}},
        {"Edit_send3buff", {0, 12, 345, 21}},
        {"Button_send3", {3, 39, 41, 21}},
        {"ComboBox_send3", {202, 39, 56, 21}},
        {"Edit_send3", {264, 39, 49, 21}},
        {"GroupBox5", {335, 438, 351, 67}},
        {"Edit4", {67, -27, 345, 21}},
        {"Button_send4", {3, 39, 42, 21}},
        {"ComboBox_send4", {202, 39, 56, 21}},
        {"Edit_send4", {264, 39, 49, 21}},
        {"Edit_send4buff", {0, 12, 345, 21}},
        {"GroupBox6", {335, 168, 351, 57}},
        {"Button_clear_memo", {307, 32, 41, 22}},
        {"Memo", {0, 0, 329, 519}},
    };
    for (const auto& [name, place] : places) {
        ASSERT_NE(Named(name), nullptr) << name;
        EXPECT_EQ(Named(name)->geometry(), place) << name;
    }
    // These labels are held to their position only; whether labels are wide enough for their
    // captions is checked against the size hint in a later test.
    EXPECT_EQ(Named("Label6")->pos(), QPoint(247, 29));
    EXPECT_EQ(Named("Label25")->pos(), QPoint(189, 103));
    EXPECT_EQ(Named("Label_send_bytes")->pos(), QPoint(222, 36));
}

TEST_F(MainWindow, ControlsShowTheirDesignedCaptionsAndLists) {
    const std::pair<const char*, const char*> captions[] = {
        {"GroupBox1", "串口设置"},  {"Label1", "串口："},
        {"Label2", "波特率："},     {"Label3", "数据位："},
        {"Label4", "停止位："},     {"Label5", "校验位："},
        {"Label6", "串口未打开"},   {"Label11", "端口状态："},
        {"Label25", "example.com"}, {"Label20", "欢迎访问我的主页"},
        {"Button7", "关闭串口"},    {"Button1", "打开串口"},
        {"GroupBox2", "发送数据1"}, {"GroupBox3", "发送数据2"},
        {"GroupBox4", "发送数据3"}, {"GroupBox5", "发送数据4"},
        {"Label12", "方式："},      {"Label13", "方式："},
        {"Label14", "方式："},      {"Label15", "方式："},
        {"Label16", "ms"},          {"Label17", "ms"},
        {"Label18", "ms"},          {"Label19", "ms"},
        {"GroupBox6", "信息"},      {"Label7", "接收次数："},
        {"Label9", "接收字节："},   {"Label8", "发送次数："},
        {"Label10", "发送字节："},  {"Button_clear_memo", "清除"},
        {"Label_rec_strs", "0"},    {"Label_rec_bytes", "0"},
        {"Label_send_strs", "0"},   {"Label_send_bytes", "0"},
    };
    for (const auto& [name, caption] : captions) {
        ASSERT_NE(Named(name), nullptr) << name;
        EXPECT_EQ(ShownText(*Named(name)), QString::fromUtf8(caption)) << name;
    }
    const QStringList modes{"手动", "定时", "应答"};
    // The order of the items matters as much as their texts, because items are also picked by
    // index: 12 in the baud rates is 115200.
    const std::pair<widgets::ComboBox*, QStringList> lists[] = {
        {form.ComboBox2,
         {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
          "57600", "115200", "128000", "256000", "500000"}},
        {form.ComboBox3, {"5", "6", "7", "8"}},
        {form.ComboBox4, {"1", "1.5", "2"}},
        {form.ComboBox5, {"None", "Odd", "Even", "Mark", "Space"}},
        {form.ComboBox_send1, modes},
        {form.ComboBox_send2, modes},
        {form.ComboBox_send3, modes},
        {form.ComboBox_send4, modes},
    };
    for (const auto& [box, items] : lists) {
        QStringList shown;
        for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
        EXPECT_EQ(shown, items) << box->objectName().toStdString();
    }
}

// Every control of the layout table is found by its name where the table puts it, showing its
// text whole: inside its group box, clear of its neighbours but for the edges of two pixels at
// most where frames and captions meet. Button1, a child of the window, lies over the port
// group's lower edge, and Edit4 wholly above its group's visible area.
TEST_F(MainWindow, EveryControlStandsByItsNameInsideItsGroupClearOfTheOthers) {
    form.show();
    // Holds the controls met so far under each parent, so every pair of siblings is compared once.
    std::map<QWidget*, std::vector<std::pair<std::string_view, QRect>>> placed;
    for (const app::ControlPlace& row : app::WindowLayout()) {
        const std::string_view name = row.name;
        QWidget* control = Named(name);
        ASSERT_NE(control, nullptr) << name;
        QWidget* parent = row.parent.empty() ? &form : Named(row.parent);
        EXPECT_EQ(control->parentWidget(), parent) << name;
        EXPECT_EQ(control->isEnabled(), row.enabled) << name;
        EXPECT_EQ(ShownText(*control), QString::fromUtf8(row.text)) << name;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << name << " cuts its caption";
        }
        if (name != "Edit4") {
            EXPECT_TRUE(parent->rect().contains(control->geometry())) << name;
        }
        for (const auto& [other, place] : placed[parent]) {
            // GroupBox6 covers rows 168 to 224 and GroupBox2 begins at 223, so they share two
            // rows, which still passes. Button1 shares its whole 59 by 18 pixels with GroupBox1
            // and is the one pair expected to overlap; this holds only while the table lists
            // GroupBox1 before Button1.
            const QRect shared = place.intersected(control->geometry());
            const bool covers = shared.width() > 2 && shared.height() > 2;
            EXPECT_EQ(covers, name == "Button1" && other == "GroupBox1") << name << " on " << other;
        }
        placed[parent].emplace_back(name, control->geometry());
    }
    EXPECT_TRUE(Named("Edit4")->visibleRegion().isEmpty());
}

// With every control usable, the tab key walks the table's chain from the first control to
// the log.
TEST_F(MainWindow, TheTabKeyWalksTheTableChain) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const std::vector<std::string_view> chain = app::TabChain();
    // Tab skips disabled controls, and several start disabled while the port is closed.
    for (const std::string_view name : chain) Named(name)->setEnabled(true);
    // An editable control may pass the focus to a widget inside it, so focus in a descendant
    // counts too.
    const auto focused = [](QWidget* control) {
        QWidget* focus = QApplication::focusWidget();
        return focus == control || control->isAncestorOf(focus);
    };
    Named(chain.front())->setFocus();
    // Stops one short of the end: the last control is checked after the loop and gets no tab key.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        ASSERT_TRUE(focused(Named(chain[i]))) << chain[i];
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_TRUE(focused(Named(chain.back()))) << chain.back();
}

TEST_F(MainWindow, StartsWithItsDesignedTextsAndStates) {
    EXPECT_EQ(form.ComboBox1->text(), QStringLiteral("COM1"));
    EXPECT_EQ(form.ComboBox1->count(), 9);
    EXPECT_EQ(form.ComboBox2->text(), QStringLiteral("9600"));
    EXPECT_EQ(form.ComboBox2->count(), 16);
    EXPECT_EQ(form.ComboBox2->itemText(7), QStringLiteral("14400"));
    EXPECT_EQ(form.ComboBox3->text(), QStringLiteral("8"));
    EXPECT_EQ(form.ComboBox4->text(), QStringLiteral("1"));
    EXPECT_EQ(form.ComboBox5->text(), QStringLiteral("None"));
    for (auto* box : {form.ComboBox1, form.ComboBox2, form.ComboBox3, form.ComboBox4,
                      form.ComboBox5, form.ComboBox_send1, form.ComboBox_send4}) {
        // The texts are set without an item being chosen: ComboBox3 shows 8, which is in its list,
        // and still has the index -1.
        EXPECT_EQ(box->itemIndex(), -1);
    }
    EXPECT_FALSE(form.ComboBox3->isEnabled());
    EXPECT_FALSE(form.ComboBox4->isEnabled());
    EXPECT_FALSE(form.ComboBox5->isEnabled());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口未打开"));
    EXPECT_EQ(form.Label6->fontColour(), QColor(0, 128, 0));
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Button7->isEnabled());
    for (auto* button :
         {form.Button_send1, form.Button_send2, form.Button_send3, form.Button_send4}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->text(), QStringLiteral("发送"));
    }
    for (auto* interval : {form.Edit_send1, form.Edit_send2, form.Edit_send3, form.Edit_send4}) {
        EXPECT_EQ(interval->text(), QStringLiteral("0"));
        EXPECT_TRUE(interval->isEnabled());
    }
    EXPECT_TRUE(form.Timer1->isTicking());
    EXPECT_EQ(form.Timer1->interval(), 10u);
    for (auto* timer : {form.Timer_send1, form.Timer_send2, form.Timer_send3, form.Timer_send4}) {
        EXPECT_FALSE(timer->enabled());
    }
    EXPECT_TRUE(form.Memo->toPlainText().isEmpty());
}

TEST_F(MainWindow, OnlyTheLogFollowsAResize) {
    form.show();
    // The window grows from 694 by 519; the log takes the new height but keeps its width, and a
    // group and a button stand for the rest.
    form.resize(900, 700);
    EXPECT_EQ(form.Memo->geometry(), QRect(0, 0, 329, 700));
    EXPECT_EQ(form.GroupBox1->geometry(), QRect(341, 0, 345, 169));
    EXPECT_EQ(form.Button1->geometry(), QRect(550, 144, 59, 18));
}

TEST_F(MainWindow, FocusStartsAtTheBaudRateAndTabFromSlotThreeEntersTheHiddenEdit) {
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_TRUE(form.ComboBox2->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == form.ComboBox2);
    form.Edit_send3->setFocus();
    QTest::keyClick(form.Edit_send3, Qt::Key_Tab);
    // Edit4 lies out of view but is still in the tab chain, so it takes the focus and the keys;
    // typing there must send nothing.
    EXPECT_EQ(QApplication::focusWidget(), form.Edit4);
    EXPECT_TRUE(form.Edit4->visibleRegion().isEmpty());
    QTest::keyClicks(form.Edit4, QStringLiteral("12"));
    EXPECT_EQ(form.counters().txSends(), 0u);
}

TEST_F(MainWindow, ActivationLoadsAndResetsTheCountersOnceWithoutTouchingTheLabels) {
    // Counted before the first activation so that the reset shows: afterwards the counter is 0
    // while the label still has 3.
    form.counters().CountSent(3);
    ASSERT_EQ(form.Label_send_bytes->caption(), QStringLiteral("3"));
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.counters().txBytes(), 0u);
    EXPECT_EQ(form.Label_send_bytes->caption(), QStringLiteral("3"));

    // Away to another program and back: choices, texts and counters stay.
    form.ComboBox2->setItemIndex(12);
    form.Edit_send1buff->setText(QStringLiteral("01 02"));
    // A second reset would bring this back to 0; the 2 read below shows that coming back to the
    // window leaves the counters alone.
    form.counters().CountSent(2);
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.ComboBox2->text(), QStringLiteral("115200"));
    EXPECT_EQ(form.Edit_send1buff->text(), QStringLiteral("01 02"));
    EXPECT_EQ(form.counters().txBytes(), 2u);
}

TEST_F(MainWindow, ANonNumericBaudRateShowsTheConversionErrorAndTheWindowGoesOn) {
    form.show();
    form.ComboBox2->setText(QStringLiteral("abc"));
    test_support::ErrorBoxes boxes;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(boxes.texts, std::vector{QStringLiteral("'abc' is not a valid integer value.")});
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口未打开"));
    EXPECT_TRUE(form.Button1->isEnabled());

    // The window still has to work after the error: a count made now is cleared by its button.
    form.counters().CountSent(1);
    QTest::mouseClick(form.Button_clear_memo, Qt::LeftButton);
    EXPECT_EQ(form.Label_send_strs->caption(), QStringLiteral("0"));
}

TEST_F(MainWindow, AClickOnTheHomePageLabelOpensItsAddressAndNothingElse) {
    form.show();
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QTest::mouseClick(form.Label25, Qt::LeftButton);
    // The handler is application-wide and points at browser. It comes off before the ASSERT, which
    // could leave the test early and let browser die while still registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.front().host(), form.Label25->caption());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口未打开"));
}

TEST_F(MainWindow, AnEmptyDataBitsTextFailsEveryOpen) {
    form.show();
    // The box is disabled for the user but takes a text from code. The baud rate keeps its valid
    // 9600, so the empty text in the message is that of the data bits.
    form.ComboBox3->setText(QString());
    test_support::ErrorBoxes boxes;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(boxes.texts, std::vector{QStringLiteral("'' is not a valid integer value.")});
}

// What each widget of the window painted, as one region per widget.
class PaintedRegions : public QObject {
  public:
    // A filter on the application sees the events of all widgets before they do, so no widget has
    // to be named in advance.
    PaintedRegions() { QApplication::instance()->installEventFilter(this); }
    ~PaintedRegions() override { QApplication::instance()->removeEventFilter(this); }
    std::map<QWidget*, QRegion> painted;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            // Several paints of one widget unite into one region; returning false below lets the
            // widget paint as usual.
            painted[static_cast<QWidget*>(watched)] += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

TEST_F(MainWindow, AReceivedFrameRepaintsItsLinesAndTheReceiveCountersAlone) {
    // The records, each with the lines it takes in a box of the log's size.
    std::vector<std::pair<std::size_t, int>> records;
    // How many lines a record takes depends on the font, so it is measured in a box of its own
    // with the log's size, which makes it wrap at the same places.
    for (const std::size_t size : {3, 40, 120}) {
        widgets::LogView alone;
        alone.resize(form.Memo->size());
        alone.show();
        const std::vector<widgets::LogLine> record{
            {terminal::RecordText(terminal::ReceivePrefix(), std::vector<std::uint8_t>(size)),
             Qt::red, true}};
        alone.CommitLines(record, false, terminal::TrafficLog::kMaxShownLines);
        records.emplace_back(size, alone.ShownLineCount());
    }
    // The caret of the focused baud rate box would blink in between.
    QStyleHints& hints = *QGuiApplication::styleHints();
    // The setting holds for the whole application, so the old value is kept and put back at the
    // end.
    const int flashTime = hints.cursorFlashTime();
    hints.setCursorFlashTime(0);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const auto receive = [&](std::size_t size) {
        // As the session takes a received frame.
        const std::vector<std::uint8_t> bytes(size, 0x5A);
        // Text, count and end of record come in this order; CommitPending() last puts the whole
        // record into the box in one step.
        form.log().AppendTrafficText(terminal::ReceivePrefix(), bytes, terminal::RecordColour::Red);
        form.counters().CountReceived(bytes.size());
        form.log().EndTrafficRecord(true);
        form.Memo->CommitPending();
    };
    // The box full and at its bottom, where every new line moves the others up.
    for (int i = 0; i < 120; ++i) receive(3);
    // Lets the paints from filling the box and showing the window pass before the first recorder
    // exists; otherwise they would count as repaints of the first record.
    QCoreApplication::processEvents();
    // The log must hold its text as glyph text and stand at the bottom, or the upward move of the
    // kept lines is not what gets measured.
    ASSERT_FALSE(form.Memo->editing());
    const QScrollBar& bar = *form.Memo->verticalScrollBar();
    ASSERT_EQ(bar.value(), bar.maximum());
    const int lineHeight = form.Memo->glyphs().lineHeight();
    QWidget* viewport = form.Memo->viewport();
    // The viewport is the widget that paints the log's lines, so it stands here and not form.Memo.
    // The send counters and all the rest must stay unpainted.
    const std::set<QWidget*> expected{viewport, form.Label_rec_strs, form.Label_rec_bytes};
    for (const auto& [size, lines] : records) {
        PaintedRegions paints;
        receive(size);
        QCoreApplication::processEvents();
        const std::string what = std::to_string(size) + " bytes";
        for (const auto& [widget, region] : paints.painted) {
            EXPECT_TRUE(expected.contains(widget))
                << what << ": " << widget->metaObject()->className() << " "
                << widget->objectName().toStdString() << " repainted";
        }
        // The record's lines and the empty last line below them, with the margin under it;
        // the lines kept above move as pixels.
        const QRect area = paints.painted[viewport].boundingRect();
        // The lookup adds an empty region if the viewport painted nothing, and this check then
        // fails.
        EXPECT_GT(area.height(), 0) << what;
        // A count of one line allows three line heights. A repaint of the whole full box would be
        // far above that.
        EXPECT_LE(area.height(), (lines + 2) * lineHeight) << what;
        EXPECT_EQ(area.bottom(), viewport->rect().bottom()) << what;
    }
    hints.setCursorFlashTime(flashTime);
}

}  // namespace

#include "main_window_test.moc"
