#include "convert.h"

#include <locale>
#include <sstream>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the classic locale sees it: space, \t, \n, \v, \f, \r.
bool isClassicSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t skipSpace(const std::string& str) {
  size_t pos = 0;
  while (pos < str.size() && isClassicSpace(str[pos])) ++pos;
  return pos;
}

size_t skipSign(const std::string& str, size_t pos) {
  if (pos < str.size() && (str[pos] == '+' || str[pos] == '-')) ++pos;
  return pos;
}

size_t skipDigits(const std::string& str, size_t pos) {
  while (pos < str.size() && isDigit(str[pos])) ++pos;
  return pos;
}

// The longest prefix after the leading white space that reads as an integer,
// or the empty text when there is none. Cutting the number out first keeps
// the stream from taking characters that cannot continue it.
std::string integerPrefix(const std::string& str) {
  size_t start = skipSpace(str);
  size_t digits = skipSign(str, start);
  size_t end = skipDigits(str, digits);
  if (end == digits) return std::string();
  return str.substr(start, end - start);
}

// Likewise for a decimal number with an optional fraction and exponent. An
// "e" that no digit follows is not part of the number, so "1e" reads as 1.
std::string floatPrefix(const std::string& str) {
  size_t start = skipSpace(str);
  size_t mantissa = skipSign(str, start);
  size_t end = skipDigits(str, mantissa);
  bool hasDigits = end > mantissa;
  if (end < str.size() && str[end] == '.') {
    size_t fraction = skipDigits(str, end + 1);
    hasDigits = hasDigits || fraction > end + 1;
    end = fraction;
  }
  if (!hasDigits) return std::string();
  if (end < str.size() && (str[end] == 'e' || str[end] == 'E')) {
    size_t exponent = skipSign(str, end + 1);
    size_t exponentEnd = skipDigits(str, exponent);
    if (exponentEnd > exponent) end = exponentEnd;
  }
  return str.substr(start, end - start);
}

// The stream fails on a number outside the type's range.
std::istringstream classicInput(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  return stream;
}

}  // namespace

std::string i2str(int i) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << i;
  return stream.str();
}

std::string f2str(float i) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << static_cast<double>(i);
  return stream.str();
}

int str2i(std::string str, int defaultValue) {
  std::string number = integerPrefix(str);
  if (number.empty()) return defaultValue;
  std::istringstream stream = classicInput(number);
  int value = 0;
  stream >> value;
  return stream.fail() ? defaultValue : value;
}

float str2f(std::string str, const float defaultValue) {
  std::string number = floatPrefix(str);
  if (number.empty()) return defaultValue;
  std::istringstream stream = classicInput(number);
  float value = 0;
  stream >> value;
  return stream.fail() ? defaultValue : value;
}
