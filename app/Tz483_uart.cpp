/*
 * Builds the main window from a layout table, joins its widgets to a terminal session and carries
 * settings between the boxes and their files. CreateControls must run first, because naming, tab
 * order, the session and the event bindings reach the widgets through the pointers or object names
 * it sets. From then on a signal passes through RunHandler to a short handler, which usually calls
 * one part of the session. Settings are read when the form is activated and written back from the
 * destructor, with settingsLoaded_ linking the two. The rows of app::SlotRows let one loop serve
 * the send slots.
 */
#include "app/Tz483_uart.h"

#include <QDesktopServices>
#include <QResizeEvent>
#include <QUrl>
#include <iostream>
#include <type_traits>
#include <variant>

#include "app/accessible_names.h"
#include "app/log_menu_entries.h"
#include "app/protocol_options.h"
#include "app/terminal_controls.h"
#include "app/window_layout.h"
#include "hex/hex_codec.h"
#include "serial/network_address.h"
#include "settings/settings_store.h"
#include "terminal/colours_qt.h"
#include "widgets/caret_blink.h"
#include "widgets/error_display.h"

TForm1* Form1 = nullptr;

namespace {

// The size the window starts with. A later resize changes the log's height but moves none of the
// other controls.
constexpr int kClientWidth = 694;
constexpr int kClientHeight = 519;

// Qt tries the families from left to right, so the later names serve systems that lack the first.
// The size is in pixels because the control geometry is too; a point size would grow with the
// screen's resolution and outgrow the fixed boxes.
QFont FontOf(const QStringList& families, int pixelSize, bool bold = false,
             bool underline = false) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QFont Tahoma(int pixelSize) {
    return FontOf({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei")}, pixelSize);
}

QFont Song(int pixelSize, bool bold = false, bool underline = false) {
    // The same typeface is listed by its Latin and its Chinese name, since a system may register
    // it under either one.
    return FontOf({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                   QStringLiteral("WenQuanYi Micro Hei")},
                  pixelSize, bold, underline);
}

// A control as its row of the layout table creates it.
template <typename Control>
Control* MakeControl(QWidget* parent, const app::ControlPlace& place) {
    const QString text = QString::fromUtf8(place.text);
    Control* control = nullptr;
    // A label takes just the top left corner from its row; the row's width and height are not
    // applied.
    if constexpr (std::is_same_v<Control, widgets::Label>) {
        control = new widgets::Label(text, parent);
        control->move(place.geometry.topLeft());
    } else {
        // Decided at compile time: a class that can be built from a text and a parent, such as
        // QPushButton or QGroupBox, gets its caption here. For other classes the text is set
        // further down.
        if constexpr (std::is_constructible_v<Control, QString, QWidget*>) {
            control = new Control(text, parent);
        } else {
            control = new Control(parent);
        }
        control->setGeometry(place.geometry);
        // The list goes in before the text, so the box ends up showing the row's text whatever
        // filling the list did to it. A row without items leaves the list alone.
        if constexpr (std::is_same_v<Control, widgets::ComboBox>) {
            if (place.items) control->setItems(*place.items);
            control->setText(text);
        }
        if constexpr (std::is_same_v<Control, widgets::EditBox>) control->setText(text);
    }
    // Control() finds widgets by this object name, so it must be the name the tables use. The
    // length is passed along because a string_view need not end in a zero byte.
    control->setObjectName(QString::fromUtf8(place.name.data(), std::ssize(place.name)));
    control->setEnabled(place.enabled);
    return control;
}

void SetSongFont(widgets::Label* label, const QFont& font, const QColor& colour) {
    label->setFont(font);
    label->setFontColour(colour);
    // The label was sized for its earlier font; without this step larger text would be cut off.
    label->adjustSize();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : widgets::Form(parent) {
    setWindowTitle(QStringLiteral("串行口调试工具1.4(岚珂工坊)"));
    setFont(Tahoma(11));
    resize(kClientWidth, kClientHeight);
    move(0, 0);
    CreateControls();
    NameControlsForScreenReaders(*this);
    SetTabOrder();
    CreateTerminal();
    // Bound last, for two reasons: the handlers use session_ without a check, so it must exist,
    // and changes made to the boxes during the set-up above reach no handler of the form.
    BindEvents();
    new widgets::CaretBlinkLimit(this);
}

TForm1::~TForm1() {
    // At this point the members and child widgets still exist, so FormDestroy can read the boxes.
    // RunHandler matters here because an exception leaving a destructor would end the program.
    widgets::RunHandler([this] { FormDestroy(); });
}

void TForm1::CreateControls() {
    for (const app::ControlPlace& place : app::WindowLayout()) {
        // The parent is looked up among the widgets made so far, so a group box must stand in the
        // table before the controls inside it. Otherwise the lookup gives null and the control
        // would have no parent.
        QWidget* parent = place.parent.empty() ? this : Control(place.parent);
        // The member pointer held by the row's variant decides the class to create: a row holding
        // &TForm1::Label6 makes Kind widgets::Label, and the new label is stored in Label6.
        const auto create = [&]<typename Kind>(Kind* TForm1::*member) {
            this->*member = MakeControl<Kind>(parent, place);
        };
        std::visit(create, place.member);
    }
    // What the table does not hold: fonts of their own, a cursor, the slot texts' limit.
    SetSongFont(Label6, Song(16), terminal::QColorOf(terminal::kGreen));
    SetSongFont(Label11, Song(16), palette().color(QPalette::WindowText));
    SetSongFont(Label25, Song(19, true, true), terminal::QColorOf(terminal::kMaroon));
    Label25->setCursor(Qt::PointingHandCursor);
    SetSongFont(Label20, Song(19, true), terminal::QColorOf(terminal::kBlue));
    // Must exist before CreateTerminal, which passes it on by reference.
    logMenu_ = new widgets::LogContextMenu(*Memo);

    Timer1 = new widgets::Timer(10, true, this);
    for (const app::SlotRow& slot : app::SlotRows()) {
        (this->*slot.text)->setGbkByteLimit(hex::kMaxHexTextBytes);
        this->*slot.timer = new widgets::Timer(1000, false, this);
    }
}

// The search also goes into group boxes, as findChild is recursive. An unknown name gives null,
// which the callers here do not test for, so names must match the layout table.
QWidget* TForm1::Control(std::string_view name) const {
    return findChild<QWidget*>(QString::fromUtf8(name.data(), std::ssize(name)));
}

void TForm1::SetTabOrder() {
    const std::vector<std::string_view> chain = app::TabChain();
    // Links each control to the one before it: a chain of A, B, C gives the pairs A-B and B-C. The
    // chain must not be empty, since its front gets the focus.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(Control(chain[i - 1]), Control(chain[i]));
    }
    Control(chain.front())->setFocus();
}

// Each object is handed parts of those made before it, so this order is fixed. The members are
// declared in the same order, so they are destroyed in reverse and the users go before what they
// use.
void TForm1::CreateTerminal() {
    terminalControls_ = std::make_unique<app::TerminalControls>(*this);
    session_ = std::make_unique<terminal::Session>(terminalControls_->session());
    logMenuEntries_ =
        std::make_unique<app::LogMenuEntries>(*logMenu_, *Memo, session_->port(), session_->panel(),
                                              session_->reconnect(), session_->fileSender());
    std::array<widgets::EditBox*, terminal::kSlotCount> slotTexts{};
    for (std::size_t i = 0; i < slotTexts.size(); ++i) {
        slotTexts[i] = this->*app::SlotRows()[i].text;
    }
    protocolOptions_ =
        std::make_unique<app::ProtocolOptions>(*session_, *logMenu_, slotTexts, *this);
}

void TForm1::BindEvents() {
    // Every handler runs through RunHandler, which shows what it raises.
    const auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { widgets::RunHandler([&] { (this->*handler)(); }); });
    };
    // A comdebug.conf that could not be used is told once the window is up.
    connect(this, &widgets::Form::activated, this, [this] { protocolOptions_->ShowLoadProblem(); });
    // Qt calls slots in the order they were connected, so ShowLoadProblem runs before
    // FormActivate.
    bind(this, &widgets::Form::activated, &TForm1::FormActivate);
    bind(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    bind(Button7, &QPushButton::clicked, &TForm1::Button7Click);
    bind(Button_clear_memo, &QPushButton::clicked, &TForm1::Button_clear_memoClick);
    for (const app::SlotRow& slot : app::SlotRows()) {
        bind(this->*slot.send, &QPushButton::clicked, slot.sendClick);
        bind(this->*slot.timer, &widgets::Timer::tick, slot.timerTick);
        bind(this->*slot.mode, &widgets::ComboBox::changed, slot.modeChange);
        bind(this->*slot.interval, &widgets::EditBox::changed, slot.intervalChange);
    }
    bind(Timer1, &widgets::Timer::tick, &TForm1::Timer1Timer);
    bind(Label25, &widgets::Label::clicked, &TForm1::Label25Click);
    bind(ComboBox1, &widgets::ComboBox::listAboutToOpen, &TForm1::ComboBox1DropDown);
}

// Qt holds back the resize event of a hidden widget until it is shown, so the resize in the
// constructor does not arrive here before Memo exists.
void TForm1::resizeEvent(QResizeEvent* event) {
    widgets::Form::resizeEvent(event);
    // The log keeps its width and spans the window's height.
    Memo->resize(app::PlaceOf("Memo").geometry.width(), event->size().height());
}

namespace {

std::array<std::string, terminal::kSlotCount> TextsOf(
    const TForm1& form, widgets::EditBox* TForm1::*app::SlotRow::*box) {
    // The return type compiles only while kSlotCount is 4.
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Two steps: box picks a column of the slot row, which is itself a pointer to a TForm1
        // member, and that pointer picks the widget on the form.
        texts[i] = (form.*(app::SlotRows()[i].*box))->text().toStdString();
    }
    return texts;
}

void ShowTexts(TForm1& form, widgets::EditBox* TForm1::*app::SlotRow::*box,
               const std::array<std::string, 4>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        (form.*(app::SlotRows()[i].*box))->setText(QString::fromStdString(texts[i]));
    }
}

}  // namespace

