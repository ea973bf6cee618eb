#include "app/Tz483_uart.h"

#include <QDesktopServices>
#include <QResizeEvent>
#include <QUrl>

#include "app/accessible_names.h"
#include "app/log_menu_entries.h"
#include "hex/hex_codec.h"
#include "serial/serial_port.h"
#include "settings/settings_store.h"
#include "terminal/colours.h"
#include "terminal/port_panel.h"
#include "terminal/receive_poller.h"
#include "terminal/reconnect.h"
#include "terminal/send_slots.h"
#include "terminal/traffic_log.h"
#include "widgets/caret_blink.h"
#include "widgets/error_display.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 694;
constexpr int kClientHeight = 519;
constexpr int kMemoWidth = 329;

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
    return FontOf({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                   QStringLiteral("WenQuanYi Micro Hei")},
                  pixelSize, bold, underline);
}

QGroupBox* MakeGroupBox(QWidget* parent, const QRect& geometry, const QString& caption) {
    auto* box = new QGroupBox(caption, parent);
    box->setGeometry(geometry);
    return box;
}

widgets::Label* MakeLabel(QWidget* parent, const QPoint& at, const QString& caption) {
    auto* label = new widgets::Label(caption, parent);
    label->move(at);
    return label;
}

widgets::Label* MakeSongLabel(QWidget* parent, const QPoint& at, const QString& caption,
                              const QFont& font, const QColor& colour) {
    auto* label = MakeLabel(parent, at, caption);
    label->setFont(font);
    label->setFontColour(colour);
    label->adjustSize();
    return label;
}

widgets::ComboBox* MakeComboBox(QWidget* parent, const QRect& geometry, const QString& text,
                                const QStringList& items, bool enabled) {
    auto* box = new widgets::ComboBox(parent);
    box->setGeometry(geometry);
    box->setItems(items);
    box->setText(text);
    box->setEnabled(enabled);
    return box;
}

widgets::EditBox* MakeEditBox(QWidget* parent, const QRect& geometry, const QString& text) {
    auto* box = new widgets::EditBox(parent);
    box->setGeometry(geometry);
    box->setText(text);
    return box;
}

widgets::EditBox* MakeSlotTextBox(QWidget* parent, const QRect& geometry) {
    auto* box = MakeEditBox(parent, geometry, QString());
    box->setGbkByteLimit(hex::kMaxHexTextBytes);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const QRect& geometry, const QString& caption,
                        bool enabled) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    button->setEnabled(enabled);
    return button;
}

const QStringList kModeItems{QStringLiteral("手动"), QStringLiteral("定时"),
                             QStringLiteral("应答")};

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
    BindEvents();
    new widgets::CaretBlinkLimit(this);
}

TForm1::~TForm1() {
    widgets::RunHandler([this] { FormDestroy(); });
}

