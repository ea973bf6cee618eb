#pragma once

#include <QColor>

namespace terminal {

inline const QColor kGreen{0, 128, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kBlue{0, 0, 255};
inline const QColor kMaroon{128, 0, 0};

// The colour a record is written in; None keeps whatever colour was chosen last.
enum class RecordColour { None, Red, Blue };

}  // namespace terminal
