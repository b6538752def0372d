/*
 * Checks that the key name table and the lookup by name agree in both directions. One test sends
 * each name back through the lookup, one fixes which spellings match, and one pins chosen table
 * entries to the library's key constants, so a shifted row fails even where the round trip would
 * still succeed.
 */
#include <allegro.h>
#include <gtest/gtest.h>

#include "drumkit.h"
#include "keyStatesClass.h"

namespace {

TEST(KeyNamesTest, EveryCodeButTheSecondBackslashRoundTrips) {
  for (int code = 1; code < KEY_CODES; ++code) {
    if (code == KEY_BACKSLASH2) continue;
    EXPECT_EQ(getKeyByName(keyNames[code]), code) << "name \"" << keyNames[code] << "\"";
  }
  // Zero is also the answer for a name that is not found, so this passes whether or not entry 0 is
  // matched.
  EXPECT_EQ(getKeyByName(keyNames[0]), 0);
  // Both backslash codes carry the same name, so a lookup can give back just one of them.
  EXPECT_EQ(getKeyByName(keyNames[KEY_BACKSLASH2]), KEY_BACKSLASH);
}

TEST(KeyNamesTest, LookupIsExact) {
  struct Case {
    const char* name;
    int code;
  };
  // Rows expecting 0 are misses: case, spacing and a leftover carriage return all count.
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

TEST(KeyNamesTest, TableFollowsTheLibrarysKeyCodes) {
  struct Case {
    int code;
    const char* name;
  };
  // The names run out of step with the constants here: KEY_UNKNOWN7, code 113, is called
  // "Unknown8", and no key answers to "Unknown7".
  const Case cases[] = {
      {KEY_A, "A"},
      {KEY_0_PAD, "Numpad 0"},
      {KEY_F1, "F1"},
      {KEY_F12, "F12"},
      {KEY_ESC, "Esc"},
      {KEY_TILDE, "Tilde"},
      {KEY_ENTER, "Enter"},
      {KEY_BACKSLASH, "\\"},
      {KEY_BACKSLASH2, "\\"},
      {KEY_SPACE, "Space"},
      {KEY_PGDN, "Page down"},
      {KEY_ENTER_PAD, "Numpad Enter"},
      {KEY_PAUSE, "Pause"},
      {KEY_AT, "@"},
      {KEY_SEMICOLON, "Semicolon"},
      {KEY_COMMAND, "Command Key"},
      {KEY_UNKNOWN1, "Unknown1"},
      {KEY_UNKNOWN7, "Unknown8"},
      {KEY_UNKNOWN8, "MODIFIERS"},
      {KEY_LSHIFT, "Left Shift"},
      {KEY_ALTGR, "Alt Gr"},
      {KEY_MENU, "MENU"},
      {KEY_CAPSLOCK, "Capslock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyNames[c.code], c.name) << "code " << c.code;
  }
  for (int code = 0; code < KEY_CODES; ++code) {
    // Names hold 1 to 13 characters; "Numpad Enter" takes 12.
    EXPECT_GE(keyNames[code].size(), 1u) << code;
    EXPECT_LE(keyNames[code].size(), 13u) << code;
  }
}

}  // namespace
