/*
 * Checks the conversions between text and numbers, str2i, str2f, i2str and f2str, against tables
 * of inputs and single expectations. The two readers take a default that comes back when no number
 * can be read; the tables pass one that no parsed value equals, so a fallback cannot pass for a
 * result. The last test repeats some conversions while the process-wide locale uses other
 * separators.
 */
#include "convert.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>

namespace {

struct IntCase {
  const char* text;
  int expected;
};

TEST(ConvertTest, Str2iReadsTheLeadingIntegerOrGivesTheDefault) {
  const int def = -99;
  // Reading stops at the first character that cannot continue the integer, so "0x1F" gives 0. A
  // sign needs a digit right after it, and one past either int limit gives the default instead of
  // wrapping or clamping.
  const IntCase cases[] = {
      {"42", 42},
      {"-17", -17},
      {"+8", 8},
      {"  \t12", 12},
      {"\n\r 7", 7},
      {"100abc", 100},
      {"12 34", 12},
      {"3.9", 3},
      {"007", 7},
      {"0x1F", 0},
      {"", def},
      {"   ", def},
      {"abc", def},
      {"-", def},
      {"+", def},
      {"- 5", def},
      {"--5", def},
      {"2147483647", std::numeric_limits<int>::max()},
      {"-2147483648", std::numeric_limits<int>::min()},
      {"2147483648", def},
      {"-2147483649", def},
      {"99999999999999999999", def},
      {"1e3", 1},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(str2i(c.text, def), c.expected) << "text \"" << c.text << "\"";
  }
}

struct FloatCase {
  const char* text;
  float expected;
};

TEST(ConvertTest, Str2fReadsTheLeadingNumberOrGivesTheDefault) {
  const float def = -99.5f;
  // An exponent without digits is dropped, so "1e+" gives 1, while "1e39" exceeds the float range
  // and gives the default rather than infinity.
  const FloatCase cases[] = {
      {"0.5", 0.5f}, {"-2.25", -2.25f},  {"+3", 3.0f},        {"  1.5", 1.5f},     {".5", 0.5f},
      {"5.", 5.0f},  {"1e3", 1000.0f},   {"1E-2", 0.01f},     {"2.5e+2x", 250.0f}, {"1e", 1.0f},
      {"1e+", 1.0f}, {"7.25abc", 7.25f}, {"3,5", 3.0f},       {"", def},           {".", def},
      {"-", def},    {"e5", def},        {"abc", def},        {"inf", def},        {"nan", def},
      {"1e39", def}, {"-1e39", def},     {"3.4e38", 3.4e38f},
  };
  for (const FloatCase& c : cases) {
    EXPECT_FLOAT_EQ(str2f(c.text, def), c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(ConvertTest, I2strWritesPlainDecimal) {
  EXPECT_EQ(i2str(0), "0");
  EXPECT_EQ(i2str(10), "10");
  EXPECT_EQ(i2str(-5), "-5");
  EXPECT_EQ(i2str(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(i2str(1234567), "1234567");
}

TEST(ConvertTest, F2strWritesSixSignificantDigitsInGeneralNotation) {
  EXPECT_EQ(f2str(0.5f), "0.5");
  EXPECT_EQ(f2str(100.0f), "100");
  EXPECT_EQ(f2str(1e7f), "1e+07");
  EXPECT_EQ(f2str(1.0f / 3.0f), "0.333333");
  EXPECT_EQ(f2str(-2.5f), "-2.5");
  EXPECT_EQ(f2str(123456.0f), "123456");
  EXPECT_EQ(f2str(0.0001f), "0.0001");
}

// A desktop whose locale writes "," as the decimal point and groups digits
// must not change how kit files are read or written.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ConvertTest, ConversionsIgnoreTheGlobalLocale) {
  // The locale owns the facet and deletes it. An ordinary stream would now write 1234567 as
  // 1.234.567.
  std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  EXPECT_EQ(f2str(0.5f), "0.5");
  EXPECT_FLOAT_EQ(str2f("1.5", 0), 1.5f);
  EXPECT_EQ(i2str(1234567), "1234567");
  EXPECT_EQ(str2i("1234567", 0), 1234567);
  // The checks above are EXPECT, not ASSERT, so a failed one still gets here and later tests run
  // under the earlier locale.
  std::locale::global(saved);
}

}  // namespace
