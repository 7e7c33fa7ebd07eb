// JSON IR reader, in two passes. The first pass checks the syntax and builds a
// flat tape of values (each container knows where its subtree ends), without
// recursion and with the 127-level limit. The second pass converts the tape
// into the model, field by field, with the typed messages; a variant object
// can give its "type" anywhere among its members because the tape lets us
// look it up before reading the rest. Both passes are linear.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "vyr_core/json_ir.hpp"
#include "vyr_core/json_writer.hpp"
#include "vyr_core/limits.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_core {

namespace {

enum class JType : std::uint8_t { Null, True, False, Integer, NegInteger, Float, String, Array, Object };

struct Node {
  JType type;
  bool escaped;        // a string holding backslash escapes
  std::uint32_t next;  // index one past this value's subtree
  std::size_t start;   // first byte of the value
  std::size_t end;     // one past its last byte
};

struct Failure {
  std::string message;
  std::size_t pos;  // byte at which reading stopped
};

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

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ------------------------------------------------------------- pass one

class TapeBuilder {
 public:
  TapeBuilder(std::string_view text, std::vector<Node>& tape) : s_(text), tape_(tape) {}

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
          if (stack.size() + 1 > kJsonMaxDepth) return fail(f, "recursion limit exceeded", p_);
          bool obj = c == '{';
          stack.push_back(push(obj ? JType::Object : JType::Array, p_));
          ++p_;
          skip_ws();
          if (p_ >= s_.size())
            return fail(f, obj ? "EOF while parsing an object" : "EOF while parsing a list", s_.size());
          if (s_[p_] == (obj ? '}' : ']')) {
            close(stack);
            state = kAfter;
          } else {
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
      skip_ws();
      bool obj = tape_[stack.back()].type == JType::Object;
      if (p_ >= s_.size())
        return fail(f, obj ? "EOF while parsing an object" : "EOF while parsing a list", s_.size());
      char c = s_[p_];
      if (c == ',') {
        ++p_;
        skip_ws();
        if (p_ < s_.size() && s_[p_] == (obj ? '}' : ']')) return fail(f, "trailing comma", p_);
        state = obj ? kKey : kValue;
      } else if (c == (obj ? '}' : ']')) {
        close(stack);
      } else {
        return fail(f, obj ? "expected `,` or `}`" : "expected `,` or `]`", p_);
      }
    }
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

  std::uint32_t push(JType t, std::size_t start) {
    tape_.push_back(Node{t, false, static_cast<std::uint32_t>(tape_.size() + 1), start, start + 1});
    return static_cast<std::uint32_t>(tape_.size() - 1);
  }

  // The bracket at p_ closes the innermost container.
  void close(std::vector<std::uint32_t>& stack) {
    Node& n = tape_[stack.back()];
    n.next = static_cast<std::uint32_t>(tape_.size());
    n.end = ++p_;
    stack.pop_back();
  }

  bool scalar(Failure& f) {
    char c = s_[p_];
    if (c == '"') return string(f);
    if (c == 't') return literal(f, "true", JType::True);
    if (c == 'f') return literal(f, "false", JType::False);
    if (c == 'n') return literal(f, "null", JType::Null);
    if (c == '-' || (c >= '0' && c <= '9')) return number(f);
    return fail(f, "expected value", p_);
  }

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
      auto res = std::from_chars(s_.data() + start, s_.data() + p_, d);
      if (res.ec == std::errc::result_out_of_range) {
        // Overflow is an error; underflow reads as zero, as in every JSON reader.
        std::string_view tok = s_.substr(start, p_ - start);
        std::size_t e = tok.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < tok.size() && tok[e + 1] == '-';
        if (!tiny) return fail(f, "number out of range", p_ - 1);
      }
    }
    Node& n = tape_[push(t, start)];
    n.end = p_;
    return true;
  }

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
      if (c < 0x20)
        return fail(f, "control character (\\u0000-\\u001F) found while parsing a string", p_);
      // Backslash.
      escaped = true;
      ++p_;
      if (p_ >= s_.size()) return fail(f, "EOF while parsing a string", s_.size());
      char e = s_[p_];
      if (e == 'u') {
        int cu = hex4(f, p_ + 1);
        if (cu < 0) return false;
        p_ += 5;
        if (cu >= 0xDC00 && cu <= 0xDFFF)
          return fail(f, "lone trailing surrogate in hex escape", p_ - 1);
        if (cu >= 0xD800 && cu <= 0xDBFF) {
          if (p_ + 1 >= s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u')
            return fail(f, "lone leading surrogate in hex escape", p_ - 1);
          int lo = hex4(f, p_ + 2);
          if (lo < 0) return false;
          if (lo < 0xDC00 || lo > 0xDFFF)
            return fail(f, "lone leading surrogate in hex escape", p_ + 5);
          p_ += 6;
        }
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
          e != 't')
        return fail(f, "invalid escape", p_);
      ++p_;
    }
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
  std::size_t p_ = 0;
};

