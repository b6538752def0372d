/*
 * Checks the table of key names against the keyboard library's codes and the lookup that goes from
 * a name back to its code. Kit files name their keys by these texts, so a changed name would make
 * existing kits lose keys. The round trip alone can't find a misspelling, since table and lookup
 * would agree on it; a second list of names and a few of the library's constants therefore pin the
 * table from outside. Code 0 serves both as the entry "NULL" and as the answer for an unknown
 * name.
 */
#include <allegro.h>
#include <gtest/gtest.h>

#include "drumkit.h"
#include "keyStatesClass.h"

namespace {

TEST(KeyNamesTest, EveryCodeButTheSecondBackslashRoundTrips) {
  for (int code = 1; code < KEY_CODES; ++code) {
    // Both backslash codes carry the same name, and a name can give back only one code. The lookup
    // settles on the first, as the last line of this test checks.
    if (code == KEY_BACKSLASH2) continue;
    EXPECT_EQ(getKeyByName(keyNames[code]), code) << "name \"" << keyNames[code] << "\"";
  }
  EXPECT_EQ(getKeyByName(keyNames[0]), 0);
  EXPECT_EQ(getKeyByName(keyNames[KEY_BACKSLASH2]), KEY_BACKSLASH);
}

TEST(KeyNamesTest, LookupIsExact) {
  struct Case {
    const char* name;
    int code;
  };
  // The match takes case and spaces as they are, so "esc", " A" and "Numpad  0" with two spaces
  // find nothing. "Esc\r" is what a line from a CR LF file leaves when its end isn't stripped: the
  // caller must trim before asking. "Unknown7" gives 0 because the table goes from "Unknown6" at
  // 112 straight to "Unknown8" at 113.
  const Case cases[] = {
      {"A", KEY_A},
      {"Z", KEY_Z},
      {"0", KEY_0},
      {"9", KEY_9},
      {"Esc", KEY_ESC},
      {"Numpad 0", KEY_0_PAD},
      {"\\", KEY_BACKSLASH},
      {"@", KEY_AT},
      {"Unknown6", 112},
      {"Unknown8", 113},
      {"MODIFIERS", 114},
      {"Left Shift", KEY_LSHIFT},
      {"Capslock", KEY_CAPSLOCK},
      {"Space", KEY_SPACE},
      {"Page up", KEY_PGUP},
      {"a", 0},
      {"ESC", 0},
      {"esc", 0},
      {"Numpad0", 0},
      {"Numpad  0", 0},
      {" A", 0},
      {"A ", 0},
      {"", 0},
      {"NULL", 0},
      {"Unknown7", 0},
      {"Esc\r", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getKeyByName(c.name), c.code) << "name \"" << c.name << "\"";
  }
}

// The names by key code, typed out here apart from the program's table, so
// that a misspelt, missing or shifted name in either shows as a difference.
// clang-format off
const char* const NAMES[KEY_CODES] = {
    /*   0 */ "NULL",          "A",             "B",             "C",             "D",             "E",
    /*   6 */ "F",             "G",             "H",             "I",             "J",             "K",
    /*  12 */ "L",             "M",             "N",             "O",             "P",             "Q",
    /*  18 */ "R",             "S",             "T",             "U",             "V",             "W",
    /*  24 */ "X",             "Y",             "Z",             "0",             "1",             "2",
    /*  30 */ "3",             "4",             "5",             "6",             "7",             "8",
    /*  36 */ "9",             "Numpad 0",      "Numpad 1",      "Numpad 2",      "Numpad 3",      "Numpad 4",
    /*  42 */ "Numpad 5",      "Numpad 6",      "Numpad 7",      "Numpad 8",      "Numpad 9",      "F1",
    /*  48 */ "F2",            "F3",            "F4",            "F5",            "F6",            "F7",
    /*  54 */ "F8",            "F9",            "F10",           "F11",           "F12",           "Esc",
    /*  60 */ "Tilde",         "Minus",         "Equals",        "Backspace",     "Tab",           "Openbrace",
    /*  66 */ "Closebrace",    "Enter",         "Colon",         "Quote",         "\\",            "\\",
    /*  72 */ ",",             ".",             "/",             "Space",         "Insert",        "Delete",
    /*  78 */ "Home",          "End",           "Page up",       "Page down",     "Left",          "Right",
    /*  84 */ "Up",            "Down",          "Numpad /",      "Numpad *",      "Numpad -",      "Numpad +",
    /*  90 */ "Numpad Delete", "Numpad Enter",  "Print screen",  "Pause",         "ABNT_C1",       "Yen",
    /*  96 */ "Kana",          "CONVERT",       "NOCONVERT",     "@",             "Circumflex",    "Colon 2",
    /* 102 */ "KANJI",         "Numpad =",      "Backquote",     "Semicolon",     "Command Key",   "Unknown1",
    /* 108 */ "Unknown2",      "Unknown3",      "Unknown4",      "Unknown5",      "Unknown6",      "Unknown8",
    /* 114 */ "MODIFIERS",     "Left Shift",    "Right Shift",   "Left Ctrl",     "Right Ctrl",    "Alt",
    /* 120 */ "Alt Gr",        "Left windows",  "Right windows", "MENU",          "Screenlock",    "Numlock",
    /* 126 */ "Capslock",
};
// clang-format on

TEST(KeyNamesTest, EveryCodeHasItsName) {
  // Starts at 0, unlike the round trip, because the name of the empty entry is pinned too. A list
  // longer than KEY_CODES wouldn't compile; a shorter one ends in null pointers.
  for (int code = 0; code < KEY_CODES; ++code) {
    EXPECT_EQ(keyNames[code], NAMES[code]) << "code " << code;
  }
}

// The table is indexed by the library's key codes: these constants must
// stand where the table puts their names.
TEST(KeyNamesTest, TableFollowsTheLibrarysKeyCodes) {
  struct Case {
    int code;
    const char* name;
  };
  // The constants are taken from the starts of runs such as letters, digits, number pad and
  // function keys, where a slipped entry would shift all that follows. From KEY_UNKNOWN7 on, the
  // name runs one ahead of the constant: that code is called "Unknown8", and KEY_UNKNOWN8 is
  // "MODIFIERS". KEY_LSHIFT and KEY_CAPSLOCK show that the names after these two stand in their
  // right places.
  const Case cases[] = {
      {KEY_A, "A"},
      {KEY_0, "0"},
      {KEY_0_PAD, "Numpad 0"},
      {KEY_F1, "F1"},
      {KEY_ESC, "Esc"},
      {KEY_BACKSLASH, "\\"},
      {KEY_BACKSLASH2, "\\"},
      {KEY_AT, "@"},
      {KEY_UNKNOWN1, "Unknown1"},
      {KEY_UNKNOWN6, "Unknown6"},
      {KEY_UNKNOWN7, "Unknown8"},
      {KEY_UNKNOWN8, "MODIFIERS"},
      {KEY_LSHIFT, "Left Shift"},
      {KEY_CAPSLOCK, "Capslock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyNames[c.code], c.name) << "code " << c.code;
  }
}

}  // namespace
