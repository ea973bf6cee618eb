/*
 * Holds the window's design as static tables and answers questions about it. One table gives each
 * control its name, form member, parent, place and starting state; the other ties the widgets and
 * handlers of each send slot together. The lookups hand out views, references or names that point
 * into these tables, so nothing is copied and the results stay good while the program runs.
 * TabChain works out the keyboard order from the parent and tab order columns, so moving a control
 * in that order means changing its row and not the code.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "app/Tz483_uart.h"

namespace app {
namespace {

// The combo box rows in kLayout point at these lists instead of copying them, so the lists need
// static lifetime. They are filled at program start, before main; a static initialiser in another
// source file could run earlier and find them still empty. The text a row starts with should be
// one of its list's entries, as "9600" is here.
const QStringList kBaudRates{"110",    "300",    "600",    "1200",  "2400",  "4800",
                             "9600",   "14400",  "19200",  "38400", "56000", "57600",
                             "115200", "128000", "256000", "500000"};
// Until the port list is first rebuilt.
const QStringList kDesignedPorts{"COM1", "COM2", "COM3", "COM4", "COM5",
                                 "COM6", "COM7", "COM8", "COM9"};
// The boxes for data bits, stop bits and parity start disabled in kLayout, with "8", "1" and
// "None" as their texts.
const QStringList kDataBits{"5", "6", "7", "8"};
const QStringList kStopBits{"1", "1.5", "2"};
const QStringList kParities{"None", "Odd", "Even", "Mark", "Space"};
// The order is part of the meaning: a slot's mode is read and set as a position in this list,
// counted from 0 for "手动" to 2 for "应答". A new entry in the middle would shift the ones after it
// against terminal::SendMode.
const QStringList kModes{"手动", "定时", "应答"};

// name, member, parent, {left, top, width, height}, text[, items[, tab order[, enabled]]]
// One row a line: tests/e2e/comdebug_e2e.py reads the places from here.
// clang-format off
const ControlPlace kLayout[] = {
    {"GroupBox1", &TForm1::GroupBox1, "", {341, 0, 345, 169}, "串口设置", nullptr, 0},
    {"Label1", &TForm1::Label1, "GroupBox1", {3, 27, 36, 13}, "串口："},
    {"Label2", &TForm1::Label2, "GroupBox1", {3, 54, 48, 13}, "波特率："},
    {"Label3", &TForm1::Label3, "GroupBox1", {3, 81, 48, 13}, "数据位："},
    {"Label4", &TForm1::Label4, "GroupBox1", {3, 108, 48, 13}, "停止位："},
    {"Label5", &TForm1::Label5, "GroupBox1", {3, 135, 48, 13}, "校验位："},
    {"Label6", &TForm1::Label6, "GroupBox1", {247, 29, 80, 16}, "串口未打开"},
    {"Label11", &TForm1::Label11, "GroupBox1", {169, 29, 80, 16}, "端口状态："},
    {"Label25", &TForm1::Label25, "GroupBox1", {189, 103, 132, 19}, kHomePageAddress},
    {"Label20", &TForm1::Label20, "GroupBox1", {167, 78, 160, 19}, "欢迎访问我的主页"},
    {"ComboBox2", &TForm1::ComboBox2, "GroupBox1", {61, 51, 100, 21}, "9600", &kBaudRates, 0},
    {"ComboBox1", &TForm1::ComboBox1, "GroupBox1", {61, 24, 100, 21}, "COM1", &kDesignedPorts, 1},
    {"ComboBox3", &TForm1::ComboBox3, "GroupBox1", {61, 78, 100, 21}, "8", &kDataBits, 2, false},
    {"ComboBox4", &TForm1::ComboBox4, "GroupBox1", {61, 105, 100, 21}, "1", &kStopBits, 3, false},
    {"ComboBox5", &TForm1::ComboBox5, "GroupBox1", {61, 132, 100, 21}, "None", &kParities, 4, false},
    {"Button7", &TForm1::Button7, "GroupBox1", {280, 144, 54, 18}, "关闭串口", nullptr, 5, false},
    {"Button1", &TForm1::Button1, "", {550, 144, 59, 18}, "打开串口", nullptr, 1},
    {"GroupBox2", &TForm1::GroupBox2, "", {335, 223, 351, 74}, "发送数据1", nullptr, 2},
    {"Label12", &TForm1::Label12, "GroupBox2", {160, 47, 36, 13}, "方式："},
    {"Label16", &TForm1::Label16, "GroupBox2", {319, 56, 13, 13}, "ms"},
    {"Edit_send1buff", &TForm1::Edit_send1buff, "GroupBox2", {3, 20, 345, 21}, "", nullptr, 0},
    {"Button_send1", &TForm1::Button_send1, "GroupBox2", {0, 47, 41, 21}, "发送", nullptr, 1, false},
    {"Edit_send1", &TForm1::Edit_send1, "GroupBox2", {264, 47, 49, 21}, "0", nullptr, 2},
    {"ComboBox_send1", &TForm1::ComboBox_send1, "GroupBox2", {202, 48, 56, 21}, "手动", &kModes, 3, false},
    {"GroupBox3", &TForm1::GroupBox3, "", {335, 298, 351, 74}, "发送数据2", nullptr, 3},
    {"Label13", &TForm1::Label13, "GroupBox3", {160, 47, 36, 13}, "方式："},
    {"Label17", &TForm1::Label17, "GroupBox3", {319, 56, 13, 13}, "ms"},
    {"Edit_send2buff", &TForm1::Edit_send2buff, "GroupBox3", {3, 20, 345, 21}, "", nullptr, 0},
    {"Button_send2", &TForm1::Button_send2, "GroupBox3", {3, 47, 41, 21}, "发送", nullptr, 1, false},
    {"ComboBox_send2", &TForm1::ComboBox_send2, "GroupBox3", {202, 47, 56, 21}, "手动", &kModes, 2, false},
    {"Edit_send2", &TForm1::Edit_send2, "GroupBox3", {264, 47, 49, 21}, "0", nullptr, 3},
    {"GroupBox4", &TForm1::GroupBox4, "", {335, 372, 351, 67}, "发送数据3", nullptr, 4},
    {"Label14", &TForm1::Label14, "GroupBox4", {160, 39, 36, 13}, "方式："},
    {"Label18", &TForm1::Label18, "GroupBox4", {319, 47, 13, 13}, "ms"},
    {"Edit_send3buff", &TForm1::Edit_send3buff, "GroupBox4", {0, 12, 345, 21}, "", nullptr, 0},
    {"Button_send3", &TForm1::Button_send3, "GroupBox4", {3, 39, 41, 21}, "发送", nullptr, 1, false},
    {"ComboBox_send3", &TForm1::ComboBox_send3, "GroupBox4", {202, 39, 56, 21}, "手动", &kModes, 2, false},
    {"Edit_send3", &TForm1::Edit_send3, "GroupBox4", {264, 39, 49, 21}, "0", nullptr, 3},
    {"GroupBox5", &TForm1::GroupBox5, "", {335, 438, 351, 67}, "发送数据4", nullptr, 5},
    {"Label15", &TForm1::Label15, "GroupBox5", {160, 39, 36, 13}, "方式："},
    {"Label19", &TForm1::Label19, "GroupBox5", {319, 51, 13, 13}, "ms"},
    {"Edit4", &TForm1::Edit4, "GroupBox5", {67, -27, 345, 21}, "", nullptr, 0},
    {"Button_send4", &TForm1::Button_send4, "GroupBox5", {3, 39, 42, 21}, "发送", nullptr, 1, false},
    {"ComboBox_send4", &TForm1::ComboBox_send4, "GroupBox5", {202, 39, 56, 21}, "手动", &kModes, 2, false},
    {"Edit_send4", &TForm1::Edit_send4, "GroupBox5", {264, 39, 49, 21}, "0", nullptr, 3},
    {"Edit_send4buff", &TForm1::Edit_send4buff, "GroupBox5", {0, 12, 345, 21}, "", nullptr, 4},
    {"GroupBox6", &TForm1::GroupBox6, "", {335, 168, 351, 57}, "信息", nullptr, 6},
    {"Label7", &TForm1::Label7, "GroupBox6", {8, 16, 60, 13}, "接收次数："},
    {"Label_rec_strs", &TForm1::Label_rec_strs, "GroupBox6", {72, 16, 6, 13}, "0"},
    {"Label9", &TForm1::Label9, "GroupBox6", {156, 16, 60, 13}, "接收字节："},
    {"Label_rec_bytes", &TForm1::Label_rec_bytes, "GroupBox6", {222, 16, 6, 13}, "0"},
    {"Label8", &TForm1::Label8, "GroupBox6", {6, 35, 60, 13}, "发送次数："},
    {"Label10", &TForm1::Label10, "GroupBox6", {156, 36, 60, 13}, "发送字节："},
    {"Label_send_strs", &TForm1::Label_send_strs, "GroupBox6", {72, 36, 6, 13}, "0"},
    {"Label_send_bytes", &TForm1::Label_send_bytes, "GroupBox6", {222, 36, 6, 13}, "0"},
    {"Button_clear_memo", &TForm1::Button_clear_memo, "GroupBox6", {307, 32, 41, 22}, "清除", nullptr, 0},
    {"Memo", &TForm1::Memo, "", {0, 0, 329, 519}, "", nullptr, 7},
};
// clang-format on

const SlotRow kSlotRows[] = {
    {&TForm1::Edit_send1buff, &TForm1::Button_send1, &TForm1::ComboBox_send1, &TForm1::Edit_send1,
     &TForm1::Timer_send1, &TForm1::Button_send1Click, &TForm1::Button_send1Click,
     &TForm1::ComboBox_send1Change, &TForm1::Edit_send1Change},
    {&TForm1::Edit_send2buff, &TForm1::Button_send2, &TForm1::ComboBox_send2, &TForm1::Edit_send2,
     &TForm1::Timer_send2, &TForm1::Button_send2Click, &TForm1::Timer_send2Timer,
     &TForm1::ComboBox_send2Change, &TForm1::Edit_send2Change},
    {&TForm1::Edit_send3buff, &TForm1::Button_send3, &TForm1::ComboBox_send3, &TForm1::Edit_send3,
     &TForm1::Timer_send3, &TForm1::Button_send3Click, &TForm1::Timer_send3Timer,
     &TForm1::ComboBox_send3Change, &TForm1::Edit_send3Change},
    {&TForm1::Edit_send4buff, &TForm1::Button_send4, &TForm1::ComboBox_send4, &TForm1::Edit_send4,
     &TForm1::Timer_send4, &TForm1::Button_send4Click, &TForm1::Timer_send4Timer,
     &TForm1::ComboBox_send4Change, &TForm1::Edit_send4Change},
};

}  // namespace

// The span has a fixed extent, so this compiles only while kSlotRows has exactly
// terminal::kSlotCount rows; a slot added on one side alone is caught there. The order of the rows
// is the order of the slots: TerminalControls builds its slot adapters from them one by one, and
// the first row becomes index 0.
std::span<const SlotRow, terminal::kSlotCount> SlotRows() { return kSlotRows; }

// In the table a group box comes before the rows that name it as parent. Code that makes the
// controls in this order finds each parent already there, so a new row belongs below its group
// box.
std::span<const ControlPlace> WindowLayout() { return kLayout; }

// A linear search by exact name, where case counts: "Memo" finds its row and "memo" finds none.
// The reference leads into the static table and can be kept.
const ControlPlace& PlaceOf(std::string_view name) {
    const auto* place = std::find_if(std::begin(kLayout), std::end(kLayout),
                                     [&](const ControlPlace& row) { return row.name == name; });
    // An unknown name is a mistake in the program and not in its input, hence logic_error. The
    // test has to come before the dereference, since the end of the table is no row.
    if (place == std::end(kLayout)) throw std::logic_error("no control " + std::string(name));
    return *place;
}

// The names of the controls in the order the Tab key should visit them, with each outer group box
// replaced by its contents. Where GroupBox1 comes up, the chain gets ComboBox2, ComboBox1,
// ComboBox3, ComboBox4, ComboBox5 and Button7. The enabled column is not looked at, so controls
// that start disabled have their place in the chain too.
std::vector<std::string_view> TabChain() {
    const auto inTabOrder = [](std::string_view parent) {
        std::vector<const ControlPlace*> stops;
        for (const ControlPlace& row : kLayout) {
            // A negative tab order keeps a row out of the chain. Tab orders count within one
            // parent, so the same number may occur under several group boxes.
            if (row.parent == parent && row.tabOrder >= 0) stops.push_back(&row);
        }
        // Sorting makes the result depend on the tab order column and not on where a row stands.
        // Being stable, it keeps rows with equal numbers in the order of the table.
        std::stable_sort(stops.begin(), stops.end(),
                         [](const auto* a, const auto* b) { return a->tabOrder < b->tabOrder; });
        return stops;
    };
    std::vector<std::string_view> chain;
    // An empty parent selects the controls that sit directly in the window.
    for (const ControlPlace* stop : inTabOrder({})) {
        // The type of the member pointer held in the variant tells a group box from other
        // controls, so no name has to be compared. Only one level is opened: a group box inside
        // another would be added by its own name, and its contents would be left out.
        if (std::holds_alternative<QGroupBox * TForm1::*>(stop->member)) {
            // A group box without tab stops adds nothing, while GroupBox6 adds just
            // Button_clear_memo.
            for (const ControlPlace* inner : inTabOrder(stop->name)) chain.push_back(inner->name);
        } else {
            chain.push_back(stop->name);
        }
    }
    return chain;
}

}  // namespace app