// Decodes a string the tape builder has already validated.
void decode_string(std::string_view raw, std::string& out) {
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
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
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
        unicode::append_utf8(out, cp);
        break;
      }
      default: out += e;  // " \ /
    }
  }
}

// ------------------------------------------------------------- pass two

constexpr std::array<std::string_view, kBlockVariantCount> kBlockVariants = {
    "Section", "Paragraph", "SemanticBlock", "Callout",    "Table",
    "Figure",  "Audio",     "Video",         "CodeBlock", "BlockQuote",
    "List",    "SkillBlock", "ThematicBreak"};
constexpr std::array<std::string_view, kInlineVariantCount> kInlineVariants = {
    "Text",      "Emphasis",  "Strong",   "InlineCode", "Link",
    "Image",     "Reference", "Footnote", "SoftBreak",  "HardBreak"};

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string s = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

class Reader {
 public:
  Reader(std::string_view text, const std::vector<Node>& tape) : s_(text), t_(tape) {}

  Failure failure;

  bool document(std::uint32_t n, Document& d) {
    static constexpr std::array<std::string_view, 2> f = {"metadata", "blocks"};
    return record(n, "struct Document", f, 0b11, [&](std::size_t i, std::uint32_t v) {
      return i == 0 ? map(v, d.metadata) : blocks(v, d.blocks);
    });
  }

 private:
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

  std::string unexpected(std::uint32_t n) const {
    const Node& x = t_[n];
    std::string_view tok = s_.substr(x.start, x.end - x.start);
    switch (x.type) {
      case JType::Null: return "null";
      case JType::True: return "boolean `true`";
      case JType::False: return "boolean `false`";
      case JType::Integer:
      case JType::NegInteger: {
        std::uint64_t u;
        std::int64_t i;
        auto r = x.type == JType::Integer ? std::from_chars(tok.data(), tok.data() + tok.size(), u).ec
                                          : std::from_chars(tok.data(), tok.data() + tok.size(), i).ec;
        if (r == std::errc()) return "integer `" + std::string(tok) + "`";
        return "floating point `" + float_text(tok) + "`";
      }
      case JType::Float: return "floating point `" + float_text(tok) + "`";
      case JType::String: {
        std::string v;
        if (x.escaped) decode_string(tok.substr(1, tok.size() - 2), v);
        else v = std::string(tok.substr(1, tok.size() - 2));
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
      case JType::Array: return "sequence";
      case JType::Object: return "map";
    }
    return "value";
  }

  static std::string float_text(std::string_view tok) {
    double d = 0;
    std::from_chars(tok.data(), tok.data() + tok.size(), d);
    std::string out;
    if (std::isfinite(d)) append_json_double(out, d);
    else out = std::string(tok);
    return out;
  }

  bool invalid_type(std::uint32_t n, std::string_view expected) {
    return fail_at("invalid type: " + unexpected(n) + ", expected " + std::string(expected), stop(n));
  }

  // ---- scalars

  bool str(std::uint32_t n, std::string& out) {
    const Node& x = t_[n];
    if (x.type != JType::String) return invalid_type(n, "a string");
    std::string_view raw = s_.substr(x.start + 1, x.end - x.start - 2);
    if (x.escaped) decode_string(raw, out);
    else out.assign(raw);
    return true;
  }

  bool opt_str(std::uint32_t n, std::optional<std::string>& out) {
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
        return fail_at("invalid value: integer `" + std::string(tok) + "`, expected " + std::string(expected),
                       stop(n));
    }
    return invalid_type(n, expected);
  }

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

