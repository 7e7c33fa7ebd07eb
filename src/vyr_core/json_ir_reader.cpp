// JSON IR reader, in two passes. The first pass checks the syntax and builds a
// flat tape of values (each container knows where its subtree ends), without
// recursion and with the nesting limit. The second pass converts the tape
// into the model, field by field, with the typed messages; a variant object
// can give its "type" anywhere among its members because the tape lets us
// look it up before reading the rest. Both passes are linear.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "vyr_core/json_ir.hpp"
#include "vyr_core/json_writer.hpp"
#include "vyr_core/limits.hpp"
#include "vyr_core/names.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_core {

namespace {

// Integers are split by sign so that an unsigned field can tell "-1" (invalid value) from a wrong
// type. Any number with '.' or an exponent is Float.
enum class JType : std::uint8_t { Null, True, False, Integer, NegInteger, Float, String, Array, Object };

// One tape entry per JSON value, in document order. An object's key is a String node followed
// directly by its value's node.
struct Node {
  JType type;
  bool escaped;        // a string holding backslash escapes
  // For a scalar this is its own index plus one; for a container it is set on closing. Either way,
  // `k = tape[k].next` steps over a whole value.
  std::uint32_t next;  // index one past this value's subtree
  // For a string this is the opening quote, and `end` is one past the closing quote; for a
  // container it is the opening bracket.
  std::size_t start;   // first byte of the value
  std::size_t end;     // one past its last byte
};

struct Failure {
  std::string message;
  // The parse position of the first problem, turned into a line and column only when the message
  // is built.
  std::size_t pos;  // byte at which reading stopped
};

// Lines count the newlines before `pos`. Columns count bytes, from 1, within the line. A position
// at the end of the text gives the length of the last line instead: a text "ab" that ends too soon
// reports column 2, its last byte, not 3.
std::string position_suffix(std::string_view text, std::size_t pos) {
  std::size_t line = 1, line_start = 0;
  std::size_t limit = pos < text.size() ? pos : text.size();
  for (std::size_t i = 0; i < limit; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = pos < text.size() ? pos - line_start + 1 : limit - line_start;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Only the four JSON whitespace bytes; a form feed or a non-breaking space is not whitespace here.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// -1 for anything that is not a hex digit, which callers turn into "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ------------------------------------------------------------- pass one

class TapeBuilder {
 public:
  // Appends to `tape`, which the caller owns and later hands to Reader.
  TapeBuilder(std::string_view text, std::vector<Node>& tape) : s_(text), tape_(tape) {}

  // An iterative state machine. kValue expects a value, kKey expects a key and its colon, and
  // kAfter expects ',' or the closing bracket of the innermost open container. `stack` holds the
  // tape indexes of the open containers, so deep input costs heap, not call stack. The reserve
  // guesses about one value per twelve bytes.
  bool build(Failure& f) {
    tape_.reserve(s_.size() / 12 + 4);
    std::vector<std::uint32_t> stack;  // open containers
    enum { kValue, kKey, kAfter } state = kValue;
    for (;;) {
      if (state == kValue) {
        skip_ws();
        if (p_ >= s_.size()) return fail(f, "EOF while parsing a value", s_.size());
        char c = s_[p_];
        if (c == '{' || c == '[') {
          // With a limit D, a D-th nested container is still accepted; the one that would make D+1
          // fails at its opening bracket.
          if (stack.size() + 1 > kJsonMaxDepth) return fail(f, "recursion limit exceeded", p_);
          bool obj = c == '{';
          stack.push_back(push(obj ? JType::Object : JType::Array, p_));
          ++p_;
          skip_ws();
          if (p_ >= s_.size())
            return fail(f, obj ? "EOF while parsing an object" : "EOF while parsing a list", s_.size());
          // An empty container is closed on the spot, so "{}" never reaches kKey and "[]" is not
          // read as a missing value.
          if (s_[p_] == (obj ? '}' : ']')) {
            close(stack);
            state = kAfter;
          } else {
            // An object's first member starts with a key, an array's first element with a value.
            state = obj ? kKey : kValue;
          }
          continue;
        }
        if (!scalar(f)) return false;
        state = kAfter;
        continue;
      }
      if (state == kKey) {
        skip_ws();
        if (p_ >= s_.size()) return fail(f, "EOF while parsing an object", s_.size());
        if (s_[p_] != '"') return fail(f, "key must be a string", p_);
        if (!string(f)) return false;
        skip_ws();
        if (p_ >= s_.size()) return fail(f, "EOF while parsing an object", s_.size());
        if (s_[p_] != ':') return fail(f, "expected `:`", p_);
        ++p_;
        state = kValue;
        continue;
      }
      // kAfter
      if (stack.empty()) break;
      // Reached only with a container open: a finished top-level value has already left the loop.
      skip_ws();
      bool obj = tape_[stack.back()].type == JType::Object;
      if (p_ >= s_.size()) return fail(f, obj ? "EOF while parsing an object" : "EOF while parsing a list", s_.size());
      char c = s_[p_];
      if (c == ',') {
        ++p_;
        skip_ws();
        // Checked here so that "[1,]" reports "trailing comma" at the ']' instead of "expected
        // value".
        if (p_ < s_.size() && s_[p_] == (obj ? '}' : ']')) return fail(f, "trailing comma", p_);
        state = obj ? kKey : kValue;
      } else if (c == (obj ? '}' : ']')) {
        close(stack);
      } else {
        return fail(f, obj ? "expected `,` or `}`" : "expected `,` or `]`", p_);
      }
    }
    // Only whitespace may follow the top-level value: "1 2" fails with "trailing characters" at
    // the '2'.
    skip_ws();
    if (p_ < s_.size()) return fail(f, "trailing characters", p_);
    return true;
  }

 private:
  static bool fail(Failure& f, const char* msg, std::size_t pos) {
    f = Failure{msg, pos};
    return false;
  }

  void skip_ws() {
    while (p_ < s_.size() && is_ws(s_[p_])) ++p_;
  }

  // The node's next and end are only placeholders. close() sets both for a container; the caller
  // sets `end` for a scalar.
  std::uint32_t push(JType t, std::size_t start) {
    if (tape_.size() >= kMaxJsonValues) throw std::bad_alloc();  // indexes are 32-bit
    tape_.push_back(Node{t, false, static_cast<std::uint32_t>(tape_.size() + 1), start, start + 1});
    return static_cast<std::uint32_t>(tape_.size() - 1);
  }

  // The bracket at p_ closes the innermost container.
  void close(std::vector<std::uint32_t>& stack) {
    // Every descendant has been pushed by now, so the tape size is the index one past this
    // subtree. `end` becomes one past the closing bracket, and p_ moves over it.
    Node& n = tape_[stack.back()];
    n.next = static_cast<std::uint32_t>(tape_.size());
    n.end = ++p_;
    stack.pop_back();
  }

  // Dispatches on the first byte. Anything else, such as the '}' in "[}", is "expected value".
  bool scalar(Failure& f) {
    char c = s_[p_];
    if (c == '"') return string(f);
    if (c == 't') return literal(f, "true", JType::True);
    if (c == 'f') return literal(f, "false", JType::False);
    if (c == 'n') return literal(f, "null", JType::Null);
    if (c == '-' || (c >= '0' && c <= '9')) return number(f);
    return fail(f, "expected value", p_);
  }

  // "tru" at the end of the text fails with EOF, and "trux" fails with "expected ident" at the
  // 'x'. "truex" passes here and then fails as a character after the value.
  bool literal(Failure& f, std::string_view word, JType t) {
    std::size_t start = p_;
    for (char w : word) {
      if (p_ >= s_.size()) return fail(f, "EOF while parsing a value", s_.size());
      if (s_[p_] != w) return fail(f, "expected ident", p_);
      ++p_;
    }
    Node& n = tape_[push(t, start)];
    n.end = p_;
    return true;
  }

  // The JSON number grammar: optional '-', then '0' or a digit run without a leading zero, then an
  // optional fraction and exponent. In "01" the number ends after the '0', so the '1' then fails
  // as a trailing or unexpected character. Integer range is checked only by the typed readers of
  // pass two.
  bool number(Failure& f) {
    std::size_t start = p_;
    bool negative = s_[p_] == '-';
    if (negative) ++p_;
    if (p_ >= s_.size()) return fail(f, "EOF while parsing a value", s_.size());
    if (s_[p_] == '0') {
      ++p_;
    } else if (s_[p_] >= '1' && s_[p_] <= '9') {
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    } else {
      // A bare "-" or "-x" has no digit after the sign.
      return fail(f, "invalid number", p_);
    }
    bool is_float = false;
    if (p_ < s_.size() && s_[p_] == '.') {
      is_float = true;
      ++p_;
      if (p_ >= s_.size()) return fail(f, "EOF while parsing a value", s_.size());
      if (!(s_[p_] >= '0' && s_[p_] <= '9')) return fail(f, "invalid number", p_);
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size()) return fail(f, "EOF while parsing a value", s_.size());
      if (!(s_[p_] >= '0' && s_[p_] <= '9')) return fail(f, "invalid number", p_);
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    JType t = is_float ? JType::Float : negative ? JType::NegInteger : JType::Integer;
    if (is_float) {
      double d;
      // The double is parsed only to detect overflow; pass two parses the token again when a field
      // wants it.
      auto res = std::from_chars(s_.data() + start, s_.data() + p_, d);
      if (res.ec == std::errc::result_out_of_range) {
        // Overflow is an error; underflow reads as zero, as in every JSON reader.
        std::string_view tok = s_.substr(start, p_ - start);
        // A result out of range with a '-' right after the exponent mark is an underflow. "1e400"
        // fails with "number out of range" at its last byte, while "1e-400" is accepted.
        std::size_t e = tok.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < tok.size() && tok[e + 1] == '-';
        if (!tiny) return fail(f, "number out of range", p_ - 1);
      }
    }
    Node& n = tape_[push(t, start)];
    n.end = p_;
    return true;
  }

  // Validates the string and records only whether it holds escapes; decoding waits for pass two,
  // and only for strings that a field reads.
  bool string(Failure& f) {
    std::size_t start = p_;
    ++p_;
    bool escaped = false;
    for (;;) {
      // Fast scan over the plain part.
      while (p_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[p_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p_;
      }
      if (p_ >= s_.size()) return fail(f, "EOF while parsing a string", s_.size());
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') break;
      // A raw byte below 0x20 must appear escaped, even a tab.
      if (c < 0x20) return fail(f, "control character (\\u0000-\\u001F) found while parsing a string", p_);
      // Backslash.
      escaped = true;
      ++p_;
      if (p_ >= s_.size()) return fail(f, "EOF while parsing a string", s_.size());
      char e = s_[p_];
      if (e == 'u') {
        // The four digits follow the 'u'. p_ += 5 then moves past the 'u' and the digits, onto the
        // byte after the escape.
        int cu = hex4(f, p_ + 1);
        if (cu < 0) return false;
        p_ += 5;
        // A trailing surrogate with no leading one before it is reported at its last hex digit.
        if (cu >= 0xDC00 && cu <= 0xDFFF) return fail(f, "lone trailing surrogate in hex escape", p_ - 1);
        if (cu >= 0xD800 && cu <= 0xDBFF) {
          if (p_ + 1 >= s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u')
            return fail(f, "lone leading surrogate in hex escape", p_ - 1);
          int lo = hex4(f, p_ + 2);
          if (lo < 0) return false;
          // p_ + 5 is the last hex digit of the second escape.
          if (lo < 0xDC00 || lo > 0xDFFF) return fail(f, "lone leading surrogate in hex escape", p_ + 5);
          p_ += 6;
        }
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
        return fail(f, "invalid escape", p_);
      ++p_;
    }
    // Moves past the closing quote, so `end` is one past it.
    ++p_;  // closing quote
    Node& n = tape_[push(JType::String, start)];
    n.end = p_;
    n.escaped = escaped;
    return true;
  }

  // Four hex digits at `at`; -1 (with the failure set) when they are not.
  int hex4(Failure& f, std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // A string cut off inside the four digits is reported at the end of the text, like any other
      // unfinished string.
      if (at + i >= s_.size()) {
        fail(f, "EOF while parsing a string", s_.size());
        return -1;
      }
      int h = hex_value(s_[at + i]);
      if (h < 0) {
        fail(f, "invalid escape", at + i);
        return -1;
      }
      v = v * 16 + h;
    }
    return v;
  }

  std::string_view s_;
  std::vector<Node>& tape_;
  // The next byte to read; every method of the builder moves it forward and never back.
  std::size_t p_ = 0;
};

// Decodes a string the tape builder has already validated.
template <class S>
void decode_string(std::string_view raw, S& out) {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = raw[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto h4 = [&](std::size_t at) {
          int v = 0;
          for (std::size_t k = 0; k < 4; ++k) v = v * 16 + hex_value(raw[at + k]);
          return v;
        };
        char32_t cp = static_cast<char32_t>(h4(i + 1));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t lo = static_cast<char32_t>(h4(i + 3));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          i += 6;
        }
        std::string utf8;  // at most four bytes, so never on the heap
        unicode::append_utf8(utf8, cp);
        out += utf8;
        break;
      }
      default:
        out += e;  // " \ /
    }
  }
}

// ------------------------------------------------------------- pass two

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  // For example "one of `A`, `B`", the list the unknown-variant message ends with.
  std::string s = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

// A member of a record: its key, whether it must be present, and the reader
// of its value (a callable taking the value's node).
template <class R>
struct Field {
  // Matched against the decoded key, so an escaped key with the same text also counts.
  std::string_view name;
  bool required;
  R read;
};
template <class R>
Field<R> required(std::string_view name, R read) {
  return {name, true, std::move(read)};
}
template <class R>
Field<R> optional(std::string_view name, R read) {
  return {name, false, std::move(read)};
}

// Walks the tape from the root node and writes straight into the model, with a typed reader per
// field. The first problem is stored in `failure`, and every reader then returns false, so the
// whole read unwinds without reading further.
class Reader {
 public:
  Reader(std::string_view text, const std::vector<Node>& tape) : s_(text), t_(tape) {}

  // Meaningful only after a reader has returned false.
  Failure failure;

  // The root must be an object with both "metadata" and "blocks"; other members are skipped.
  bool document(std::uint32_t n, Document& d) {
    return record(n, "struct Document", required("metadata", [&](std::uint32_t v) { return map(v, d.metadata); }),
                  required("blocks", [&](std::uint32_t v) { return blocks(v, d.blocks); }));
  }

 private:
  std::size_t block_depth_ = 0;   // block sequences open around the one being read
  std::size_t inline_depth_ = 0;  // inline runs open around the one being read

  // ---- errors

  bool fail_at(std::string msg, std::size_t pos) {
    failure = Failure{std::move(msg), pos};
    return false;
  }
  // Where a value "stops": the last byte of a scalar, the opening bracket of a container.
  std::size_t stop(std::uint32_t n) const {
    const Node& x = t_[n];
    if (x.type == JType::Array || x.type == JType::Object) return x.start;
    return x.end - 1;
  }

  // Wording of the found value in "invalid type" messages. Strings are shown decoded, with only
  // quote, backslash, newline, tab and CR escaped again.
  std::string unexpected(std::uint32_t n) const {
    const Node& x = t_[n];
    std::string_view tok = s_.substr(x.start, x.end - x.start);
    switch (x.type) {
      case JType::Null:
        return "null";
      case JType::True:
        return "boolean `true`";
      case JType::False:
        return "boolean `false`";
      case JType::Integer:
      case JType::NegInteger: {
        std::uint64_t u;
        std::int64_t i;
        auto r = x.type == JType::Integer ? std::from_chars(tok.data(), tok.data() + tok.size(), u).ec
                                          : std::from_chars(tok.data(), tok.data() + tok.size(), i).ec;
        if (r == std::errc()) return "integer `" + std::string(tok) + "`";
        // An integer token too large for a 64-bit integer of its sign is described as floating
        // point.
        return "floating point `" + float_text(tok) + "`";
      }
      case JType::Float:
        return "floating point `" + float_text(tok) + "`";
      case JType::String: {
        std::string v;
        if (x.escaped)
          decode_string(tok.substr(1, tok.size() - 2), v);
        else
          v = std::string(tok.substr(1, tok.size() - 2));
        std::string out = "string \"";
        for (char c : v) {
          if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
          } else if (c == '\n') {
            out += "\\n";
          } else if (c == '\t') {
            out += "\\t";
          } else if (c == '\r') {
            out += "\\r";
          } else {
            out += c;
          }
        }
        return out + "\"";
      }
      case JType::Array:
        return "sequence";
      case JType::Object:
        return "map";
    }
    return "value";
  }

  // A finite value is written by append_json_double; otherwise the token is shown as written.
  static std::string float_text(std::string_view tok) {
    double d = 0;
    std::from_chars(tok.data(), tok.data() + tok.size(), d);
    std::string out;
    if (std::isfinite(d))
      append_json_double(out, d);
    else
      out = std::string(tok);
    return out;
  }

  // Reported where the value stops: the last byte of a scalar, or the opening bracket of a
  // container.
  bool invalid_type(std::uint32_t n, std::string_view expected) {
    return fail_at("invalid type: " + unexpected(n) + ", expected " + std::string(expected), stop(n));
  }

  // ---- scalars

  template <class S>
  bool str(std::uint32_t n, S& out) {
    // Templated so that both tree strings and plain std::strings can be filled. A string without
    // escapes is copied as it stands, and only an escaped one goes through decode_string.
    const Node& x = t_[n];
    if (x.type != JType::String) return invalid_type(n, "a string");
    std::string_view raw = s_.substr(x.start + 1, x.end - x.start - 2);
    if (x.escaped)
      decode_string(raw, out);
    else
      out.assign(raw);
    return true;
  }

  // Null means absent; any other value must be a string. The optional is engaged before the read
  // so that the string is decoded in place.
  bool opt_str(std::uint32_t n, std::optional<String>& out) {
    if (t_[n].type == JType::Null) {
      out.reset();
      return true;
    }
    out.emplace();
    return str(n, *out);
  }

  bool boolean(std::uint32_t n, bool& out) {
    const Node& x = t_[n];
    if (x.type == JType::True || x.type == JType::False) {
      out = x.type == JType::True;
      return true;
    }
    return invalid_type(n, "a boolean");
  }

  // A non-negative integer up to `max` is accepted. One above `max` is an invalid value:
  // 4294967296 against u32 gives "invalid value: integer `4294967296`, expected u32". One beyond
  // u64 is an invalid type. A negative integer that fits in 64 bits is an invalid value, as "-1"
  // is for u32. Every other kind is an invalid type.
  bool unsigned_int(std::uint32_t n, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    const Node& x = t_[n];
    std::string_view tok = s_.substr(x.start, x.end - x.start);
    if (x.type == JType::Integer) {
      std::uint64_t v;
      if (std::from_chars(tok.data(), tok.data() + tok.size(), v).ec == std::errc()) {
        if (v > max)
          return fail_at("invalid value: integer `" + std::string(tok) + "`, expected " + std::string(expected),
                         stop(n));
        out = v;
        return true;
      }
      return invalid_type(n, expected);  // beyond u64: a float
    }
    if (x.type == JType::NegInteger) {
      std::int64_t v;
      if (std::from_chars(tok.data(), tok.data() + tok.size(), v).ec == std::errc())
        return fail_at("invalid value: integer `" + std::string(tok) + "`, expected " + std::string(expected), stop(n));
    }
    return invalid_type(n, expected);
  }

  // Any numeric node is accepted, including integers. A result out of range becomes a zero with
  // the token's sign: "-1e-400" reads as -0.0.
  bool number(std::uint32_t n, double& out) {
    const Node& x = t_[n];
    if (x.type != JType::Integer && x.type != JType::NegInteger && x.type != JType::Float)
      return invalid_type(n, "f64");
    std::string_view tok = s_.substr(x.start, x.end - x.start);
    auto res = std::from_chars(tok.data(), tok.data() + tok.size(), out);
    if (res.ec == std::errc::result_out_of_range) out = tok[0] == '-' ? -0.0 : 0.0;
    return true;
  }

  // ---- records

  // Reads an object member by member: each known key goes to its field's
  // reader, unknown keys are skipped, a repeated known key fails, and after
  // the last member every required field must have been seen.
  template <class... R>
  bool record(std::uint32_t n, std::string_view expected, const Field<R>&... fields) {
    // `expected` names the type in the message when the value is not an object.
    if (t_[n].type != JType::Object) return invalid_type(n, expected);
    return members(n, fields...);
  }

  // The same for an object already known to be one (a variant, after its tag).
  template <class... R>
  bool members(std::uint32_t n, const Field<R>&... fields) {
    // `seen` holds one bit per field, so N is capped at 32. Fields are read in the order their
    // keys appear in the JSON, not the order they are listed. Each key node is at k and its value
    // at k + 1, and `k = t_[v].next` steps past the value's whole subtree, so an unknown key's
    // value is never looked at and may be any JSON.
    constexpr std::size_t N = sizeof...(R);
    static_assert(N <= 32, "the seen-set is one 32-bit word");
    const std::array<std::string_view, N> names = {fields.name...};
    const std::array<bool, N> needed = {fields.required...};
    std::uint32_t seen = 0;
    std::string key;
    for (std::uint32_t k = n + 1; k < t_[n].next;) {
      std::uint32_t v = k + 1;
      std::string_view name = key_of(k, key);
      std::size_t idx = 0;
      while (idx < N && names[idx] != name) ++idx;
      if (idx < N) {
        // The second occurrence is reported at its key's closing quote.
        if (seen & (1u << idx)) return fail_at("duplicate field `" + std::string(names[idx]) + "`", t_[k].end - 1);
        seen |= 1u << idx;
        if (!read_field(idx, v, std::index_sequence_for<R...>{}, fields...)) return false;
      }
      k = t_[v].next;
    }
    // A missing required field is reported at the object's closing brace; a missing optional one
    // leaves its target as it was.
    for (std::size_t i = 0; i < N; ++i)
      if (needed[i] && !(seen & (1u << i)))
        return fail_at("missing field `" + std::string(names[i]) + "`", t_[n].end - 1);
    return true;
  }

  // The fold runs only the reader whose position equals `idx`; the `|| ...` stops at the first
  // match.
  template <std::size_t... I, class... R>
  static bool read_field(std::size_t idx, std::uint32_t v, std::index_sequence<I...>, const Field<R>&... fields) {
    bool ok = true;
    (void)((idx == I ? (ok = fields.read(v), true) : false) || ...);
    return ok;
  }

  // An unescaped key is a view into the text. An escaped one is decoded into `scratch` and stays
  // valid only until the next call with the same scratch.
  std::string_view key_of(std::uint32_t k, std::string& scratch) const {
    const Node& x = t_[k];
    std::string_view raw = s_.substr(x.start + 1, x.end - x.start - 2);
    if (!x.escaped) return raw;
    decode_string(raw, scratch);
    return scratch;
  }

  // The value of the "type" member of a variant object, and its node.
  bool tag(std::uint32_t n, std::string_view enum_name, std::string& name) {
    // Every member is scanned first, so "type" may come after the fields it selects. The fields'
    // reader then skips "type" as an unknown key. `found` == 0 can mean "none" because a value
    // node is never node 0, the root.
    if (t_[n].type != JType::Object) return invalid_type(n, "internally tagged enum " + std::string(enum_name));
    std::string key;
    std::uint32_t found = 0;
    for (std::uint32_t k = n + 1; k < t_[n].next;) {
      std::uint32_t v = k + 1;
      if (key_of(k, key) == "type") {
        if (found) return fail_at("duplicate field `type`", t_[k].end - 1);
        found = v;
      }
      k = t_[v].next;
    }
    if (!found) return fail_at("missing field `type`", t_[n].end - 1);
    if (t_[found].type != JType::String) return invalid_type(found, "variant identifier");
    return str(found, name);
  }

  // A linear search; an unknown name is reported where the value stops, followed by the full list
  // of allowed names.
  template <std::size_t N>
  bool variant_index(std::uint32_t n, const std::string& name, const std::array<std::string_view, N>& names,
                     std::size_t& index) {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == name) {
        index = i;
        return true;
      }
    return fail_at("unknown variant `" + name + "`, expected " + one_of(names), stop(n));
  }

