#ifndef BATTERLARK_KEYBOARD_KEYSTATESCLASS_H
#define BATTERLARK_KEYBOARD_KEYSTATESCLASS_H

#include <string>

// Number of key codes of the keyboard library (its KEY_MAX): codes 0 to 126.
const int KEY_CODES = 127;

// Turns the library's live key states into one-shot presses: a query reports
// a held key once, and again only after a query has seen it released.
class keyStatesClass {
 public:
  keyStatesClass();

  // 1 for a press not reported before, else 0. A query has a side effect:
  // it latches the press it reports and re-arms a key it finds up.
  int operator[](int id);

  // 1 while the key is down, else 0, with no effect on its press: for keys
  // that change how others play (accents) rather than play themselves.
  int held(int id) const;

  // Whether any key reports a new press; consumes that press like a query.
  bool anyKey();

  void resetAll();
  void setState(int id, int value);

 private:
  int getKey(int id);

  int pressedKeys[KEY_CODES];
};

extern keyStatesClass keyStates;

// The name of each key code, as kit files and the key-name tool spell it.
extern const std::string keyNames[KEY_CODES];

#endif
