#pragma once

#include "app/command_line.h"

class TForm1;

namespace app {

// Carries out what the command line asks of the window: at its first activation, once the
// settings are loaded, --port and --baud fill their boxes; then --open presses "打开串口".
void ApplyCommandLine(TForm1& form, const CommandLine& options);

}  // namespace app
