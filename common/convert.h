#ifndef BATTERLARK_COMMON_CONVERT_H
#define BATTERLARK_COMMON_CONVERT_H

#include <string>

// Text conversions shared by the kit loader and the INI library. All of them
// use the classic locale, so a kit file reads the same on every desktop.

// i in decimal, "-" first when negative.
std::string i2str(int i);

// i as a double in the general notation with 6 significant digits
// (0.5, 100, 1e+07, 0.333333).
std::string f2str(float i);

// The int at the start of str (leading white space, optional sign, digits;
// the rest is ignored), or defaultValue when there is none or it is out of
// the int range.
int str2i(std::string str, int defaultValue);

// The float at the start of str (optional sign, digits with an optional
// fraction and exponent), or defaultValue when there is none or it is out of
// the float range.
float str2f(std::string str, const float defaultValue);

#endif