// The port keeps the COM number shown and the baud rate the item equal to the text shown,
// whatever was chosen or typed; the other boxes keep their item index.
settings::StoredSettings TForm1::SettingsShown() const {
    // The order of choices is the one ShowSettings reads back: port, baud rate, data bits, stop
    // bits, parity. Change both together.
    return {.choices = {settings::StoredPortOf(ComboBox1->text().toStdString()),
                        ComboBox2->findText(ComboBox2->text()), ComboBox3->itemIndex(),
                        ComboBox4->itemIndex(), ComboBox5->itemIndex()},
            .slotTexts = TextsOf(*this, &app::SlotRow::text),
            .intervals = TextsOf(*this, &app::SlotRow::interval)};
}

// In the file's order, each box by its own rule; an interval box raises its change event
// where its text changes.
void TForm1::ShowSettings(const settings::StoredSettings& values) {
    if (const auto port = settings::ShownPortOf(values.choices[settings::kPortChoice])) {
        // Drops the list selection first, so that the stored name can be shown even when the list
        // does not hold it.
        ComboBox1->setItemIndex(-1);
        ComboBox1->setText(QString::fromStdString(*port));
    } else if (const std::string& address = protocolOptions_->store().options().networkAddress;
               !address.empty()) {
        // No COM name stored: the network address shown at the last exit, from comdebug.conf.
        ComboBox1->setText(QString::fromStdString(address));
    }
    // Follows the order of the stored choices: i = 0 is ComboBox2 at kBaudRateChoice, i = 3 is
    // ComboBox5 at kBaudRateChoice + 3.
    widgets::ComboBox* const indexed[] = {ComboBox2, ComboBox3, ComboBox4, ComboBox5};
    for (std::size_t i = 0; i < std::size(indexed); ++i) {
        indexed[i]->setItemIndex(values.choices[settings::kBaudRateChoice + i]);
    }
    ShowTexts(*this, &app::SlotRow::text, values.slotTexts);
    ShowTexts(*this, &app::SlotRow::interval, values.intervals);
}