  // Reads an object member by member. `on_field(index, value)` reads a known
  // field; unknown keys are skipped; a repeated known key fails; after the last
  // member every field in `required` (bit i for field i) must have been seen.
  template <std::size_t N, class F>
  bool record(std::uint32_t n, std::string_view expected,
              const std::array<std::string_view, N>& fields, std::uint32_t required, F&& on_field) {
    if (t_[n].type != JType::Object) return invalid_type(n, expected);
    std::uint32_t seen = 0;
    std::string key;
    for (std::uint32_t k = n + 1; k < t_[n].next;) {
      std::uint32_t v = k + 1;
      std::string_view name = key_of(k, key);
      std::size_t idx = N;
      for (std::size_t i = 0; i < N; ++i)
        if (fields[i] == name) {
          idx = i;
          break;
        }
      if (idx < N) {
        if (seen & (1u << idx))
          return fail_at("duplicate field `" + std::string(fields[idx]) + "`", t_[k].end - 1);
        seen |= 1u << idx;
        if (!on_field(idx, v)) return false;
      }
      k = t_[v].next;
    }
    for (std::size_t i = 0; i < N; ++i)
      if ((required & (1u << i)) && !(seen & (1u << i)))
        return fail_at("missing field `" + std::string(fields[i]) + "`", t_[n].end - 1);
    return true;
  }

  std::string_view key_of(std::uint32_t k, std::string& scratch) const {
    const Node& x = t_[k];
    std::string_view raw = s_.substr(x.start + 1, x.end - x.start - 2);
    if (!x.escaped) return raw;
    decode_string(raw, scratch);
    return scratch;
  }

  // The value of the "type" member of a variant object, and its node.
  bool tag(std::uint32_t n, std::string_view enum_name, std::string& name) {
    if (t_[n].type != JType::Object)
      return invalid_type(n, "internally tagged enum " + std::string(enum_name));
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

  template <std::size_t N>
  bool variant_index(std::uint32_t n, const std::string& name,
                     const std::array<std::string_view, N>& names, std::size_t& index) {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == name) {
        index = i;
        return true;
      }
    return fail_at("unknown variant `" + name + "`, expected " + one_of(names), stop(n));
  }

  // A CalloutType / SemanticBlockType / SkillBlockType string.
  template <class E, std::size_t N>
  bool enum_value(std::uint32_t n, std::string_view enum_name,
                  const std::array<std::string_view, N>& names, E& out) {
    if (t_[n].type != JType::String) return invalid_type(n, "enum " + std::string(enum_name));
    std::string name;
    if (!str(n, name)) return false;
    std::size_t i = 0;
    if (!variant_index(n, name, names, i)) return false;
    out = static_cast<E>(i);
    return true;
  }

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

  template <class T, class F>
  bool sequence(std::uint32_t n, std::vector<T>& out, F&& element) {
    if (t_[n].type != JType::Array) return invalid_type(n, "a sequence");
    out.clear();
    for (std::uint32_t e = n + 1; e < t_[n].next; e = t_[e].next) {
      out.emplace_back();
      if (!element(e, out.back())) return false;
    }
    return true;
  }

  bool blocks(std::uint32_t n, std::vector<Block>& out) {
    return sequence(n, out, [&](std::uint32_t e, Block& b) { return block(e, b); });
  }