void TForm1::CreateControls() {
    GroupBox1 = MakeGroupBox(this, {341, 0, 345, 169}, QStringLiteral("串口设置"));
    Label1 = MakeLabel(GroupBox1, {3, 27}, QStringLiteral("串口："));
    Label2 = MakeLabel(GroupBox1, {3, 54}, QStringLiteral("波特率："));
    Label3 = MakeLabel(GroupBox1, {3, 81}, QStringLiteral("数据位："));
    Label4 = MakeLabel(GroupBox1, {3, 108}, QStringLiteral("停止位："));
    Label5 = MakeLabel(GroupBox1, {3, 135}, QStringLiteral("校验位："));
    Label6 = MakeSongLabel(GroupBox1, {247, 29}, QStringLiteral("串口未打开"), Song(16),
                           terminal::kGreen);
    Label11 = MakeSongLabel(GroupBox1, {169, 29}, QStringLiteral("端口状态："), Song(16),
                            palette().color(QPalette::WindowText));
    Label25 = MakeSongLabel(GroupBox1, {189, 103}, QString::fromLatin1(kHomePageAddress),
                            Song(19, true, true), terminal::kMaroon);
    Label25->setCursor(Qt::PointingHandCursor);
    Label20 = MakeSongLabel(GroupBox1, {167, 78}, QStringLiteral("欢迎访问我的主页"),
                            Song(19, true), terminal::kBlue);
    ComboBox2 =
        MakeComboBox(GroupBox1, {61, 51, 100, 21}, QStringLiteral("9600"),
                     {QStringLiteral("110"), QStringLiteral("300"), QStringLiteral("600"),
                      QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                      QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"),
                      QStringLiteral("38400"), QStringLiteral("56000"), QStringLiteral("57600"),
                      QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("256000"),
                      QStringLiteral("500000")},
                     true);
    QStringList designedPorts;
    for (int n = 1; n <= 9; ++n) designedPorts << QStringLiteral("COM%1").arg(n);
    ComboBox1 =
        MakeComboBox(GroupBox1, {61, 24, 100, 21}, QStringLiteral("COM1"), designedPorts, true);
    ComboBox3 = MakeComboBox(
        GroupBox1, {61, 78, 100, 21}, QStringLiteral("8"),
        {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
        false);
    ComboBox4 =
        MakeComboBox(GroupBox1, {61, 105, 100, 21}, QStringLiteral("1"),
                     {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, false);
    ComboBox5 = MakeComboBox(GroupBox1, {61, 132, 100, 21}, QStringLiteral("None"),
                             {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                              QStringLiteral("Mark"), QStringLiteral("Space")},
                             false);
    Button7 = MakeButton(GroupBox1, {280, 144, 54, 18}, QStringLiteral("关闭串口"), false);
    // A child of the window, lying over the lower edge of the port group.
    Button1 = MakeButton(this, {550, 144, 59, 18}, QStringLiteral("打开串口"), true);

    GroupBox2 = MakeGroupBox(this, {335, 223, 351, 74}, QStringLiteral("发送数据1"));
    Label12 = MakeLabel(GroupBox2, {160, 47}, QStringLiteral("方式："));
    Label16 = MakeLabel(GroupBox2, {319, 56}, QStringLiteral("ms"));
    Edit_send1buff = MakeSlotTextBox(GroupBox2, {3, 20, 345, 21});
    Button_send1 = MakeButton(GroupBox2, {0, 47, 41, 21}, QStringLiteral("发送"), false);
    Edit_send1 = MakeEditBox(GroupBox2, {264, 47, 49, 21}, QStringLiteral("0"));
    ComboBox_send1 =
        MakeComboBox(GroupBox2, {202, 48, 56, 21}, QStringLiteral("手动"), kModeItems, false);

    GroupBox3 = MakeGroupBox(this, {335, 298, 351, 74}, QStringLiteral("发送数据2"));
    Label13 = MakeLabel(GroupBox3, {160, 47}, QStringLiteral("方式："));
    Label17 = MakeLabel(GroupBox3, {319, 56}, QStringLiteral("ms"));
    Edit_send2buff = MakeSlotTextBox(GroupBox3, {3, 20, 345, 21});
    Button_send2 = MakeButton(GroupBox3, {3, 47, 41, 21}, QStringLiteral("发送"), false);
    ComboBox_send2 =
        MakeComboBox(GroupBox3, {202, 47, 56, 21}, QStringLiteral("手动"), kModeItems, false);
    Edit_send2 = MakeEditBox(GroupBox3, {264, 47, 49, 21}, QStringLiteral("0"));

    GroupBox4 = MakeGroupBox(this, {335, 372, 351, 67}, QStringLiteral("发送数据3"));
    Label14 = MakeLabel(GroupBox4, {160, 39}, QStringLiteral("方式："));
    Label18 = MakeLabel(GroupBox4, {319, 47}, QStringLiteral("ms"));
    Edit_send3buff = MakeSlotTextBox(GroupBox4, {0, 12, 345, 21});
    Button_send3 = MakeButton(GroupBox4, {3, 39, 41, 21}, QStringLiteral("发送"), false);
    ComboBox_send3 =
        MakeComboBox(GroupBox4, {202, 39, 56, 21}, QStringLiteral("手动"), kModeItems, false);
    Edit_send3 = MakeEditBox(GroupBox4, {264, 39, 49, 21}, QStringLiteral("0"));

    GroupBox5 = MakeGroupBox(this, {335, 438, 351, 67}, QStringLiteral("发送数据4"));
    Label15 = MakeLabel(GroupBox5, {160, 39}, QStringLiteral("方式："));
    Label19 = MakeLabel(GroupBox5, {319, 51}, QStringLiteral("ms"));
    // Lies wholly above the group's visible area, yet takes the first place in its tab order.
    Edit4 = MakeEditBox(GroupBox5, {67, -27, 345, 21}, QString());
    Button_send4 = MakeButton(GroupBox5, {3, 39, 42, 21}, QStringLiteral("发送"), false);
    ComboBox_send4 =
        MakeComboBox(GroupBox5, {202, 39, 56, 21}, QStringLiteral("手动"), kModeItems, false);
    Edit_send4 = MakeEditBox(GroupBox5, {264, 39, 49, 21}, QStringLiteral("0"));
    Edit_send4buff = MakeSlotTextBox(GroupBox5, {0, 12, 345, 21});

    GroupBox6 = MakeGroupBox(this, {335, 168, 351, 57}, QStringLiteral("信息"));
    Label7 = MakeLabel(GroupBox6, {8, 16}, QStringLiteral("接收次数："));
    Label_rec_strs = MakeLabel(GroupBox6, {72, 16}, QStringLiteral("0"));
    Label9 = MakeLabel(GroupBox6, {156, 16}, QStringLiteral("接收字节："));
    Label_rec_bytes = MakeLabel(GroupBox6, {222, 16}, QStringLiteral("0"));
    Label8 = MakeLabel(GroupBox6, {6, 35}, QStringLiteral("发送次数："));
    Label10 = MakeLabel(GroupBox6, {156, 36}, QStringLiteral("发送字节："));
    Label_send_strs = MakeLabel(GroupBox6, {72, 36}, QStringLiteral("0"));
    Label_send_bytes = MakeLabel(GroupBox6, {222, 36}, QStringLiteral("0"));
    Button_clear_memo = MakeButton(GroupBox6, {307, 32, 41, 22}, QStringLiteral("清除"), true);

    Memo = new widgets::LogView(this);
    Memo->setGeometry(0, 0, kMemoWidth, kClientHeight);
    logMenu_ = new widgets::LogContextMenu(*Memo);

    Timer1 = new widgets::Timer(10, true, this);
    Timer_send1 = new widgets::Timer(1000, false, this);
    Timer_send2 = new widgets::Timer(1000, false, this);
    Timer_send3 = new widgets::Timer(1000, false, this);
    Timer_send4 = new widgets::Timer(1000, false, this);
}

void TForm1::SetTabOrder() {
    const QWidget* const chain[] = {ComboBox2,         ComboBox1,
                                    ComboBox3,         ComboBox4,
                                    ComboBox5,         Button7,
                                    Button1,           Edit_send1buff,
                                    Button_send1,      Edit_send1,
                                    ComboBox_send1,    Edit_send2buff,
                                    Button_send2,      ComboBox_send2,
                                    Edit_send2,        Edit_send3buff,
                                    Button_send3,      ComboBox_send3,
                                    Edit_send3,        Edit4,
                                    Button_send4,      ComboBox_send4,
                                    Edit_send4,        Edit_send4buff,
                                    Button_clear_memo, Memo};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));
    }
    ComboBox2->setFocus();
}

