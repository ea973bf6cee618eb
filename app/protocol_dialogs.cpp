/*
 * Builds the two option dialogs and turns their widgets into protocol options and back. Each
 * constructor fills the fields from the current options. OK runs the dialog's accept(), which
 * calls Read(): a bad field puts its message in the red label and keeps the dialog open, while a
 * good result is stored in chosen_ and closes it. Both dialogs share ChecksumFields for the
 * checksum rows, and the text syntax is left to the protocol parsers.
 */
#include "app/protocol_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {
namespace {

using protocol::Parsed;

// These values are the positions of the entries in the combo boxes, so they must stay in the order
// of the addItems() calls.
enum OrderChoice { kOwnOrder, kHighFirst, kLowFirst };
enum SilenceChoice { kTwoPolls, kMilliseconds, kCharacters };

// width counts bytes, and each byte takes two digits: 0x1F with width 2 becomes "0x001F".
QString Hex(std::uint32_t value, std::size_t width) {
    return QStringLiteral("0x") +
           QString::number(value, 16).toUpper().rightJustified(static_cast<int>(2 * width), u'0');
}

// The line edit has no parent yet; the form's widget takes ownership of it through the layout.
QLineEdit* AddLine(QFormLayout& form, const QString& label, const QString& name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    form.addRow(label, edit);
    return edit;
}

QLabel* AddError(QVBoxLayout& layout) {
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("error"));
    error->setStyleSheet(QStringLiteral("color: red"));
    error->setWordWrap(true);
    error->hide();
    layout.addWidget(error);
    return error;
}

void AddButtons(QDialog& dialog, QVBoxLayout& layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout.addWidget(buttons);
}

// An empty error hides the label, which clears the message of an earlier attempt.
void ShowError(QLabel& label, const std::string& error) {
    label.setText(QString::fromStdString(error));
    label.setVisible(!error.empty());
}

// Trimmed, so that a field holding only spaces counts as empty.
std::string Text(const QLineEdit& edit) { return edit.text().trimmed().toStdString(); }

}  // namespace

ChecksumFields::ChecksumFields(QFormLayout& form, const QString& noneText,
                               const QString& objectPrefix)
    : name_(new QComboBox), order_(new QComboBox), skip_(new QLineEdit) {
    name_->setObjectName(objectPrefix + QStringLiteral("Name"));
    order_->setObjectName(objectPrefix + QStringLiteral("Order"));
    skip_->setObjectName(objectPrefix + QStringLiteral("Skip"));
    // The "none" entry takes index 0, so catalogue entry i sits at i + 1. Show and Read both rely
    // on this shift.
    name_->addItem(noneText);
    for (const protocol::ChecksumInfo& info : protocol::ChecksumCatalogue()) {
        // The check value over "123456789" tells algorithms with the same short name apart.
        name_->addItem(QStringLiteral("%1 (%2)").arg(
            QString::fromUtf8(info.name.data(), static_cast<int>(info.name.size())),
            Hex(info.check, info.width)));
    }
    order_->addItems(
        {QStringLiteral("算法默认"), QStringLiteral("高字节在前"), QStringLiteral("低字节在前")});
    form.addRow(QStringLiteral("校验"), name_);
    form.addRow(QStringLiteral("字节序"), order_);
    form.addRow(QStringLiteral("跳过前面字节数"), skip_);
}

void ChecksumFields::Show(const std::optional<protocol::ChecksumOption>& option) {
    // Uses the numeric value of kind as the catalogue position: kind 0 selects index 1, and no
    // option selects index 0.
    name_->setCurrentIndex(option ? static_cast<int>(option->kind) + 1 : 0);
    // An order equal to the algorithm's default is shown as the default entry, even if it was once
    // chosen explicitly.
    const bool own = !option || option->order == protocol::InfoOf(option->kind).defaultOrder;
    order_->setCurrentIndex(own                                               ? kOwnOrder
                            : option->order == protocol::ByteOrder::HighFirst ? kHighFirst
                                                                              : kLowFirst);
    skip_->setText(QString::number(option ? option->skip : 0));
}