void TForm1::FormActivate() {
    ShowSettings(settings::LoadSettings());
    // Set after ShowSettings returns: if loading throws, the flag stays false and FormDestroy will
    // not overwrite the stored settings. The session is activated last, when the boxes already
    // show the loaded values.
    settingsLoaded_ = true;
    session_->Activated();
}

void TForm1::FormDestroy() {
    if (!settingsLoaded_) return;
    const std::string port = ComboBox1->text().toStdString();
    // A network address is kept apart from the other settings, in the options store. Text that is
    // not one leaves the stored address as it was. A failure is reported on standard error and
    // does not stop SaveSettings below.
    if (serial::ParseNetworkName(port).address) {
        const std::string failure = protocolOptions_->store().KeepNetworkAddress(port);
        if (!failure.empty()) std::cerr << "comdebug: " << failure << std::endl;
    }
    settings::SaveSettings(SettingsShown());
}

void TForm1::Button1Click() { session_->panel().Open(); }
void TForm1::Button7Click() { session_->panel().Close(); }
void TForm1::Button_clear_memoClick() { session_->ClearLog(); }
// The session counts slots from 1, while SlotRows and the text arrays count from 0, so slot 1 is
// row 0.
void TForm1::Button_send1Click() { session_->sendSlots().SlotSend(1); }
void TForm1::Button_send2Click() { session_->sendSlots().SlotSend(2); }
void TForm1::Button_send3Click() { session_->sendSlots().SlotSend(3); }
void TForm1::Button_send4Click() { session_->sendSlots().SlotSend(4); }
void TForm1::Timer_send2Timer() { session_->sendSlots().SlotTimedSend(2); }
void TForm1::Timer_send3Timer() { session_->sendSlots().SlotTimedSend(3); }
void TForm1::Timer_send4Timer() { session_->sendSlots().SlotTimedSend(4); }
void TForm1::ComboBox_send1Change() { session_->sendSlots().ModeChanged(1); }
void TForm1::ComboBox_send2Change() { session_->sendSlots().ModeChanged(2); }
void TForm1::ComboBox_send3Change() { session_->sendSlots().ModeChanged(3); }
void TForm1::ComboBox_send4Change() { session_->sendSlots().ModeChanged(4); }
void TForm1::Edit_send1Change() { session_->sendSlots().IntervalChanged(1); }
void TForm1::Edit_send2Change() { session_->sendSlots().IntervalChanged(2); }
void TForm1::Edit_send3Change() { session_->sendSlots().IntervalChanged(3); }
void TForm1::Edit_send4Change() { session_->sendSlots().IntervalChanged(4); }
void TForm1::Timer1Timer() { session_->Tick(); }
// An adapter plugged in or pulled out since is seen when the user opens the list.
void TForm1::ComboBox1DropDown() { session_->panel().RefreshPortList(); }

void TForm1::Label25Click() {
    // The address is written without a scheme; fromUserInput adds one, where a plain QUrl would be
    // a relative address that no browser could open.
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromLatin1(kHomePageAddress)));
}
