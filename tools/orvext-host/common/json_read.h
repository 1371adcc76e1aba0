// The checked reading of JSON values shared by the scenario file's
// readers: each failure names the field's path and what was expected.
#ifndef ORVEXT_HOST_JSON_READ_H
#define ORVEXT_HOST_JSON_READ_H

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

namespace orvext_host::reader {

using nlohmann::json;

// Thrown inside the reader, caught in parse_scenario: the field path and
// the text after it.
struct Bad {
  std::string field;
  std::string text;
};

// Where reading the text as JSON stopped, and why.
struct ParseProblem {
  size_t line = 0;    // 1-based; 0: the text is not JSON, and `text` says where
  std::string field;  // the path of the field at fault ("population.births")
  std::string text;   // what was wrong
};

// Parses `text` into `out`.  Besides what is not JSON, refuses a key given
// twice in one object (which of its values was meant cannot be known) and
// a number beyond the range of doubles (it would be read as an infinity).
// Returns false and fills `problem` when the text is refused.
bool parse_strict(const std::string& text, json& out, ParseProblem& problem);

std::string describe(const json& v);  // "the number 3", "the text \"x\"", "an object", ...
[[noreturn]] void expected(const std::string& field, const std::string& what, const json& got);
[[noreturn]] void fail(const std::string& field, const std::string& text);

std::string at(const std::string& path, const std::string& key);  // "path.key"
std::string at(const std::string& path, size_t i);                 // "path[i]"

// An object whose every key must be one of `known`.
const json& object(const json& v, const std::string& path, std::initializer_list<const char*> known);
const json* optional_field(const json& obj, const char* key);
const json& required_field(const json& obj, const std::string& path, const char* key, const std::string& what);

double number(const json& v, const std::string& field, const std::string& what);
double positive(const json& v, const std::string& field, const std::string& what);
double non_negative(const json& v, const std::string& field, const std::string& what);
std::string text(const json& v, const std::string& field, const std::string& what);  // not empty

}  // namespace orvext_host::reader

namespace orvext_host {

struct Scenario;

// Reads the scenario's optional "uncertainty" object (uncertainty.cpp);
// the rest of the scenario must have been read.
void read_uncertainty(const nlohmann::json& root, Scenario& s);

}  // namespace orvext_host

#endif