// Puts the fields together as option text and has ParseChecksumOption judge it. Low byte first
// with a skip of 2 gives the name followed by ":le@2"; the default order adds no suffix. The outer
// value says whether reading worked, the inner one whether a checksum was chosen.
Parsed<std::optional<protocol::ChecksumOption>> ChecksumFields::Read() const {
    using Result = Parsed<std::optional<protocol::ChecksumOption>>;
    // No checksum is a good result, so the order and skip fields are not looked at, whatever they
    // contain.
    if (name_->currentIndex() <= 0) return Result::Good(std::nullopt);
    const std::size_t index = static_cast<std::size_t>(name_->currentIndex() - 1);
    std::string text(protocol::ChecksumCatalogue()[index].name);
    if (order_->currentIndex() == kHighFirst) text += ":be";
    if (order_->currentIndex() == kLowFirst) text += ":le";
    const std::string skip = Text(*skip_);
    // An empty skip field leaves the "@" part out instead of failing.
    if (!skip.empty()) text += "@" + skip;
    const Parsed<protocol::ChecksumOption> parsed = protocol::ParseChecksumOption(text);
    // The skip is the only part typed by hand, so the error is put under that field's label.
    if (!parsed.value) return Result::Bad("跳过前面字节数: " + parsed.error);
    return Result::Good(parsed.value);
}