void TForm1::CreateTerminal() {
    const terminal::SlotControlSet slotControls{{
        {Edit_send1buff, Button_send1, ComboBox_send1, Edit_send1, Timer_send1},
        {Edit_send2buff, Button_send2, ComboBox_send2, Edit_send2, Timer_send2},
        {Edit_send3buff, Button_send3, ComboBox_send3, Edit_send3, Timer_send3},
        {Edit_send4buff, Button_send4, ComboBox_send4, Edit_send4, Timer_send4},
    }};
    port_ = std::make_unique<serial::SerialPort>();
    log_ = std::make_unique<terminal::TrafficLog>(*Memo);
    counters_ = std::make_unique<terminal::TrafficCounters>(*Label_rec_strs, *Label_rec_bytes,
                                                            *Label_send_strs, *Label_send_bytes);
    log_->SetCommitHook([this] { counters_->ShowCounts(); });
    panel_ = std::make_unique<terminal::PortPanel>(
        terminal::PortPanelControls{ComboBox1, ComboBox2, ComboBox3, Label6, Button1, Button7,
                                    slotControls},
        *port_);
    slots_ =
        std::make_unique<terminal::SendSlots>(slotControls, *port_, *log_, *counters_, *panel_);
    poller_ = std::make_unique<terminal::ReceivePoller>(
        *port_, *Timer1,
        terminal::ReceivePoller::Hooks{
            .polled = [this] { panel_->CloseIfDeviceLost(); },
            .frameEnded = [this](std::span<const std::uint8_t> frame) { FrameReceived(frame); },
        });
    reconnect_ = std::make_unique<terminal::Reconnect>(*panel_);
    logMenuEntries_ = std::make_unique<app::LogMenuEntries>(*this);
}

