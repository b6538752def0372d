#include <algorithm>
#include <cctype>

#include "kitWarnings.h"

namespace {

// Names longer than this are no slip of typing of a name (see nearestNames).
const size_t MAX_NAME_LENGTH = 64;

std::string folded(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Edits from a to b, a swap of two neighbours counting as one: the usual
// slips of typing (Spcae, KIKC1) are one or two edits away.
size_t editDistance(const std::string& a, const std::string& b) {
  // Both are at most MAX_NAME_LENGTH bytes: three rows of the table on the stack.
  size_t rows[3][MAX_NAME_LENGTH + 1];
  size_t* before = rows[0];
  size_t* last = rows[1];
  size_t* row = rows[2];
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

}  // namespace

std::vector<std::string> nearestNames(const std::string& text, const std::vector<std::string>& names) {
  std::string wanted = folded(text);
  // A name is a few letters; a longer text is no slip of typing, and
  // comparing it would cost its length times every name.
  if (wanted.size() > MAX_NAME_LENGTH) return {};
  // Further than half the name away, a name is a guess, not a slip.
  size_t reach = std::max<size_t>(2, wanted.size() / 2);
  std::vector<std::pair<size_t, std::string>> near;
  for (const std::string& name : names) {
    std::string candidate = folded(name);
    // Lengths further apart than the reach are at least that many edits.
    size_t apart = std::max(candidate.size(), wanted.size()) - std::min(candidate.size(), wanted.size());
    if (candidate.size() > MAX_NAME_LENGTH || apart > reach) continue;
    size_t distance = editDistance(wanted, candidate);
    if (distance <= reach) near.emplace_back(distance, name);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A name that differs only in case or blanks is surely the one; otherwise
  // those a slip further away may be meant as well.
  std::vector<std::string> nearest;
  for (size_t i = 0; i < near.size() && i < 3; ++i) {
    size_t best = near[0].first;
    if (near[i].first > (best == 0 ? 0 : best + 1)) break;
    nearest.push_back(near[i].second);
  }
  return nearest;
}