  // A CalloutType / SemanticBlockType / SkillBlockType string.
  template <class E, std::size_t N>
  bool enum_value(std::uint32_t n, std::string_view enum_name, const std::array<std::string_view, N>& names, E& out) {
    // The matching name's index is cast to the enum, so `names` must list the enumerators in
    // declaration order; the static_assert checks only their count.
    static_assert(N == kEnumCount<E>);
    if (t_[n].type != JType::String) return invalid_type(n, "enum " + std::string(enum_name));
    std::string name;
    if (!str(n, name)) return false;
    std::size_t i = 0;
    if (!variant_index(n, name, names, i)) return false;
    out = static_cast<E>(i);
    return true;
  }

  // The variant object at `n`, "type" naming one of `V`'s alternatives in
  // `names`; the alternative is read by its read_fields overload, so an
  // alternative without one does not compile.
  template <class V, std::size_t N>
  bool variant(std::uint32_t n, std::string_view enum_name, const std::array<std::string_view, N>& names, V& out) {
    // The variant is read in three steps: its tag, that tag's index among `names`, then the
    // alternative at that index.
    static_assert(N == std::variant_size_v<V>);
    std::string name;
    if (!tag(n, enum_name, name)) return false;
    std::size_t index = 0;
    if (!variant_index(n, name, names, index)) return false;
    return alternative(n, index, out, std::make_index_sequence<N>{});
  }