  bool run(std::uint32_t n, InlineRun& out) {
    return sequence(n, out, [&](std::uint32_t e, Inline& i) { return inline_(e, i); });
  }

  bool opt_run(std::uint32_t n, std::optional<InlineRun>& out) {
    if (t_[n].type == JType::Null) {
      out.reset();
      return true;
    }
    out.emplace();
    return run(n, *out);
  }

  bool block(std::uint32_t n, Block& b) {
    static constexpr std::array<std::string_view, 2> f = {"kind", "span"};
    return record(n, "struct Block", f, 0b11, [&](std::size_t i, std::uint32_t v) {
      return i == 0 ? kind(v, b.kind) : span(v, b.span);
    });
  }

  bool span(std::uint32_t n, Span& sp) {
    static constexpr std::array<std::string_view, 2> f = {"start", "end"};
    return record(n, "struct Span", f, 0b11, [&](std::size_t i, std::uint32_t v) {
      return unsigned_int(v, UINT64_MAX, "u64", i == 0 ? sp.start : sp.end);
    });
  }

  bool attrs(std::uint32_t n, Attrs& a) {
    static constexpr std::array<std::string_view, 2> f = {"id", "pairs"};
    return record(n, "struct Attrs", f, 0b10, [&](std::size_t i, std::uint32_t v) {
      return i == 0 ? opt_str(v, a.id) : map(v, a.pairs);
    });
  }

  bool meta(std::uint32_t n, MediaMeta& m) {
    static constexpr std::array<std::string_view, 6> f = {"alt", "width", "height", "duration", "mime", "poster"};
    return record(n, "struct MediaMeta", f, 0, [&](std::size_t i, std::uint32_t v) {
      bool null = t_[v].type == JType::Null;
      switch (i) {
        case 0: return opt_str(v, m.alt);
        case 1:
        case 2: {
          auto& field = i == 1 ? m.width : m.height;
          if (null) {
            field.reset();
            return true;
          }
          std::uint64_t x;
          if (!unsigned_int(v, UINT32_MAX, "u32", x)) return false;
          field = static_cast<std::uint32_t>(x);
          return true;
        }
        case 3: {
          if (null) {
            m.duration.reset();
            return true;
          }
          double d;
          if (!number(v, d)) return false;
          m.duration = d;
          return true;
        }
        case 4: return opt_str(v, m.mime);
        default: return opt_str(v, m.poster);
      }
    });
  }

  bool list_item(std::uint32_t n, ListItem& item) {
    static constexpr std::array<std::string_view, 2> f = {"content", "children"};
    return record(n, "struct ListItem", f, 0b11, [&](std::size_t i, std::uint32_t v) {
      return i == 0 ? run(v, item.content) : blocks(v, item.children);
    });
  }

  template <class M>
  bool media(std::uint32_t n, BlockKind& out) {
    static constexpr std::array<std::string_view, 4> f = {"attrs", "caption", "src", "meta"};
    M m;
    if (!record(n, "struct variant", f, 0b1101, [&](std::size_t i, std::uint32_t v) {
          switch (i) {
            case 0: return attrs(v, m.attrs);
            case 1: return opt_run(v, m.caption);
            case 2: return str(v, m.src);
            default: return meta(v, m.meta);
          }
        }))
      return false;
    out = std::move(m);
    return true;
  }

