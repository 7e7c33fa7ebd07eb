// The pretty JSON layout every JSON text of the toolkit uses: two spaces per
// level, one member or element per line, ": " after keys, "{}" and "[]" for
// empty containers, no line feed after the last bracket. Strings escape only
// the quotation mark, the backslash and control characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/number_format.hpp"

namespace vyr_core {

// Appends `s` as a JSON string literal: \" \\ \b \t \n \f \r, \u00xx for the
// other control characters, everything else (non-ASCII, "/") unescaped.
void append_json_string(std::string& out, std::string_view s);

// The longest escape of one byte ("\u001f").
inline constexpr std::size_t kMaxJsonEscape = 6;

// Writes the escape of `c`, a byte bytes::find_json_special stops at, to
// `dst` (room for kMaxJsonEscape bytes); returns its length. Every JSON
// string the toolkit writes is escaped through this one function.
inline std::size_t write_json_escape(unsigned char c, char* dst) {
  char short_form = 0;
  switch (c) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case '\b':
      short_form = 'b';
      break;
    case '\t':
      short_form = 't';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\f':
      short_form = 'f';
      break;
    case '\r':
      short_form = 'r';
      break;
    default:
      break;
  }
  dst[0] = '\\';
  if (short_form) {
    dst[1] = short_form;
    return 2;
  }
  dst[1] = 'u';
  dst[2] = '0';
  dst[3] = '0';
  dst[4] = kLowerHexDigits[c >> 4];
  dst[5] = kLowerHexDigits[c & 15];
  return 6;
}

// The shortest decimal that reads back as `x`, with a fractional part when
// integral ("3.0") and exponent notation with an explicit sign from 1e16 up
// and below 1e-5 ("1e+16", "2.5e-7"). `x` must be finite.
void append_json_double(std::string& out, double x);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back(Level{false, false});
  }
  void end_object() { end_container('}'); }
  void begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back(Level{true, false});
  }
  void end_array() { end_container(']'); }

  // Starts an object member; the next call writes its value.
  void key(std::string_view k) {
    next_line();
    append_json_string(out_, k);
    out_ += ": ";
  }

  void string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
  }
  void null() {
    before_value();
    out_ += "null";
  }
  void boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }
  void uint(std::uint64_t v);
  // Finite values as append_json_double; NaN and infinities as null.
  void number(double v);

  // Convenience for the common member forms.
  void member(std::string_view k, std::string_view s) {
    key(k);
    append_json_string(out_, s);
  }
  // A member whose value is a string when present and null when not.
  template <class T>
  void member_or_null(std::string_view k, const std::optional<T>& v) {
    key(k);
    if (v)
      string(*v);
    else
      null();
  }

  std::string& out() { return out_; }

 private:
  struct Level {
    bool array;
    bool has_members;
  };

  void indent() { out_.append(stack_.size() * 2, ' '); }
  void next_line() {
    Level& top = stack_.back();
    if (top.has_members)
      out_ += ",\n";
    else
      out_ += '\n';
    top.has_members = true;
    indent();
  }
  void before_value() {
    if (!stack_.empty() && stack_.back().array) next_line();
  }
  void end_container(char close) {
    bool had = stack_.back().has_members;
    stack_.pop_back();
    if (had) {
      out_ += '\n';
      indent();
    }
    out_ += close;
  }

  std::string& out_;
  std::vector<Level> stack_;
};

}  // namespace vyr_core
