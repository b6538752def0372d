/*
 * Turns Allegro's live key array into single key presses: a latch per key code lets a held key be
 * reported once, until a query finds it up. getKey, operator[] and anyKey share these latches, so
 * a press reported to one caller is gone for the others, while held reads the live state alone.
 * The key array is only read here, so the main loop has to take in the input before it asks.
 */
#include "keyStatesClass.h"

#include <allegro.h>

// isKeyCode checks against KEY_CODES before the library's array of KEY_MAX elements is indexed, so
// the two must agree.
static_assert(KEY_MAX == KEY_CODES, "the key name table needs one name per key code");

keyStatesClass keyStates;

keyStatesClass::keyStatesClass() { resetAll(); }

int keyStatesClass::operator[](int id) { return getKey(id); }

static bool isKeyCode(int id) { return id >= 0 && id < KEY_CODES; }

int keyStatesClass::held(int id) const { return isKeyCode(id) && key[id] ? 1 : 0; }

// A key found down by three queries in a row gives 1, 0, 0; a release and new press that both fall
// between two queries go unnoticed.
int keyStatesClass::getKey(int id) {
  if (!isKeyCode(id)) return 0;
  if (key[id] && pressedKeys[id] == 0) {
    pressedKeys[id] = 1;
    return 1;
  }
  // Read the live state again: a key released since the first read re-arms
  // now rather than one query later.
  if (!key[id]) pressedKeys[id] = 0;
  return 0;
}

bool keyStatesClass::anyKey() {
  for (int i = 0; i < KEY_CODES; ++i) {
    // Stops at the lowest code with a new press and uses up that one only: with A and B newly
    // down, two calls return true and the third false.
    if (getKey(i)) return true;
  }
  return false;
}

// A key still down afterwards counts as a new press at its next query.
void keyStatesClass::resetAll() {
  for (int& latch : pressedKeys) latch = 0;
}

// A nonzero value silences a held key until a query finds it up; 0 lets it report again.
void keyStatesClass::setState(int id, int value) {
  if (isKeyCode(id)) pressedKeys[id] = value;
}

// clang-format off
const std::string keyNames[KEY_CODES] = {
  "NULL",
  "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
  "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
  "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
  "Numpad 0", "Numpad 1", "Numpad 2", "Numpad 3", "Numpad 4",
  "Numpad 5", "Numpad 6", "Numpad 7", "Numpad 8", "Numpad 9",
  "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
  "Esc",          // 59
  "Tilde",        // 60
  "Minus",        // 61
  "Equals",       // 62
  "Backspace",    // 63
  "Tab",          // 64
  "Openbrace",    // 65
  "Closebrace",   // 66
  "Enter",        // 67
  "Colon",        // 68
  "Quote",        // 69
  "\\",           // 70 KEY_BACKSLASH
  "\\",           // 71 KEY_BACKSLASH2: same name, so a name always gives 70
  ",",            // 72
  ".",            // 73
  "/",            // 74
  "Space",        // 75
  "Insert",       // 76
  "Delete",       // 77
  "Home",         // 78
  "End",          // 79
  "Page up",      // 80
  "Page down",    // 81
  "Left",         // 82
  "Right",        // 83
  "Up",           // 84
  "Down",         // 85
  "Numpad /",     // 86
  "Numpad *",     // 87
  "Numpad -",     // 88
  "Numpad +",     // 89
  "Numpad Delete",// 90
  "Numpad Enter", // 91
  "Print screen", // 92
  "Pause",        // 93
  "ABNT_C1",      // 94
  "Yen",          // 95
  "Kana",         // 96
  "CONVERT",      // 97
  "NOCONVERT",    // 98
  "@",            // 99
  "Circumflex",   // 100
  "Colon 2",      // 101
  "KANJI",        // 102
  "Numpad =",     // 103
  "Backquote",    // 104
  "Semicolon",    // 105
  "Command Key",  // 106
  "Unknown1",     // 107
  "Unknown2",     // 108
  "Unknown3",     // 109
  "Unknown4",     // 110
  "Unknown5",     // 111
  "Unknown6",     // 112
  "Unknown8",     // 113 KEY_UNKNOWN7: the names skip Unknown7
  "MODIFIERS",    // 114 KEY_UNKNOWN8
  "Left Shift",   // 115
  "Right Shift",  // 116
  "Left Ctrl",    // 117
  "Right Ctrl",   // 118
  "Alt",          // 119
  "Alt Gr",       // 120
  "Left windows", // 121
  "Right windows",// 122
  "MENU",         // 123
  "Screenlock",   // 124
  "Numlock",      // 125
  "Capslock",     // 126
};
// clang-format on
