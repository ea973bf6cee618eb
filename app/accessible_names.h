#pragma once

class TForm1;

// Gives every control that a screen reader could not tell apart a name of its own: the log,
// the port settings, and each slot's text, send button, mode and interval (four of each look
// alike), and the counters, whose captions are bare numbers. The visible texts stay as they are.
void NameControlsForScreenReaders(TForm1& form);
