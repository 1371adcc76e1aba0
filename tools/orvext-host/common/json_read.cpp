#include "common/json_read.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "common/format.h"

namespace orvext_host::reader {

namespace {

constexpr size_t MAX_NESTING = 64;  // the scenario format nests 5 deep

// A character of the text that leaves in *read how far the parser has read,
// so that a key's line is known when the key is seen.
struct TrackedChar {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p;
  const char** read;
  reference operator*() const { return *p; }
  TrackedChar& operator++() {
    *read = ++p;
    return *this;
  }
  TrackedChar operator++(int) {
    TrackedChar before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChar& o) const { return p == o.p; }
  bool operator!=(const TrackedChar& o) const { return p != o.p; }
};

// Builds the document as the library's own reader does, keeping the path
// to the value being read: one frame per object or array open.
class StrictReader : public nlohmann::json_sax<json> {
 public:
  StrictReader(json& out, const std::string& text, const char* const* read, ParseProblem& problem)
      : dom_(out, false), text_(text), read_(read), problem_(problem) {}

  bool null() override { return value() && dom_.null(); }
  bool boolean(bool v) override { return value() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return value() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return value() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return value() && dom_.number_float(v, s); }
  bool string(string_t& v) override { return value() && dom_.string(v); }
  bool binary(binary_t& v) override { return value() && dom_.binary(v); }
  bool start_object(std::size_t n) override {
    if (!nest()) return false;
    value();
    frames_.push_back({true, {}, {}, 0});
    return dom_.start_object(n);
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    size_t line = line_at(static_cast<size_t>(*read_ - text_.data()));
    f.key = k;
    auto [first, fresh] = f.lines.emplace(k, line);
    if (!fresh) {
      problem_ = {line, path(false), "given twice (first on line " + std::to_string(first->second) +
                                         "); expected each field once"};
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() override {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) override {
    if (!nest()) return false;
    value();
    frames_.push_back({false, {}, {}, 0});
    return dom_.start_array(n);
  }
  bool end_array() override {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
    if (e.id == 406) {  // a number the parser reads as an infinity
      problem_ = {line_at(position), path(true),
                  "expected a number of magnitude below 1.8e308 (the largest a double holds), got " + token};
    } else {
      // The library's text after its "[json.exception.parse_error.N] " tag.
      std::string what = e.what();
      size_t tag = what.find("] ");
      problem_ = {0, "", tag == std::string::npos ? what : what.substr(tag + 2)};
    }
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::string key;                      // object: the key of the value being read
    std::map<std::string, size_t> lines;  //   each key's line
    size_t count;                         // array: values begun so far
  };

  // The parser's own stack grows a level for each: a text nested deeper
  // than any scenario is refused at once, before it costs its depth.
  bool nest() {
    if (frames_.size() < MAX_NESTING) return true;
    problem_ = {0, "", "arrays and objects nested more than " + std::to_string(MAX_NESTING) + " deep"};
    return false;
  }

  // An array's next value is the one being read.
  bool value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
    return true;
  }
  // Counted on from the last offset asked for (the parser reads forward),
  // so that a text of many keys costs one pass, not one per key.
  size_t line_at(size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < counted_to_) counted_to_ = 0, lines_before_ = 0;
    lines_before_ += static_cast<size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_to_),
                                                    text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    counted_to_ = offset;
    return 1 + lines_before_;
  }
  // The path of the value being read; `pending`: an array's value that has
  // not begun (the one that failed).
  std::string path(bool pending) const {
    std::string out;
    for (size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      bool last = i + 1 == frames_.size();
      out = f.object ? at(out, f.key) : at(out, f.count - (last && pending ? 0 : 1));
    }
    return out.empty() ? "(top level)" : out;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  const std::string& text_;
  const char* const* read_;
  ParseProblem& problem_;
  std::vector<Frame> frames_;
  size_t counted_to_ = 0;    // line_at: the offset counted up to
  size_t lines_before_ = 0;  //   and the line ends before it
};

}  // namespace

bool parse_strict(const std::string& text, json& out, ParseProblem& problem) {
  const char* read = text.data();
  StrictReader reader(out, text, &read, problem);
  TrackedChar first{text.data(), &read}, last{text.data() + text.size(), &read};
  return json::sax_parse(first, last, &reader);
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
    case json::value_t::number_float: return "the number " + plain_number(v.get<double>());
    default: return "a value of another kind";
  }
}

[[noreturn]] void expected(const std::string& field, const std::string& what, const json& got) {
  throw Bad{field, "expected " + what + ", got " + describe(got)};
}

[[noreturn]] void fail(const std::string& field, const std::string& text) { throw Bad{field, text}; }

std::string at(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }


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
  if (!(x > 0)) expected(field, what, v);
  return x;
}

double non_negative(const json& v, const std::string& field, const std::string& what) {
  double x = number(v, field, what);
  if (!(x >= 0)) expected(field, what, v);
  return x;
}

std::string text(const json& v, const std::string& field, const std::string& what) {
  if (!v.is_string() || v.get<std::string>().empty()) expected(field, what, v);
  return v.get<std::string>();
}

}  // namespace orvext_host::reader
