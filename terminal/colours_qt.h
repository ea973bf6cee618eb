/*
 * Turns the toolkit-free Rgb into an opaque QColor.
 */
#pragma once

#include <QColor>

#include "terminal/colours.h"

namespace terminal {

inline QColor QColorOf(Rgb rgb) { return {rgb.red, rgb.green, rgb.blue}; }

}  // namespace terminal
