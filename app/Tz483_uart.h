#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "widgets/combo_box.h"
#include "widgets/edit_box.h"
#include "widgets/form.h"
#include "widgets/label.h"
#include "widgets/log_context_menu.h"
#include "widgets/log_view.h"
#include "widgets/timer.h"

#include "terminal/session.h"

namespace app {
class LogMenuEntries;
class ProtocolOptions;
class TerminalControls;
}  // namespace app
namespace settings {
struct StoredSettings;
}

// The web address shown by Label25 and opened by a click on it.
inline constexpr char kHomePageAddress[] = "example.com";

// The main window: every control of the terminal in its fixed layout, each event bound to its
// handler. The handlers pass each event on to the terminal's session, which owns the parts.
class TForm1 : public widgets::Form {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Port settings.
    QGroupBox* GroupBox1;
    widgets::Label* Label1;
    widgets::Label* Label2;
    widgets::Label* Label3;
    widgets::Label* Label4;
    widgets::Label* Label5;
    widgets::Label* Label6;
    widgets::Label* Label11;
    widgets::Label* Label25;
    widgets::Label* Label20;
    widgets::ComboBox* ComboBox2;
    widgets::ComboBox* ComboBox1;
    widgets::ComboBox* ComboBox3;
    widgets::ComboBox* ComboBox4;
    widgets::ComboBox* ComboBox5;
    QPushButton* Button7;
    QPushButton* Button1;

    // Send slot 1.
    QGroupBox* GroupBox2;
    widgets::Label* Label12;
    widgets::Label* Label16;
    widgets::EditBox* Edit_send1buff;
    QPushButton* Button_send1;
    widgets::EditBox* Edit_send1;
    widgets::ComboBox* ComboBox_send1;

    // Send slot 2.
    QGroupBox* GroupBox3;
    widgets::Label* Label13;
    widgets::Label* Label17;
    widgets::EditBox* Edit_send2buff;
    QPushButton* Button_send2;
    widgets::ComboBox* ComboBox_send2;
    widgets::EditBox* Edit_send2;

    // Send slot 3.
    QGroupBox* GroupBox4;
    widgets::Label* Label14;
    widgets::Label* Label18;
    widgets::EditBox* Edit_send3buff;
    QPushButton* Button_send3;
    widgets::ComboBox* ComboBox_send3;
    widgets::EditBox* Edit_send3;

    // Send slot 4.
    QGroupBox* GroupBox5;
    widgets::Label* Label15;
    widgets::Label* Label19;
    widgets::EditBox* Edit4;
    QPushButton* Button_send4;
    widgets::ComboBox* ComboBox_send4;
    widgets::EditBox* Edit_send4;
    widgets::EditBox* Edit_send4buff;

    // Counters.
    QGroupBox* GroupBox6;
    widgets::Label* Label7;
    widgets::Label* Label_rec_strs;
    widgets::Label* Label9;
    widgets::Label* Label_rec_bytes;
    widgets::Label* Label8;
    widgets::Label* Label10;
    widgets::Label* Label_send_strs;
    widgets::Label* Label_send_bytes;
    QPushButton* Button_clear_memo;

    widgets::LogView* Memo;

    widgets::Timer* Timer1;
    widgets::Timer* Timer_send1;
    widgets::Timer* Timer_send2;
    widgets::Timer* Timer_send3;
    widgets::Timer* Timer_send4;

    // Event handlers.
    void FormActivate();
    void FormDestroy();
    void Button1Click();
    void Button7Click();
    void Button_clear_memoClick();
    void Button_send1Click();
    void Button_send2Click();
    void Button_send3Click();
    void Button_send4Click();
    void Timer_send2Timer();
    void Timer_send3Timer();
    void Timer_send4Timer();
    void ComboBox_send1Change();
    void ComboBox_send2Change();
    void ComboBox_send3Change();
    void ComboBox_send4Change();
    void Edit_send1Change();
    void Edit_send2Change();
    void Edit_send3Change();
    void Edit_send4Change();
    void Timer1Timer();
    void Label25Click();
    void ComboBox1DropDown();

    // The terminal below the window.
    terminal::Session& session() { return *session_; }
    // Its parts, for the tests that drive the window.
    serial::SerialPort& port() { return session_->port(); }
    terminal::TrafficLog& log() { return session_->log(); }
    terminal::TrafficCounters& counters() { return session_->counters(); }
    terminal::PortPanel& panel() { return session_->panel(); }
    terminal::SendSlots& sendSlots() { return session_->sendSlots(); }
    terminal::ReceivePoller& poller() { return session_->poller(); }
    terminal::Reconnect& reconnect() { return session_->reconnect(); }
    // The log's context menu, where the features beyond the window's controls live.
    widgets::LogContextMenu& logMenu() { return *logMenu_; }
    app::LogMenuEntries& logMenuEntries() { return *logMenuEntries_; }
    // comdebug's own options: framing, checksums, reply patterns, the time in the log.
    app::ProtocolOptions& protocolOptions() { return *protocolOptions_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void CreateControls();
    QWidget* Control(std::string_view name) const;
    void SetTabOrder();
    void BindEvents();
    void CreateTerminal();
    settings::StoredSettings SettingsShown() const;
    void ShowSettings(const settings::StoredSettings& values);

    // Declared before the session, which uses them to its end.
    std::unique_ptr<app::TerminalControls> terminalControls_;
    std::unique_ptr<terminal::Session> session_;
    widgets::LogContextMenu* logMenu_;  // owned by Memo
    std::unique_ptr<app::LogMenuEntries> logMenuEntries_;
    std::unique_ptr<app::ProtocolOptions> protocolOptions_;
    // Until the settings are shown, the boxes hold the designed texts, which are no one's
    // choice: a run stopped before that must leave the files as they were.
    bool settingsLoaded_ = false;
};

// The one main window, set when the application creates it.
extern TForm1* Form1;
