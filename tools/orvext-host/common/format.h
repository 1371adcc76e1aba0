// Numbers as the report, the CSV and the messages show them.
#ifndef ORVEXT_HOST_FORMAT_H
#define ORVEXT_HOST_FORMAT_H

#include <string>

namespace orvext_host {

constexpr double NA = -0x1p110;  // the host's missing number, -2^110

// No value: NA, or not a number.
inline bool is_missing(double x) { return x == NA || x != x; }

// The shortest text that reads back as exactly x ("0.25", "2020",
// "1.5e-07"); "NA" for the missing number, "inf", "-inf", "nan".  The same
// on every platform, so files written by different builds can be compared
// as text.
std::string format_number(double x);

// The same digits as format_number, but written out in place ("0.0001",
// "250000") from 1e-4 up to 1e16, where scientific notation is the
// harder to read; beyond, as format_number.  For the messages, which echo
// the user's numbers.
std::string plain_number(double x);

// x with a fixed number of decimals, or "NA", "inf", "-inf", "nan"; from
// 1e15 on, with four significant digits ("1.959e+296").
std::string format_fixed(double x, int decimals);

// s in double quotes, as the reports and messages name things: "rural".
std::string quoted(const std::string& s);

}  // namespace orvext_host

#endif
