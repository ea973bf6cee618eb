#pragma once

#include <QRect>
#include <QStringList>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "terminal/slot_rules.h"

class QGroupBox;
class QPushButton;
class TForm1;
namespace widgets {
class ComboBox;
class EditBox;
class Label;
class LogView;
class Timer;
}  // namespace widgets

namespace app {

// The window's member that holds the control; its type is the kind of control.
using ControlMember = std::variant<QGroupBox * TForm1::*, widgets::Label * TForm1::*,
                                   widgets::ComboBox * TForm1::*, widgets::EditBox * TForm1::*,
                                   QPushButton * TForm1::*, widgets::LogView * TForm1::*>;

// One control of the main window as it is created.
struct ControlPlace {
    // The control's name, also its Qt object name, by which tests find it.
    std::string_view name;
    ControlMember member;
    // The group box it lies in; empty for the window itself.
    std::string_view parent;
    // Left and top within the parent, width and height. A label sizes itself to its caption.
    QRect geometry;
    // Caption or text (UTF-8).
    const char* text;
    // A combo box's list; nullptr for none.
    const QStringList* items = nullptr;
    // Its place in its parent's tab order; -1 for a control the tab key never reaches.
    int tabOrder = -1;
    bool enabled = true;
};

// The four send slots, one row each: their controls and the handlers their events run.
struct SlotRow {
    widgets::EditBox* TForm1::*text;
    QPushButton* TForm1::*send;
    widgets::ComboBox* TForm1::*mode;
    widgets::EditBox* TForm1::*interval;
    widgets::Timer* TForm1::*timer;
    void (TForm1::*sendClick)();
    void (TForm1::*timerTick)();  // slot 1's timer runs the button's handler
    void (TForm1::*modeChange)();
    void (TForm1::*intervalChange)();
};

std::span<const SlotRow, terminal::kSlotCount> SlotRows();

// Every control, in creation order (later ones lie above earlier ones).
std::span<const ControlPlace> WindowLayout();
const ControlPlace& PlaceOf(std::string_view name);

// The keyboard's path through the window: the window's own tab order, a group box standing
// for its controls in their order.
std::vector<std::string_view> TabChain();

}  // namespace app
