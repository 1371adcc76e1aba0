#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvext_host {

namespace {

const char* special(double x) {
  if (x == NA) return "NA";
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return nullptr;
}

}  // namespace

std::string format_number(double x) {
  if (const char* s = special(x)) return s;
  char buf[64];
  // Shortest round trip is defined by the value alone, not by the C
  // library's printf, which differs between platforms.
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

std::string plain_number(double x) {
  double m = std::fabs(x);
  if (special(x) != nullptr || !(m == 0 || (m >= 1e-4 && m < 1e16))) return format_number(x);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string format_fixed(double x, int decimals) {
  if (const char* s = special(x)) return s;
  char buf[64];
  // From 1e15 on, a double's digits run out before the decimals: four
  // significant digits keep a table's column as narrow as its neighbours.
  if (std::fabs(x) >= 1e15) {
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 3);
    return std::string(buf, r.ptr);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return format_number(x);
  std::string out(buf, r.ptr);
  if (out.find_first_not_of("-0.") == std::string::npos && out[0] == '-') out.erase(0, 1);  // no "-0.0"
  return out;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace orvext_host