void TForm1::FrameReceived(std::span<const std::uint8_t> frame) {
    log_->AppendTrafficText(terminal::ReceivePrefix(), frame, terminal::RecordColour::Red);
    counters_->CountReceived(frame.size());
    log_->EndTrafficRecord(true);
    slots_->SendReplies();
}

void TForm1::BindEvents() {
    // Every handler runs through RunHandler, which shows what it raises.
    const auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { widgets::RunHandler([&] { (this->*handler)(); }); });
    };
    bind(this, &widgets::Form::activated, &TForm1::FormActivate);
    bind(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    bind(Button7, &QPushButton::clicked, &TForm1::Button7Click);
    bind(Button_clear_memo, &QPushButton::clicked, &TForm1::Button_clear_memoClick);
    bind(Button_send1, &QPushButton::clicked, &TForm1::Button_send1Click);
    bind(Timer_send1, &widgets::Timer::tick, &TForm1::Button_send1Click);
    bind(Button_send2, &QPushButton::clicked, &TForm1::Button_send2Click);
    bind(Button_send3, &QPushButton::clicked, &TForm1::Button_send3Click);
    bind(Button_send4, &QPushButton::clicked, &TForm1::Button_send4Click);
    bind(Timer_send2, &widgets::Timer::tick, &TForm1::Timer_send2Timer);
    bind(Timer_send3, &widgets::Timer::tick, &TForm1::Timer_send3Timer);
    bind(Timer_send4, &widgets::Timer::tick, &TForm1::Timer_send4Timer);
    bind(ComboBox_send1, &widgets::ComboBox::changed, &TForm1::ComboBox_send1Change);
    bind(ComboBox_send2, &widgets::ComboBox::changed, &TForm1::ComboBox_send2Change);
    bind(ComboBox_send3, &widgets::ComboBox::changed, &TForm1::ComboBox_send3Change);
    bind(ComboBox_send4, &widgets::ComboBox::changed, &TForm1::ComboBox_send4Change);
    bind(Edit_send1, &widgets::EditBox::changed, &TForm1::Edit_send1Change);
    bind(Edit_send2, &widgets::EditBox::changed, &TForm1::Edit_send2Change);
    bind(Edit_send3, &widgets::EditBox::changed, &TForm1::Edit_send3Change);
    bind(Edit_send4, &widgets::EditBox::changed, &TForm1::Edit_send4Change);
    bind(Timer1, &widgets::Timer::tick, &TForm1::Timer1Timer);
    bind(Label25, &widgets::Label::clicked, &TForm1::Label25Click);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    widgets::Form::resizeEvent(event);
    Memo->resize(kMemoWidth, event->size().height());
}