  bool kind(std::uint32_t n, BlockKind& out) {
    std::string name;
    if (!tag(n, "BlockKind", name)) return false;
    std::size_t index = 0;
    if (!variant_index(n, name, kBlockVariants, index)) return false;
    switch (index) {
      case 0: {
        static constexpr std::array<std::string_view, 3> f = {"attrs", "title", "children"};
        Section s;
        if (!record(n, "struct variant BlockKind::Section", f, 0b111, [&](std::size_t i, std::uint32_t v) {
              return i == 0 ? attrs(v, s.attrs) : i == 1 ? run(v, s.title) : blocks(v, s.children);
            }))
          return false;
        out = std::move(s);
        return true;
      }
      case 1: {
        static constexpr std::array<std::string_view, 1> f = {"content"};
        Paragraph p;
        if (!record(n, "struct variant BlockKind::Paragraph", f, 0b1,
                    [&](std::size_t, std::uint32_t v) { return run(v, p.content); }))
          return false;
        out = std::move(p);
        return true;
      }
      case 2: {
        static constexpr std::array<std::string_view, 4> f = {"block_type", "attrs", "title", "content"};
        static constexpr std::array<std::string_view, kSemanticBlockTypeCount> names = {
            "Claim",      "Evidence", "Definition",  "Theorem",       "Assumption",
            "Result",     "Conclusion", "Requirement", "Recommendation"};
        SemanticBlock s;
        if (!record(n, "struct variant BlockKind::SemanticBlock", f, 0b1011, [&](std::size_t i, std::uint32_t v) {
              switch (i) {
                case 0: return enum_value(v, "SemanticBlockType", names, s.block_type);
                case 1: return attrs(v, s.attrs);
                case 2: return opt_run(v, s.title);
                default: return run(v, s.content);
              }
            }))
          return false;
        out = std::move(s);
        return true;
      }
      case 3: {
        static constexpr std::array<std::string_view, 3> f = {"callout_type", "attrs", "content"};
        static constexpr std::array<std::string_view, kCalloutTypeCount> names = {"Note", "Warning", "Info", "Tip"};
        Callout c;
        if (!record(n, "struct variant BlockKind::Callout", f, 0b111, [&](std::size_t i, std::uint32_t v) {
              return i == 0   ? enum_value(v, "CalloutType", names, c.callout_type)
                     : i == 1 ? attrs(v, c.attrs)
                              : run(v, c.content);
            }))
          return false;
        out = std::move(c);
        return true;
      }
      case 4: {
        static constexpr std::array<std::string_view, 4> f = {"attrs", "caption", "headers", "rows"};
        Table t;
        if (!record(n, "struct variant BlockKind::Table", f, 0b1101, [&](std::size_t i, std::uint32_t v) {
              switch (i) {
                case 0: return attrs(v, t.attrs);
                case 1: return opt_run(v, t.caption);
                case 2: return sequence(v, t.headers, [&](std::uint32_t e, InlineRun& r) { return run(e, r); });
                default:
                  return sequence(v, t.rows, [&](std::uint32_t e, std::vector<InlineRun>& row) {
                    return sequence(e, row, [&](std::uint32_t c, InlineRun& r) { return run(c, r); });
                  });
              }
            }))
          return false;
        out = std::move(t);
        return true;
      }
      case 5: return media<Figure>(n, out);
      case 6: return media<Audio>(n, out);
      case 7: return media<Video>(n, out);
      case 8: {
        static constexpr std::array<std::string_view, 3> f = {"lang", "attrs", "code"};
        CodeBlock c;
        if (!record(n, "struct variant BlockKind::CodeBlock", f, 0b110, [&](std::size_t i, std::uint32_t v) {
              return i == 0 ? opt_str(v, c.lang) : i == 1 ? attrs(v, c.attrs) : str(v, c.code);
            }))
          return false;
        out = std::move(c);
        return true;
      }
      case 9: {
        static constexpr std::array<std::string_view, 1> f = {"content"};
        BlockQuote q;
        if (!record(n, "struct variant BlockKind::BlockQuote", f, 0b1,
                    [&](std::size_t, std::uint32_t v) { return blocks(v, q.content); }))
          return false;
        out = std::move(q);
        return true;
      }
      case 10: {
        static constexpr std::array<std::string_view, 2> f = {"ordered", "items"};
        List l;
        if (!record(n, "struct variant BlockKind::List", f, 0b11, [&](std::size_t i, std::uint32_t v) {
              return i == 0 ? boolean(v, l.ordered)
                            : sequence(v, l.items, [&](std::uint32_t e, ListItem& it) { return list_item(e, it); });
            }))
          return false;
        out = std::move(l);
        return true;
      }
      case 11: {
        static constexpr std::array<std::string_view, 5> f = {"skill_type", "attrs", "title", "content", "children"};
        static constexpr std::array<std::string_view, kSkillBlockTypeCount> names = {
            "Skill",    "Step",     "Verify",        "Precondition", "OutputContract",
            "Decision", "Tool",     "Fallback",      "RedFlag",      "Example",
            "Scenario", "ArtifactSkill", "InputSchema", "Template",   "Binding",
            "Generate", "Export"};
        SkillBlock s;
        if (!record(n, "struct variant BlockKind::SkillBlock", f, 0b11011, [&](std::size_t i, std::uint32_t v) {
              switch (i) {
                case 0: return enum_value(v, "SkillBlockType", names, s.skill_type);
                case 1: return attrs(v, s.attrs);
                case 2: return opt_run(v, s.title);
                case 3: return run(v, s.content);
                default: return blocks(v, s.children);
              }
            }))
          return false;
        out = std::move(s);
        return true;
      }
      default:
        out = ThematicBreak{};
        return true;
    }
  }

