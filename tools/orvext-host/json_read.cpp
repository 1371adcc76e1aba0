/*
 * Checks parsed JSON values against what a caller expects and turns the first mismatch into a
 * thrown Bad that holds the field's path and a message. A caller passes a value through object to
 * refuse unknown keys, fetches members by key, then converts them with number, text and their kin,
 * building the path with at as it descends. Nothing is kept between calls. nesting_depth stands
 * apart: it scans raw text and needs no parsed value.
 */
#include "json_read.h"

#include <algorithm>

#include "format.h"

namespace orvext_host::reader {

// Brackets inside strings do not count: [{"a": "]"}] gives 2. Unclosed brackets still count
// towards the result.
size_t nesting_depth(const std::string& text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character is no quote
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only above zero, as a stray closing bracket would wrap the unsigned depth.
      --depth;
    }
  }
  return deepest;
}

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::string: return "the text \"" + v.get<std::string>() + "\"";
    case json::value_t::array: return "an array of " + std::to_string(v.size()) + " values";
    case json::value_t::object: return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "the number " + format_number(v.get<double>());
    default: return "a value of another kind";
  }
}

[[noreturn]] void expected(const std::string& field, const std::string& what, const json& got) {
  throw Bad{field, "expected " + what + ", got " + describe(got)};
}

[[noreturn]] void fail(const std::string& field, const std::string& text) { throw Bad{field, text}; }

// With an empty path the key stands alone: "" and "a" give "a", then "a" and "b" give "a.b".
std::string at(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }


// Returns v itself, so the check can wrap the value where it is used.
const json& object(const json& v, const std::string& path, std::initializer_list<const char*> known) {
  if (!v.is_object()) expected(path.empty() ? "(top level)" : path, "an object", v);
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) {
      std::string list;
      for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
      fail(at(path, it.key()), "unknown field; expected one of " + list);
    }
  }
  return v;
}

// Null means the key is absent; a member whose value is JSON null still gives a pointer. It points
// into obj and lives no longer.
const json* optional_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const json& required_field(const json& obj, const std::string& path, const char* key, const std::string& what) {
  const json* v = optional_field(obj, key);
  if (v == nullptr) fail(at(path, key), "missing; expected " + what);
  return *v;
}

double number(const json& v, const std::string& field, const std::string& what) {
  if (!v.is_number()) expected(field, what, v);
  return v.get<double>();
}

double positive(const json& v, const std::string& field, const std::string& what) {
  double x = number(v, field, what);
  // Written as a negation so that NaN is refused along with zero and negatives.
  if (!(x > 0)) expected(field, what, v);
  return x;
}

double non_negative(const json& v, const std::string& field, const std::string& what) {
  double x = number(v, field, what);
  if (!(x >= 0)) expected(field, what, v);
  return x;
}

std::string text(const json& v, const std::string& field, const std::string& what) {
  // The type test comes first, since get would throw the library's own exception on a non-string
  // instead of Bad.
  if (!v.is_string() || v.get<std::string>().empty()) expected(field, what, v);
  return v.get<std::string>();
}

}  // namespace orvext_host::reader
