/*
 * Compares the text of a kit file with the instruments loaded from it and words a warning for each
 * mismatch it looks for. KitText indexes the reader's entries by category so that lookups choose
 * the same entry as the loader, and KitChecker holds the single checks, which collect their
 * warnings in one list. warnKit runs them in order: the global entries, the instruments without a
 * section, each section, then the keys that instruments share. Only its last step, tell, sorts the
 * list by line and hands it to the caller, so a check added after that call would be lost.
 */
#include "kitWarnings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "commandLine.h"
#include "convert.h"
#include "iniReader.h"
#include "keyStatesClass.h"
#include "kitLayers.h"

namespace {

// clang-format off
const char* const GLOBAL_NAMES[]     = {"instruments", "name", "accentkey", "ghostkey"};
const char* const INSTRUMENT_NAMES[] = {"sound", "key", "auto", "startauto", "autoactive", "fasterkey",
                                        "slowerkey", "stepsize", "volume", "pan", "choke", "accentvolume",
                                        "ghostvolume", "humanize", "sample", "layers", "note", "channel",
                                        "velocitycurve", "velocityfloor", "pedal", "pedalnote"};
const char* const BOOLEAN_WORDS[]    = {"0", "1", "true", "false"};
// checkInstrument pairs these by position with its defaults array, so both must keep the same
// order and length.
const char* const NUMBER_ENTRIES[]   = {"auto", "startauto", "stepsize", "volume", "pan", "accentvolume",
                                        "ghostvolume", "humanize"};
// clang-format on

template <size_t N>
bool isOneOf(const std::string& name, const char* const (&names)[N]) {
  // The comparison is exact, so case and stray blanks count: "Volume" is not "volume". N comes
  // from the array itself, so a table can grow without a count to update.
  return std::find(names, names + N, name) != names + N;
}

template <size_t N>
std::vector<std::string> listOf(const char* const (&names)[N]) {
  return std::vector<std::string>(names, names + N);
}

// A value as it was meant: a comment after it (" ; high tom") and the
// blanks around it left off.
std::string meant(const std::string& value) {
  // Without a ';' find gives npos and substr keeps the whole value. "Kick ; high tom" is cut to
  // "Kick " and then trimmed to "Kick"; a value of blanks alone becomes empty.
  std::string text = value.substr(0, value.find(';'));
  size_t begin = text.find_first_not_of(" \t\r");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

std::string nearestText(const std::vector<std::string>& nearest) {
  // An empty list adds nothing to the message, so callers can append the result unconditionally;
  // two names give " (nearest: A, B)".
  if (nearest.empty()) return "";
  std::string text = " (nearest: ";
  for (size_t i = 0; i < nearest.size(); ++i) text += (i ? ", " : "") + nearest[i];
  return text + ")";
}

// Why a name failed when the mistake is in its spelling on the line rather
// than the name: a comment after it, or blanks around it.
std::string lineHint(const std::string& value) {
  // The comment is looked for first, since "Kick ; high tom" also differs from its trimmed form
  // and would otherwise get the hint about blanks.
  if (value.find(';') != std::string::npos) return "; a comment goes on a line of its own";
  if (!value.empty() && meant(value) != value) return "; blanks around it are part of the value";
  return "";
}

std::vector<std::string> distinctKeyNames() {
  std::vector<std::string> names;
  // Code 0 ("NULL") is no key.
  for (int code = 1; code < KEY_CODES; ++code) {
    // Codes that share a name would otherwise fill the few places for suggestions with the same
    // word. The first code's position decides the order.
    if (std::find(names.begin(), names.end(), keyNames[code]) == names.end()) names.push_back(keyNames[code]);
  }
  return names;
}

const std::vector<std::string>& keyNameList() {
  // Built on the first call and kept, as each bad key name in a kit needs the list again.
  static const std::vector<std::string> names = distinctKeyNames();
  return names;
}

// The section a misspelt header most likely meant: the instrument of the
// number it holds.
std::string sectionMeant(const std::string& header) {
  std::string digits;
  for (char c : header) {
    // Digits are gathered from anywhere in the header, ten at most: "Instrment 12" gives
    // "instrument12", and a header without digits gives "instrument1".
    if (c >= '0' && c <= '9' && digits.size() < 10) digits += c;
  }
  return "instrument" + (digits.empty() ? std::string("1") : digits);
}

const std::vector<std::string>& soundNameList() {
  static const std::vector<std::string> names(fileNames, fileNames + SOUNDS);
  return names;
}

// The reader's content by category: the entries of each, first of a name
// first, so that every lookup reads as the loader's does.
class KitText {
 public:
  // entries and categories refer to the reader's own lists, so the reader must outlive this object
  // and stay unchanged while it is used.
  KitText(const iniReader& kit) : entries(kit.getEntries()), categories(kit.getCategories()), kit(kit) {
    byCategory.resize(categories.size() + 1);
    // Categories are shifted by one so that the global one, -1, lands at index 0 and category 2 at
    // index 3. Positions are added in file order, which lets find return the first entry of a
    // name.
    for (size_t i = 0; i < entries.size(); ++i) byCategory[entries[i].category + 1].push_back(i);
    // Walks backwards so that the earliest section of a repeated name is stored last and stays.
    // The test comes before the decrement takes effect, which ends the loop at 0 although size_t
    // cannot go negative.
    for (size_t c = categories.size(); c-- > 0;) firstNamed[categories[c]] = static_cast<int>(c);
  }

  // The position of the first entry of name in category (-1 global), or -1.
  long find(int category, const std::string& name) const {
    for (size_t i : byCategory[category + 1]) {
      if (entries[i].name == name) return static_cast<long>(i);
    }
    return -1;
  }
  const std::vector<size_t>& of(int category) const { return byCategory[category + 1]; }
  // The category the loader selects by name: the first of it, or -1.
  int named(const std::string& name) const {
    // Looked up with find rather than operator[], which would add a missing section as category 0.
    auto found = firstNamed.find(name);
    return found == firstNamed.end() ? -1 : found->second;
  }
  int line(long entry) const { return kit.getEntryLine(static_cast<size_t>(entry)); }
  int headerLine(int category) const { return kit.getCategoryLine(category); }

  const std::vector<iniEntry>& entries;
  const std::vector<std::string>& categories;

 private:
  const iniReader& kit;
  std::vector<std::vector<size_t>> byCategory;
  std::unordered_map<std::string, int> firstNamed;
};

struct KitChecker {
  const KitText& text;
  const std::string& file;
  kitWarnings& warnings;

  // Line number and finished text of each warning, in the order the checks found them; tell sorts
  // them.
  std::vector<std::pair<int, std::string>> found;

  void warn(int line, const std::string& what) { found.emplace_back(line, warningLine(file, line, what)); }

  // In the order of the file's lines, as the user mends them.
  void tell() {
    // The comparison looks at the line number alone, and the stable sort keeps warnings about one
    // line in the order they were found.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Moves the texts out of found, so tell is to be called once, after the last check.
    for (auto& line : found) warnings.push_back(std::move(line.second));
  }

  // A key name that is no key: that key never fires.
  void checkKey(long entry, const std::string& what) {
    // A missing entry is no fault here, so callers can pass the result of find without testing it.
    if (entry < 0) return;
    const std::string& value = text.entries[entry].value;
    if (getKeyByName(value) != 0) return;
    std::string name = text.entries[entry].name;
    // The message quotes the value as it stands in the file, but the search for near names uses
    // the trimmed one, so a trailing comment does not spoil the suggestions.
    warn(text.line(entry), name + " " + quoted(value) + " is no key name" +
                               nearestText(nearestNames(meant(value), keyNameList())) + lineHint(value) +
                               "; " + what + " (scanlark names the keys)");
  }

  // str2i's reading: no number gives the default; text straight after the
  // digits is left off.
  void checkNumber(long entry, int defaultValue) {
    if (entry < 0) return;
    const iniEntry& e = text.entries[entry];
    // Two different defaults tell a missing number from a real one: "abc" gives back INT_MIN and
    // then INT_MAX, while "12" gives 12 both times. With a single default, a value equal to it
    // would look like no number.
    bool none = str2i(e.value, INT_MIN) == INT_MIN && str2i(e.value, INT_MAX) == INT_MAX;
    if (none) {
      warn(text.line(entry),
           e.name + " " + quoted(e.value) + " is not a number; " + std::to_string(defaultValue) + " used");
      return;
    }
    size_t digits = e.value.find_first_not_of(" \t");
    if (digits != std::string::npos && (e.value[digits] == '-' || e.value[digits] == '+')) ++digits;
    // Finds the first character past the sign and digits. "12ms" stops at 'm' and is reported as
    // read as 12; "12 ms" stops at a blank and passes without a warning.
    size_t after = e.value.find_first_not_of("0123456789", digits);
    if (after != std::string::npos && !std::isspace(static_cast<unsigned char>(e.value[after]))) {
      warn(text.line(entry), e.name + " " + quoted(e.value) + " is not a number; read as " +
                                 std::to_string(str2i(e.value, defaultValue)));
    }
  }

  void checkRange(long entry, int low, int high, const std::string& done) {
    if (entry < 0) return;
    const iniEntry& e = text.entries[entry];
    // Text without a number reads as low, which is in range, so checkNumber's warning about it is
    // not followed by a second one here.
    int value = str2i(e.value, low);
    if (value >= low && value <= high) return;
    warn(text.line(entry), e.name + " " + std::to_string(value) + " lies outside " + std::to_string(low) +
                               ".." + std::to_string(high) + "; " + done);
  }

  // globalsRead tells whether some instrument has no section and so takes the global entries; only
  // then are instrument entries before the first section accepted.
  void checkEntryNames(int category, bool isInstrument, bool globalsRead) {
    std::unordered_map<std::string, long> seen;
    for (size_t i : text.of(category)) {
      const iniEntry& e = text.entries[i];
      long entry = static_cast<long>(i);
      // emplace leaves an existing name alone, so seen keeps the first entry, and a third repeat
      // also points to the first one's line.
      auto first = seen.emplace(e.name, entry);
      if (!first.second) {
        warn(text.line(entry), e.name + "= is repeated; the one on line " +
                                   std::to_string(text.line(first.first->second)) + " counts");
        continue;
      }
      bool global = isOneOf(e.name, GLOBAL_NAMES);
      bool ofInstrument = isOneOf(e.name, INSTRUMENT_NAMES);
      // The conditional covers everything after the colon: a section accepts instrument names
      // only, the global part its own names and, if globalsRead, the instrument names as well.
      if (isInstrument ? ofInstrument : global || (ofInstrument && globalsRead)) continue;
      if (isInstrument && global) {
        warn(text.line(entry), e.name + "= is read only before the first section; ignored here");
      } else if (!isInstrument && ofInstrument) {
        warn(text.line(entry), e.name + "= belongs in an [instrumentN] section; ignored here");
      } else {
        std::vector<std::string> names = listOf(INSTRUMENT_NAMES);
        if (!isInstrument) names = listOf(GLOBAL_NAMES);
        warn(text.line(entry),
             "unknown entry " + e.name + nearestText(nearestNames(e.name, names)) + "; ignored");
      }
    }
  }

  // r must be the instrument loaded from this very category. The text tells what was asked for and
  // r what came of it, and several warnings need both.
  void checkInstrument(int category, const std::string& section, const instrument& r) {
    int header = text.headerLine(category);
    long sound = text.find(category, "sound");
    long sample = text.find(category, "sample");
    // An empty "sample=" counts as not given, so the instrument is then judged by its sound=
    // entry.
    bool playsFiles = sample >= 0 && !text.entries[sample].value.empty();
    if (playsFiles) {
      if (sound >= 0) warn(text.line(sound), "sound= and sample= both given; sample= is played");
      if (!r.sound) warn(text.line(sample), "none of its sample files loads; it plays nothing");
    } else if (sound < 0) {
      warn(header, "[" + section + "] has no sound= or sample=; it plays nothing");
    } else if (!r.sound) {
      const std::string& value = text.entries[sound].value;
      warn(text.line(sound), "sound " + quoted(value) + " is no sound name" +
                                 nearestText(nearestNames(meant(value), soundNameList())) + lineHint(value) +
                                 "; it plays nothing (batterlark --list-sounds lists them)");
    }
    checkKey(text.find(category, "key"), "it has no key");
    checkKey(text.find(category, "fasterkey"), "its auto-play cannot be sped up");
    checkKey(text.find(category, "slowerkey"), "its auto-play cannot be slowed down");
    // The loader gives a missing key "Esc". An instrument that plays by itself, or names nothing
    // to play, is left out.
    if (text.find(category, "key") < 0 && r.autoPlayFreq == 0 && (sound >= 0 || playsFiles)) {
      warn(header, "[" + section + "] has no key=; it is bound to Esc, which ends the program");
    }
    // In the order of NUMBER_ENTRIES, and repeating the defaults in readInstrument, so a default
    // changed there must change here too. The ghost volume's is a third of the volume: 85 for 255.
    const int defaults[] = {0, 0, 0, 255, 127, 255, r.volume / 3, 0};
    for (size_t n = 0; n < sizeof defaults / sizeof defaults[0]; ++n) {
      checkNumber(text.find(category, NUMBER_ENTRIES[n]), defaults[n]);
    }
    long active = text.find(category, "autoactive");
    if (active >= 0 && !isOneOf(text.entries[active].value, BOOLEAN_WORDS)) {
      warn(text.line(active),
           "autoactive " + quoted(text.entries[active].value) + " is none of true, false, 1, 0; true used");
    }
    // The ranges are checked on the file's text, because in r the accent, ghost and humanize
    // values are already held to their limits and would show no fault.
    checkRange(text.find(category, "volume"), 0, 255, "kept, but above 255 it clips");
    checkRange(text.find(category, "pan"), 0, 255, "kept");
    checkRange(text.find(category, "accentvolume"), 0, 255, "held to 0..255");
    checkRange(text.find(category, "ghostvolume"), 0, 255, "held to 0..255");
    checkRange(text.find(category, "humanize"), 0, 100, "held to 0..100");
  }

  // Two manual instruments on one key both sound on each press.
  void checkSharedKeys(const instrument* instr, int instruments) {
    // Maps a key code to the index of the first manual instrument on it. With instruments 1, 3 and
    // 5 on one key, the warnings for 3 and 5 both name instrument 1.
    std::unordered_map<int, int> owner;
    for (int i = 0; i < instruments; ++i) {
      const instrument& r = instr[i];
      int category = text.named("instrument" + std::to_string(i + 1));
      // Instruments that took the global entries are skipped, since they would all share one key
      // and already have a warning for the missing section.
      if (category < 0 || r.autoPlayFreq != 0 || r.key == 0) continue;
      auto first = owner.emplace(r.key, i);
      if (first.second) continue;
      long entry = text.find(category, "key");
      // Without a key= line the instrument sits on the default key, so the warning goes to its
      // section header.
      int line = entry >= 0 ? text.line(entry) : text.headerLine(category);
      warn(line, "key " + keyNames[r.key] + " also plays instrument" +
                     std::to_string(first.first->second + 1) + "; one press sounds both");
    }
  }
};

}  // namespace

std::string warningLine(const std::string& file, int line, const std::string& text) {
  return asGivenFromStart(file) + ":" + std::to_string(line) + ": " + text;
}

void warnKit(const iniReader& kit, const std::string& file, const instrument* instr, int instruments,
             const std::vector<std::pair<int, std::string>>& found, kitWarnings& warnings) {
  // Must be declared before check, which keeps a reference to it.
  KitText text(kit);
  KitChecker check{text, file, warnings, {}};
  long count = text.find(-1, "instruments");
  int countLine = count >= 0 ? text.line(count) : 1;
  // The number as the file gives it, for the messages. instruments may be smaller: a file that
  // says 2000 has declared at 2000 but instruments at 1024.
  int declared = count >= 0 ? str2i(text.entries[count].value, 0) : 0;
  if (count < 0) {
    check.warn(1, "no instruments= before the first section; the kit has no instruments");
  } else {
    check.checkNumber(count, 0);
    if (declared > MAX_INSTRUMENTS) {
      check.warn(countLine, "instruments=" + std::to_string(declared) + " is more than " +
                                std::to_string(MAX_INSTRUMENTS) + "; cut to " +
                                std::to_string(MAX_INSTRUMENTS));
    }
  }
  check.checkKey(text.find(-1, "accentkey"), "there are no accents");
  check.checkKey(text.find(-1, "ghostkey"), "there are no ghost notes");

  // Runs of instruments without a section of their own, reported once per run.
  bool globalsRead = false;
  // The body moves i on, either past one instrument with a section or past a whole run without.
  // With instruments=5 and sections for 1 and 5 only, first is 1 and i stops at 4, which gives
  // "[instrument2] to [instrument4]".
  for (int i = 0; i < instruments;) {
    if (text.named("instrument" + std::to_string(i + 1)) >= 0) {
      ++i;
      continue;
    }
    int first = i;
    while (i < instruments && text.named("instrument" + std::to_string(i + 1)) < 0) ++i;
    globalsRead = true;
    std::string sections = "[instrument" + std::to_string(first + 1) + "]";
    if (i - first > 1) sections += " to [instrument" + std::to_string(i) + "]";
    check.warn(countLine, "instruments=" + std::to_string(declared) + " but there is no " + sections +
                              (i - first > 1 ? "; they take" : "; it takes") +
                              " the entries before the first section");
  }
  // Has to follow the loop above, which settles globalsRead; earlier, instrument entries that are
  // in use would be reported as ignored.
  check.checkEntryNames(-1, false, globalsRead);

  for (size_t c = 0; c < text.categories.size(); ++c) {
    const std::string& name = text.categories[c];
    int category = static_cast<int>(c);
    int header = text.headerLine(category);
    // named gives the first section of a name, so a difference marks a later repeat. Its entries
    // are not checked, as the loader does not read them.
    if (text.named(name) != category) {
      check.warn(header, "[" + name + "] is repeated; only the one on line " +
                             std::to_string(text.headerLine(text.named(name))) + " is read");
      continue;
    }
    int number = 0;
    // The loader asks for names such as "instrument1", so a leading zero never matches. The size
    // test guards name[10], and the limit of 20 characters leaves at most ten digits, which atoll
    // can hold; the next step cuts the number to INT_MAX.
    bool numbered = name.rfind("instrument", 0) == 0 && name.size() > 10 && name[10] != '0' &&
                    name.find_first_not_of("0123456789", 10) == std::string::npos && name.size() <= 20;
    if (numbered) number = static_cast<int>(std::min<long long>(std::atoll(name.c_str() + 10), INT_MAX));
    if (!numbered) {
      check.warn(header, "unknown section [" + name + "]" +
                             nearestText(nearestNames(name, {sectionMeant(name)})) + "; not read");
    } else if (number > instruments) {
      check.warn(header, "[" + name + "] lies beyond instruments=" + std::to_string(declared) + "; not read");
    } else {
      check.checkEntryNames(category, true, false);
      // number lies between 1 and instruments here, so the index is in range, and a kit without
      // instruments, whose instr is null, never gets this far.
      check.checkInstrument(category, name, instr[number - 1]);
    }
  }
  check.checkSharedKeys(instr, instruments);
  // Added before tell so that the sample files' warnings are sorted in among the others by line.
  for (const auto& problem : found) check.warn(problem.first, problem.second);
  check.tell();
}