  bool inline_(std::uint32_t n, Inline& out) {
    std::string name;
    if (!tag(n, "Inline", name)) return false;
    std::size_t index = 0;
    if (!variant_index(n, name, kInlineVariants, index)) return false;
    auto one_string = [&](std::string_view field, std::string& target) {
      std::array<std::string_view, 1> f = {field};
      return record(n, "struct variant", f, 0b1, [&](std::size_t, std::uint32_t v) { return str(v, target); });
    };
    auto one_run = [&](InlineRun& target) {
      static constexpr std::array<std::string_view, 1> f = {"content"};
      return record(n, "struct variant", f, 0b1, [&](std::size_t, std::uint32_t v) { return run(v, target); });
    };
    switch (index) {
      case 0: {
        Text t;
        if (!one_string("text", t.text)) return false;
        out = std::move(t);
        return true;
      }
      case 1: {
        Emphasis e;
        if (!one_run(e.content)) return false;
        out = std::move(e);
        return true;
      }
      case 2: {
        Strong s;
        if (!one_run(s.content)) return false;
        out = std::move(s);
        return true;
      }
      case 3: {
        InlineCode c;
        if (!one_string("code", c.code)) return false;
        out = std::move(c);
        return true;
      }
      case 4: {
        static constexpr std::array<std::string_view, 2> f = {"text", "url"};
        Link l;
        if (!record(n, "struct variant Inline::Link", f, 0b11, [&](std::size_t i, std::uint32_t v) {
              return i == 0 ? run(v, l.text) : str(v, l.url);
            }))
          return false;
        out = std::move(l);
        return true;
      }
      case 5: {
        static constexpr std::array<std::string_view, 2> f = {"alt", "src"};
        Image im;
        if (!record(n, "struct variant Inline::Image", f, 0b11, [&](std::size_t i, std::uint32_t v) {
              return str(v, i == 0 ? im.alt : im.src);
            }))
          return false;
        out = std::move(im);
        return true;
      }
      case 6: {
        Reference r;
        if (!one_string("target", r.target)) return false;
        out = std::move(r);
        return true;
      }
      case 7: {
        Footnote fn;
        if (!one_run(fn.content)) return false;
        out = std::move(fn);
        return true;
      }
      case 8: out = SoftBreak{}; return true;
      default: out = HardBreak{}; return true;
    }
  }

  std::string_view s_;
  const std::vector<Node>& t_;
};

}  // namespace

Result<Document, std::string> read_document_json(std::string_view text) {
  std::vector<Node> tape;
  Failure f;
  if (!TapeBuilder(text, tape).build(f)) return unexpected(f.message + position_suffix(text, f.pos));
  Reader reader(text, tape);
  Document doc;
  if (!reader.document(0, doc))
    return unexpected(reader.failure.message + position_suffix(text, reader.failure.pos));
  return doc;
}

}  // namespace vyr_core