  // The fold calls read_alternative only for the position equal to `index`.
  template <class V, std::size_t... I>
  bool alternative(std::uint32_t n, std::size_t index, V& out, std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == I ? (ok = read_alternative<std::variant_alternative_t<I, V>>(n, out), true) : false) || ...);
    return ok;
  }

  template <class T, class V>
  bool read_alternative(std::uint32_t n, V& out) {
    // Read into a fresh value, and stored in `out` only when the whole alternative has been read.
    T value;
    if (!read_fields(n, value)) return false;
    out = std::move(value);
    return true;
  }

  // Every value must be a string. Entries are collected in the order of the JSON and handed to
  // OrderedMap::from_entries.
  bool map(std::uint32_t n, OrderedMap& out) {
    if (t_[n].type != JType::Object) return invalid_type(n, "a map");
    std::vector<OrderedMap::Entry> entries;
    std::string key;
    for (std::uint32_t k = n + 1; k < t_[n].next;) {
      std::uint32_t v = k + 1;
      std::string value;
      if (!str(v, value)) return false;
      entries.emplace_back(std::string(key_of(k, key)), std::move(value));
      k = t_[v].next;
    }
    out = OrderedMap::from_entries(std::move(entries));
    return true;
  }

  // Clears `out`, then builds each element as a default value and reads it in place. When an
  // element fails, the ones before it stay in `out`.
  template <class T, class A, class F>
  bool sequence(std::uint32_t n, std::vector<T, A>& out, F&& element) {
    if (t_[n].type != JType::Array) return invalid_type(n, "a sequence");
    out.clear();
    for (std::uint32_t e = n + 1; e < t_[n].next; e = t_[e].next) {
      out.emplace_back();
      if (!element(e, out.back())) return false;
    }
    return true;
  }

  // The tree read is no deeper than the producers build theirs (a block in
  // the innermost of kMaxNestingDepth containers, a run inside
  // kMaxInlineDepth inlines), whatever the JSON nests: deeper is
  // "recursion limit exceeded", as deeper JSON is.
  bool blocks(std::uint32_t n, vyr_core::Vector<vyr_core::Block>& out) {
    // The top-level blocks are read at depth 0. A block sequence met while kMaxNestingDepth + 1
    // are already open fails, however shallow the JSON itself is.
    if (block_depth_ > kMaxNestingDepth) return fail_at("recursion limit exceeded", stop(n));
    ++block_depth_;
    const bool ok = sequence(n, out, [&](std::uint32_t e, Block& b) { return block(e, b); });
    --block_depth_;
    return ok;
  }

  bool run(std::uint32_t n, InlineRun& out) {
    // The same limit for inline runs: a run met while kMaxInlineDepth + 1 runs are already open
    // fails.
    if (inline_depth_ > kMaxInlineDepth) return fail_at("recursion limit exceeded", stop(n));
    ++inline_depth_;
    const bool ok =
        sequence(n, out, [&](std::uint32_t e, Inline& i) { return variant(e, "Inline", names::kInline, i.base()); });
    --inline_depth_;
    return ok;
  }

  // Null means absent; anything else must be a run, read in place.
  bool opt_run(std::uint32_t n, std::optional<InlineRun>& out) {
    if (t_[n].type == JType::Null) {
      out.reset();
      return true;
    }
    out.emplace();
    return run(n, *out);
  }

  // A u32 or a float that may be null.
  bool opt_u32(std::uint32_t n, std::optional<std::uint32_t>& out) {
    // Null means absent; otherwise the value must be an integer from 0 to 4294967295.
    if (t_[n].type == JType::Null) {
      out.reset();
      return true;
    }
    std::uint64_t x;
    if (!unsigned_int(n, UINT32_MAX, "u32", x)) return false;
    out = static_cast<std::uint32_t>(x);
    return true;
  }
  bool opt_number(std::uint32_t n, std::optional<double>& out) {
    if (t_[n].type == JType::Null) {
      out.reset();
      return true;
    }
    double d;
    if (!number(n, d)) return false;
    out = d;
    return true;
  }

  // Readers of one field, for the tables below.
  auto run_of(InlineRun& r) {
    // The readers capture `this` and their target by reference, so each must be used within the
    // read of the object that owns the target.
    return [this, &r](std::uint32_t v) { return run(v, r); };
  }
  auto opt_run_of(std::optional<InlineRun>& r) {
    return [this, &r](std::uint32_t v) { return opt_run(v, r); };
  }
  auto str_of(String& s) {
    return [this, &s](std::uint32_t v) { return str(v, s); };
  }
  auto opt_str_of(std::optional<String>& s) {
    return [this, &s](std::uint32_t v) { return opt_str(v, s); };
  }
  auto blocks_of(vyr_core::Vector<vyr_core::Block>& b) {
    return [this, &b](std::uint32_t v) { return blocks(v, b); };
  }
  auto attrs_of(Attrs& a) {
    return [this, &a](std::uint32_t v) { return attrs(v, a); };
  }

  // A block is an object with a tagged "kind", one of the names in names::kBlock, and a "span".
  bool block(std::uint32_t n, Block& b) {
    return record(
        n, "struct Block",
        required("kind", [&](std::uint32_t v) { return variant(v, "BlockKind", names::kBlock, b.kind.base()); }),
        required("span", [&](std::uint32_t v) { return span(v, b.span); }));
  }

  // Both ends may be any u64; nothing here checks that start <= end.
  bool span(std::uint32_t n, Span& sp) {
    return record(n, "struct Span",
                  required("start", [&](std::uint32_t v) { return unsigned_int(v, UINT64_MAX, "u64", sp.start); }),
                  required("end", [&](std::uint32_t v) { return unsigned_int(v, UINT64_MAX, "u64", sp.end); }));
  }

  // "id" may be missing or null; "pairs" must be present as a map of strings.
  bool attrs(std::uint32_t n, Attrs& a) {
    return record(n, "struct Attrs", optional("id", opt_str_of(a.id)),
                  required("pairs", [&](std::uint32_t v) { return map(v, a.pairs); }));
  }

  // Every member is optional, and an explicit null also reads as absent.
  bool meta(std::uint32_t n, MediaMeta& m) {
    return record(n, "struct MediaMeta", optional("alt", opt_str_of(m.alt)),
                  optional("width", [&](std::uint32_t v) { return opt_u32(v, m.width); }),
                  optional("height", [&](std::uint32_t v) { return opt_u32(v, m.height); }),
                  optional("duration", [&](std::uint32_t v) { return opt_number(v, m.duration); }),
                  optional("mime", opt_str_of(m.mime)), optional("poster", opt_str_of(m.poster)));
  }

  // A list item holds inline content plus nested blocks, which count toward the block depth.
  bool list_item(std::uint32_t n, ListItem& item) {
    return record(n, "struct ListItem", required("content", run_of(item.content)),
                  required("children", blocks_of(item.children)));
  }

  // ---- one read_fields per variant alternative

  bool read_fields(std::uint32_t n, Section& s) {
    // A section's children go through blocks(), so each nested section raises the block depth by
    // one.
    return members(n, required("attrs", attrs_of(s.attrs)), required("title", run_of(s.title)),
                   required("children", blocks_of(s.children)));
  }
  bool read_fields(std::uint32_t n, Paragraph& p) { return members(n, required("content", run_of(p.content))); }
  bool read_fields(std::uint32_t n, SemanticBlock& s) {
    return members(
        n,
        required("block_type",
                 [&](std::uint32_t v) { return enum_value(v, "SemanticBlockType", names::kSemantic, s.block_type); }),
        required("attrs", attrs_of(s.attrs)), optional("title", opt_run_of(s.title)),
        required("content", run_of(s.content)));
  }
  bool read_fields(std::uint32_t n, Callout& c) {
    return members(
        n,
        required("callout_type",
                 [&](std::uint32_t v) { return enum_value(v, "CalloutType", names::kCallout, c.callout_type); }),
        required("attrs", attrs_of(c.attrs)), required("content", run_of(c.content)));
  }
  // Headers form a sequence of runs, and rows a sequence of sequences of runs. A row's length is
  // not compared with the header count.
  bool read_fields(std::uint32_t n, Table& t) {
    return members(n, required("attrs", attrs_of(t.attrs)), optional("caption", opt_run_of(t.caption)),
                   required("headers",
                            [&](std::uint32_t v) {
                              return sequence(v, t.headers, [&](std::uint32_t e, InlineRun& r) { return run(e, r); });
                            }),
                   required("rows", [&](std::uint32_t v) {
                     return sequence(v, t.rows, [&](std::uint32_t e, vyr_core::Vector<vyr_core::InlineRun>& row) {
                       return sequence(e, row, [&](std::uint32_t c, InlineRun& r) { return run(c, r); });
                     });
                   }));
  }
  // The one reader shared by Figure, Audio and Video, whose fields are the same.
  bool media(std::uint32_t n, Media& m) {
    return members(n, required("attrs", attrs_of(m.attrs)), optional("caption", opt_run_of(m.caption)),
                   required("src", str_of(m.src)), required("meta", [&](std::uint32_t v) { return meta(v, m.meta); }));
  }
  bool read_fields(std::uint32_t n, Figure& f) { return media(n, f); }
  bool read_fields(std::uint32_t n, Audio& a) { return media(n, a); }
  bool read_fields(std::uint32_t n, Video& v) { return media(n, v); }
  bool read_fields(std::uint32_t n, CodeBlock& c) {
    return members(n, optional("lang", opt_str_of(c.lang)), required("attrs", attrs_of(c.attrs)),
                   required("code", str_of(c.code)));
  }
  bool read_fields(std::uint32_t n, BlockQuote& q) { return members(n, required("content", blocks_of(q.content))); }
  bool read_fields(std::uint32_t n, List& l) {
    return members(n, required("ordered", [&](std::uint32_t v) { return boolean(v, l.ordered); }),
                   required("items", [&](std::uint32_t v) {
                     return sequence(v, l.items, [&](std::uint32_t e, ListItem& it) { return list_item(e, it); });
                   }));
  }
  bool read_fields(std::uint32_t n, SkillBlock& s) {
    return members(
        n,
        required("skill_type",
                 [&](std::uint32_t v) { return enum_value(v, "SkillBlockType", names::kSkill, s.skill_type); }),
        required("attrs", attrs_of(s.attrs)), optional("title", opt_run_of(s.title)),
        required("content", run_of(s.content)), required("children", blocks_of(s.children)));
  }
  // Returns without looking at members, so every key other than "type" is ignored.
  bool read_fields(std::uint32_t, ThematicBreak&) { return true; }

  bool read_fields(std::uint32_t n, Text& t) { return members(n, required("text", str_of(t.text))); }
  bool read_fields(std::uint32_t n, Emphasis& e) { return members(n, required("content", run_of(e.content))); }
  bool read_fields(std::uint32_t n, Strong& s) { return members(n, required("content", run_of(s.content))); }
  bool read_fields(std::uint32_t n, InlineCode& c) { return members(n, required("code", str_of(c.code))); }
  bool read_fields(std::uint32_t n, Link& l) {
    return members(n, required("text", run_of(l.text)), required("url", str_of(l.url)));
  }
  bool read_fields(std::uint32_t n, Image& i) {
    return members(n, required("alt", str_of(i.alt)), required("src", str_of(i.src)));
  }
  bool read_fields(std::uint32_t n, Reference& r) { return members(n, required("target", str_of(r.target))); }
  bool read_fields(std::uint32_t n, Footnote& f) { return members(n, required("content", run_of(f.content))); }
  // Breaks carry no fields, so any members other than "type" are ignored.
  bool read_fields(std::uint32_t, SoftBreak&) { return true; }
  bool read_fields(std::uint32_t, HardBreak&) { return true; }

  std::string_view s_;
  const std::vector<Node>& t_;
};

}  // namespace

// Pass one builds the tape and fails on syntax, depth or value count. Pass two starts at node 0,
// the top-level value. Each kind of failure becomes its message with " at line L column C" added,
// for the first problem found.
Result<Document, std::string> read_document_json(std::string_view text) {
  std::vector<Node> tape;
  Failure f;
  if (!TapeBuilder(text, tape).build(f)) return unexpected(f.message + position_suffix(text, f.pos));
  Reader reader(text, tape);
  Document doc;
  if (!reader.document(0, doc)) return unexpected(reader.failure.message + position_suffix(text, reader.failure.pos));
  return doc;
}

}  // namespace vyr_core
