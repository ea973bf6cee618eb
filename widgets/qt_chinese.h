#pragma once

namespace widgets {

// Qt's own texts (the edit menus, the file dialogs, the message boxes' buttons) in Simplified
// Chinese, as the window's own are: Qt's zh_CN translation, looked for in the "translations"
// folder beside the program (where the Windows build ships it), then in Qt's own folder. False,
// and Qt's texts stay English, when neither has it. Call once, after the application object.
bool LoadQtChineseTexts();

}  // namespace widgets
