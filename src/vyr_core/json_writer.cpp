// String escaping that copies clean runs whole (found with the byte scan), and
// the number forms of the JSON layout.
#include "vyr_core/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "vyr_core/byte_scan.hpp"

namespace vyr_core {

void append_json_string(std::string& out, std::string_view s) {
  // Reserves the unescaped size plus the two quotes; escapes can still grow the string past this.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    // Finds the next byte that needs an escape, or end; everything before it is copied in one
    // append.
    const char* special = bytes::find_json_special(p, end);
    out.append(p, static_cast<std::size_t>(special - p));
    if (special == end) break;
    char esc[kMaxJsonEscape];
    out.append(esc, write_json_escape(static_cast<unsigned char>(*special), esc));
    p = special + 1;
  }
  out += '"';
}

void append_json_double(std::string& out, double x) {
  // Shortest round-trip digits and decimal exponent, from the scientific form.
  char buf[64];
  // Without a precision, std::to_chars gives the shortest form that reads back as x, e.g. 1234.5
  // as 1.2345e+03.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars takes no leading '+', so it is skipped; an exponent written e-04 reads as -4.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp10);

  if (negative) out += '-';
  double mag = std::fabs(x);
  // Zero never takes exponent form; 2.5e-7 has digits 25 and exp10 -7 and prints as 2.5e-7.
  if (mag != 0 && (mag >= 1e16 || mag < 1e-5)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    out += std::to_string(exp10 < 0 ? -exp10 : exp10);
    return;
  }
  int n = static_cast<int>(digits.size());
  // For 1234.5, digits 12345 and exp10 3 give point 4 and 1234.5; for 100, digits 1 and point 3
  // give 100.0; for 0.00012, point -3 gives 0.00012.
  int point = exp10 + 1;  // digits before the decimal point
  // Negative zero keeps its sign here and prints as -0.0.
  if (mag == 0) {
    out += "0.0";
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

void JsonWriter::uint(std::uint64_t v) {
  before_value();
  // 24 bytes hold the 20 digits of the largest 64-bit value.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void JsonWriter::number(double v) {
  before_value();
  // JSON has no NaN or infinity, and append_json_double needs a finite value.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_json_double(out_, v);
}

}  // namespace vyr_core