// chosen_ starts as the current options and changes only on a successful accept(). rate is the
// line's baud rate, empty when none is known.
FramingDialog::FramingDialog(const protocol::Options& current, std::optional<std::uint32_t> rate,
                             QWidget* parent)
    : QDialog(parent), chosen_(current), rate_(rate) {
    setWindowTitle(QStringLiteral("帧与校验"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    silence_ = new QComboBox;
    silence_->setObjectName(QStringLiteral("silence"));
    silence_->addItems({QStringLiteral("两次空轮询（默认）"), QStringLiteral("静默毫秒数"),
                        QStringLiteral("静默字符时间数")});
    form->addRow(QStringLiteral("帧结束于"), silence_);
    gap_ = AddLine(*form, QStringLiteral("静默长度"), QStringLiteral("gap"));
    modbusTiming_ = new QCheckBox(QStringLiteral("19200 波特以上用 Modbus RTU 的固定时间"));
    modbusTiming_->setObjectName(QStringLiteral("modbusTiming"));
    form->addRow(QString(), modbusTiming_);
    end_ = AddLine(*form, QStringLiteral("结束字节（十六进制）"), QStringLiteral("end"));
    maxLength_ = AddLine(*form, QStringLiteral("最大帧长（1–4096）"), QStringLiteral("maxLength"));
    // Built here and not in the initializer list, because it adds its rows to the form at this
    // point, between the maximum length and the time box.
    check_.emplace(*form, QStringLiteral("不校验接收"), QStringLiteral("check"));
    time_ = new QCheckBox(QStringLiteral("日志显示时间"));
    time_->setObjectName(QStringLiteral("time"));
    form->addRow(QString(), time_);
    error_ = AddError(*layout);
    AddButtons(*this, *layout);

    const protocol::FrameOptions& frame = current.frame;
    silence_->setCurrentIndex(
        frame.silence == protocol::FrameOptions::Silence::Milliseconds ? kMilliseconds
        : frame.silence == protocol::FrameOptions::Silence::Characters ? kCharacters
                                                                       : kTwoPolls);
    // The gap field serves both units, so it is filled only for the kind in use; with polls it
    // stays empty.
    if (frame.silence == protocol::FrameOptions::Silence::Milliseconds)
        gap_->setText(QString::number(frame.gapMs));
    if (frame.silence == protocol::FrameOptions::Silence::Characters) {
        gap_->setText(QString::fromStdString(protocol::GapCharsText(frame.gapChars, false)));
    }
    modbusTiming_->setChecked(frame.modbusTiming);
    end_->setText(QString::fromStdString(protocol::HexBytesText(frame.end)));
    maxLength_->setText(QString::number(frame.maxLength));
    check_->Show(current.checkReceived);
    time_->setChecked(current.logTime);
    connect(silence_, &QComboBox::currentIndexChanged, this, [this] { ShowSilenceChoice(); });
    // Called once by hand: the signal was connected after the index was set, so the first state
    // would otherwise not reach the fields.
    ShowSilenceChoice();
}

// Disabling keeps what was typed, so switching back brings it up again; Read ignores these fields
// when the choice does not use them.
void FramingDialog::ShowSilenceChoice() {
    gap_->setEnabled(silence_->currentIndex() != kTwoPolls);
    modbusTiming_->setEnabled(silence_->currentIndex() == kCharacters);
}

// Checks the fields from top to bottom and returns at the first bad one, with the field's label in
// front of the reason. Nothing is stored here; accept() does that.
Parsed<protocol::Options> FramingDialog::Read() const {
    using Result = Parsed<protocol::Options>;
    using Silence = protocol::FrameOptions::Silence;
    // Starts from chosen_, so that options without a field in this dialog keep their values.
    protocol::Options options = chosen_;
    protocol::FrameOptions& frame = options.frame;
    // All silence settings are reset first, so that a value from the former choice does not remain
    // beside the new one.
    frame.silence = Silence::Polls;
    frame.gapMs = 0;
    frame.gapChars = 0;
    frame.modbusTiming = false;
    const std::string gap = Text(*gap_);
    if (silence_->currentIndex() == kMilliseconds) {
        const Parsed<int> ms = protocol::ParseGapMs(gap);
        if (!ms.value) return Result::Bad("静默长度 " + ms.error);
        frame.silence = Silence::Milliseconds;
        frame.gapMs = *ms.value;
    } else if (silence_->currentIndex() == kCharacters) {
        const auto chars = protocol::ParseGapChars(gap);
        if (!chars.value) return Result::Bad("静默长度 " + chars.error);
        // A character's length in time depends on the rate: at 9600 baud with 10 bits each, 3.5
        // characters last 35 / 9600 s, about 3.6 ms. Without a rate this choice is turned down.
        if (!rate_)
            return Result::Bad("静默字符时间数 needs the line's baud rate, and none is known");
        frame.silence = Silence::Characters;
        frame.gapChars = chars.value->first;
        // The typed text can ask for the fixed timing as well, so either the box or the parser's
        // flag switches it on.
        frame.modbusTiming = modbusTiming_->isChecked() || chars.value->second;
    }
    // An empty field means no end bytes, so the former ones are removed before the text is looked
    // at.
    frame.end.clear();
    if (const std::string end = Text(*end_); !end.empty()) {
        const auto bytes = protocol::ParseFrameEnd(end);
        if (!bytes.value) return Result::Bad("结束字节 " + bytes.error);
        frame.end = *bytes.value;
    }
    // Unlike the end bytes, an empty maximum length gets no special treatment here and goes to the
    // parser as it is.
    const auto max = protocol::ParseFrameMax(Text(*maxLength_));
    if (!max.value) return Result::Bad("最大帧长 " + max.error);
    frame.maxLength = *max.value;
    const auto check = check_->Read();
    if (!check.value) return Result::Bad(check.error);
    // The value inside may itself be empty, which means received frames are not checked.
    options.checkReceived = *check.value;
    options.logTime = time_->isChecked();
    return Result::Good(options);
}

// The OK button is connected to QDialog::accept, which is virtual, so it arrives here. Returning
// without calling the base version keeps the dialog open for a correction.
void FramingDialog::accept() {
    const Parsed<protocol::Options> read = Read();
    ShowError(*error_, read.error);
    if (!read.value) return;
    chosen_ = *read.value;
    QDialog::accept();
}

SlotOptionsDialog::SlotOptionsDialog(std::size_t slot, const protocol::SlotOptions& current,
                                     QWidget* parent)
    : QDialog(parent), chosen_(current) {
    // slot counts from 0 while the title counts from 1, so slot 0 is shown as 1.
    setWindowTitle(QStringLiteral("发送数据%1 的校验与应答条件").arg(slot + 1));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    checksum_.emplace(*form, QStringLiteral("不加校验"), QStringLiteral("checksum"));
    pattern_ =
        AddLine(*form, QStringLiteral("应答条件（如 01 03 ?? ?? *）"), QStringLiteral("pattern"));
    error_ = AddError(*layout);
    AddButtons(*this, *layout);
    checksum_->Show(current.checksum);
    pattern_->setText(QString::fromStdString(current.match.Text()));
}

Parsed<protocol::SlotOptions> SlotOptionsDialog::Read() const {
    using Result = Parsed<protocol::SlotOptions>;
    // Starts from default options and not from chosen_, as FramingDialog does, so a member not set
    // below gets its default.
    protocol::SlotOptions options;
    const auto checksum = checksum_->Read();
    if (!checksum.value) return Result::Bad(checksum.error);
    options.checksum = *checksum.value;
    // Empty text is passed on too; what it means is up to ParseReplyPattern.
    const auto pattern = protocol::ParseReplyPattern(Text(*pattern_));
    if (!pattern.value) return Result::Bad("应答条件 " + pattern.error);
    options.match = *pattern.value;
    return Result::Good(options);
}

void SlotOptionsDialog::accept() {
    const Parsed<protocol::SlotOptions> read = Read();
    ShowError(*error_, read.error);
    if (!read.value) return;
    // Stored only after both fields were read, so a bad pattern does not leave a new checksum
    // behind on its own.
    chosen_ = *read.value;
    QDialog::accept();
}

}  // namespace app