namespace {

std::array<std::string, 4> TextsOf(const std::array<widgets::EditBox*, 4>& boxes) {
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < boxes.size(); ++i) texts[i] = boxes[i]->text().toStdString();
    return texts;
}

void ShowTexts(const std::array<widgets::EditBox*, 4>& boxes,
               const std::array<std::string, 4>& texts) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        boxes[i]->setText(QString::fromStdString(texts[i]));
    }
}

}  // namespace

// The port keeps the COM number shown and the baud rate the item equal to the text shown,
// whatever was chosen or typed; the other boxes keep their item index.
settings::StoredSettings TForm1::SettingsShown() const {
    return {.choices = {settings::StoredPortOf(ComboBox1->text().toStdString()),
                        ComboBox2->findText(ComboBox2->text()), ComboBox3->itemIndex(),
                        ComboBox4->itemIndex(), ComboBox5->itemIndex()},
            .slotTexts = TextsOf({Edit_send1buff, Edit_send2buff, Edit_send3buff, Edit_send4buff}),
            .intervals = TextsOf({Edit_send1, Edit_send2, Edit_send3, Edit_send4})};
}

// In the file's order, each box by its own rule; an interval box raises its change event
// where its text changes.
void TForm1::ShowSettings(const settings::StoredSettings& values) {
    if (const auto port = settings::ShownPortOf(values.choices[settings::kPortChoice])) {
        ComboBox1->setItemIndex(-1);
        ComboBox1->setText(QString::fromStdString(*port));
    }
    widgets::ComboBox* const indexed[] = {ComboBox2, ComboBox3, ComboBox4, ComboBox5};
    for (std::size_t i = 0; i < std::size(indexed); ++i) {
        indexed[i]->setItemIndex(values.choices[settings::kBaudRateChoice + i]);
    }
    ShowTexts({Edit_send1buff, Edit_send2buff, Edit_send3buff, Edit_send4buff}, values.slotTexts);
    ShowTexts({Edit_send1, Edit_send2, Edit_send3, Edit_send4}, values.intervals);
}

void TForm1::FormActivate() {
    ShowSettings(settings::LoadSettings());
    counters_->ResetCounters();
    panel_->RebuildPortList();
}

void TForm1::FormDestroy() { settings::SaveSettings(SettingsShown()); }

void TForm1::Button1Click() { panel_->Open(); }
void TForm1::Button7Click() { panel_->Close(); }
void TForm1::Button_clear_memoClick() {
    log_->Clear();
    counters_->Clear();
}
void TForm1::Button_send1Click() { slots_->SlotSend(1); }
void TForm1::Button_send2Click() { slots_->SlotSend(2); }
void TForm1::Button_send3Click() { slots_->SlotSend(3); }
void TForm1::Button_send4Click() { slots_->SlotSend(4); }
void TForm1::Timer_send2Timer() { slots_->SlotTimedSend(2); }
void TForm1::Timer_send3Timer() { slots_->SlotTimedSend(3); }
void TForm1::Timer_send4Timer() { slots_->SlotTimedSend(4); }
void TForm1::ComboBox_send1Change() { slots_->ModeChanged(1); }
void TForm1::ComboBox_send2Change() { slots_->ModeChanged(2); }
void TForm1::ComboBox_send3Change() { slots_->ModeChanged(3); }
void TForm1::ComboBox_send4Change() { slots_->ModeChanged(4); }
void TForm1::Edit_send1Change() { slots_->IntervalChanged(1); }
void TForm1::Edit_send2Change() { slots_->IntervalChanged(2); }
void TForm1::Edit_send3Change() { slots_->IntervalChanged(3); }
void TForm1::Edit_send4Change() { slots_->IntervalChanged(4); }
void TForm1::Timer1Timer() { poller_->Tick(); }

void TForm1::Label25Click() {
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromLatin1(kHomePageAddress)));
}
