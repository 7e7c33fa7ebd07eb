// Three passes over SKILL.md: the lines are split once; the front matter is
// read into its top-level entries (and the entries of maps one level down,
// which is all the checks look at); the body is walked once for links and
// once per bundle folder for mentioned paths. Findings carry byte offsets,
// turned into lines and columns by one sorted sweep at the end.
#include "vyr_analysis/skill_format.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "vyr_analysis/finding.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_skill/skill_md.hpp"

namespace vyr_analysis::skill_format {

namespace {

// 64 << 20 is 67,108,864 bytes, the 64 MiB named in the not-linted message; a larger SKILL.md is
// reported and not parsed at all.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
// Only the first 8192 bytes are searched for a NUL when deciding that a file is binary, so a NUL
// further in does not stop linting.
constexpr std::size_t kBinaryProbe = 8192;
// The length limits count code points (see code_points), not bytes: a 64-character name of
// two-byte letters is 128 bytes and still passes.
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxDescriptionChars = 1024;
constexpr std::size_t kMaxCompatibilityChars = 500;
// Counted from the first body line; the finding is placed on the first line past this limit.
constexpr std::size_t kMaxBodyLines = 500;

// ------------------------------------------------------------ rules

// The checks' rules; their texts and severities are rows of vyr_analysis/rules.hpp.
using Rule = RuleRef;
// Each constant resolves an identifier through rule_ref; Finding carries the reference, and
// write_json looks up the severity through rule() only at output time.
constexpr Rule kNoFrontMatter = rule_ref("SKL001");
constexpr Rule kUnclosedFrontMatter = rule_ref("SKL002");
constexpr Rule kSyntax = rule_ref("SKL003");
constexpr Rule kDuplicateKey = rule_ref("SKL004");
constexpr Rule kNotUtf8 = rule_ref("SKL006");
constexpr Rule kNotLinted = rule_ref("SKL007");
constexpr Rule kNameMissing = rule_ref("SKL010");
constexpr Rule kNameLength = rule_ref("SKL011");
constexpr Rule kNameCharacters = rule_ref("SKL012");
constexpr Rule kNameHyphens = rule_ref("SKL013");
constexpr Rule kNameFolder = rule_ref("SKL014");
constexpr Rule kDescriptionMissing = rule_ref("SKL020");
constexpr Rule kDescriptionEmpty = rule_ref("SKL021");
constexpr Rule kDescriptionLength = rule_ref("SKL022");
constexpr Rule kCompatibility = rule_ref("SKL030");
constexpr Rule kMetadataNotMap = rule_ref("SKL031");
constexpr Rule kMetadataNested = rule_ref("SKL032");
constexpr Rule kMetadataNotString = rule_ref("SKL033");
constexpr Rule kToolsNotString = rule_ref("SKL034");
constexpr Rule kToolsCommas = rule_ref("SKL035");
constexpr Rule kUnknownKey = rule_ref("SKL040");
constexpr Rule kMissingLink = rule_ref("SKL050");
constexpr Rule kMissingMention = rule_ref("SKL051");
constexpr Rule kLongBody = rule_ref("SKL060");

// The keys that draw no unknown-key finding; the message for unknown keys lists them again by
// hand, in this order.
constexpr std::string_view kKnownKeys[] = {"name",          "description", "license",
                                           "compatibility", "metadata",    "allowed-tools"};

// A finding before it is placed: begin and end are byte offsets into SKILL.md, and write_json
// turns them into excerpts. Several whole-file findings use the empty range at offset 0.
struct Finding {
  Rule rule;
  std::size_t begin = 0, end = 0;  // byte offsets in SKILL.md
  std::string message;
};

// ------------------------------------------------------------ text helpers

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs; carriage returns and line feeds stay, which matters to callers that
// trim multi-line values.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), so "héllo" (6 bytes) counts 5.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Offset of the first byte that does not begin valid UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view s) {
  // Walks one sequence at a time; the length comes from the lead byte's high bits: 110xxxxx gives
  // two, 1110xxxx three, 11110xxx four, and anything else is invalid.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // 0xC0 and 0xC1 can only start overlong two-byte forms, and leads above 0xF4 only code points
    // past U+10FFFF, so both are rejected at the lead; a sequence cut off by the end of the text
    // also fails here.
    if (len == 0 || c < 0xC2 || c > 0xF4 || i + len > s.size()) return i;
    // Masks the lead byte to its payload bits: for len 2, 0x7F >> 2 is 0x1F, keeping five bits;
    // for len 3 the mask is 0x0F; for len 4 it is 0x07.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong three- and four-byte forms, code points past U+10FFFF and the surrogate range are
    // rejected at their first byte; e.g. E0 80 80 decodes to 0, which is below 0x800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

// Returns 0-15 for a hex digit of either case and -1 otherwise, so callers use the result both as
// the value and as the test for a digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wraps a text in double quotes for messages, cutting anything over 80 bytes to its first 77 plus
// "...", so the result is at most 82 bytes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  out += s.size() > 80 ? std::string(s.substr(0, 77)) + "..." : std::string(s);
  out += '"';
  return out;
}

// ------------------------------------------------------------ lines

struct Line {
  std::size_t begin = 0, end = 0;  // content, without the line feed or the carriage return before it
  std::size_t next = 0;            // start of the next line
};

// Splits at each line feed. A final line without one still becomes a Line, and a text ending in a
// line feed gets no empty line after it, so "a\nb\n" yields two lines. All offsets are bytes of
// the original text.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  // Reserves one Line per line feed plus one, which is the most the loop can push.
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    Line l;
    l.begin = pos;
    if (nl == std::string_view::npos) {
      l.end = l.next = text.size();
    } else {
      // A carriage return is dropped from the content only when it sits right before the line
      // feed; a lone carriage return elsewhere stays in the line.
      l.end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
      l.next = nl + 1;
    }
    lines.push_back(l);
    pos = l.next;
  }
  return lines;
}

// ------------------------------------------------------------ front matter reader

enum class Kind { Null, Scalar, Map, Seq };

// What the reader learns of one value: its kind, a scalar's decoded text, whether it was written
// plain (unquoted, so it may read as a non-string), and where it stands in the file for findings.
struct Node {
  Kind kind = Kind::Null;
  std::string value;  // a scalar's value as YAML reads it
  bool plain = false;
  std::size_t begin = 0, end = 0;  // the value as written (for a null value, the key)
};

// One key and its value; key_begin and key_end cover the key as written, including the quotes of a
// quoted key.
struct Entry {
  std::string key;
  std::size_t key_begin = 0, key_end = 0;
  Node node;
  // Filled only for a top-level entry whose value is a block map (through entry at depth 2) or a
  // flow map (through flow); deeper levels are not kept.
  std::vector<Entry> children;  // the entries of a map value
};

// Whether a plain scalar reads as something other than a string (null, a
// boolean, a number), as the common YAML readers resolve it.
bool plain_is_not_string(std::string_view v) {
  // Besides these words, an empty text counts as null. After them, an optionally signed hex (0x)
  // or octal (0o) integer, or a decimal with an optional fraction and exponent, counts as a
  // number. E.g. "1.5e3" passes every step and returns true, "1.5e" fails at the exponent, and
  // "v1" fails with no digits.
  static constexpr std::string_view kWords[] = {"null",  "Null",  "NULL",  "~",    "true", "True", "TRUE", "false",
                                                "False", "FALSE", "yes",   "Yes",  "YES",  "no",   "No",   "NO",
                                                "on",    "On",    "ON",    "off",  "Off",  "OFF",  ".inf", ".Inf",
                                                ".INF",  "-.inf", "+.inf", ".nan", ".NaN", ".NAN"};
  if (v.empty()) return true;
  for (std::string_view w : kWords)
    if (v == w) return true;
  std::size_t i = 0;
  if (v[i] == '+' || v[i] == '-') ++i;
  // A lone sign is a string.
  if (i == v.size()) return false;
  // 0x and 0o need at least one digit after them; "0x" alone falls through to the decimal path,
  // which stops at the x and returns false.
  if (v.size() > i + 2 && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'o')) {
    for (std::size_t k = i + 2; k < v.size(); ++k)
      if (hex_value(v[k]) < 0 || (v[i + 1] == 'o' && v[k] > '7')) return false;
    return true;
  }
  std::size_t digits = 0;
  while (i < v.size() && (v[i] >= '0' && v[i] <= '9')) ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && (v[i] >= '0' && v[i] <= '9')) ++i, ++digits;
  }
  // A fraction with no digits on either side, such as ".", is a string; "5." and ".5" both count
  // as numbers.
  if (digits == 0) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < v.size() && (v[i] >= '0' && v[i] <= '9')) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left after the number, as in "12ab", makes the value a string.
  return i == v.size();
}

bool is_seq_item(std::string_view rest) {
  // A block sequence marker: a dash alone or followed by a space or tab; "-x" and "--" are not
  // items.
  return !rest.empty() && rest[0] == '-' && (rest.size() == 1 || is_space(rest[1]));
}

// Reads the front matter lines [first, last) of `text`. Errors go to
// `findings` (one per line at most); entries keep the order written.
class FrontMatterReader {
 public:
  // Holds references to the text, the lines and the findings, which must outlive the reader. first
  // and last are line indices, with last exclusive, and duplicate-key messages number lines from
  // these same indices.
  FrontMatterReader(std::string_view text, const std::vector<Line>& lines, std::size_t first, std::size_t last,
                    std::vector<Finding>& findings)
      : text_(text), lines_(lines), first_(first), last_(last), findings_(findings) {}

  // Reads line by line; each call returns the next unread line, so multi-line values consume their
  // own lines. top_ is moved out, so read runs once per reader.
  std::vector<Entry> read() {
    std::size_t i = first_;
    while (i < last_) i = line(i);
    return std::move(top_);
  }

 private:
  // One open block collection on the indentation stack: the column its entries start at, whether
  // they are map keys or list items, and its nesting depth; the depth-1 frame always stays at the
  // bottom.
  struct Frame {
    std::size_t indent;
    Kind kind;
    int depth;   // 1: the top-level map
    long owner;  // for depth 2: the index of the top-level entry it belongs to
  };
  // A key whose value was left empty on its line. The next non-blank line decides whether that
  // value is a block map or a list below it, and this record says which Node to update.
  struct Pending {
    std::size_t key_indent;
    int depth;
    long owner;  // depth 1: index in top_; depth 2: index in top_[parent].children, with parent below
    long parent;
  };

  std::string_view content(std::size_t i) const {
    return text_.substr(lines_[i].begin, lines_[i].end - lines_[i].begin);
  }

  // Counts leading spaces only; a tab ends the count.
  static std::size_t indent_of(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n;
  }

  // A line holding only spaces, tabs or a comment; such lines never change the indentation state.
  bool blank_or_comment(std::size_t i) const {
    std::string_view t = trim_spaces(content(i));
    return t.empty() || t[0] == '#';
  }

  // from is a column within the line; the finding spans from there to the line's end.
  void error(std::size_t i, std::size_t from, std::string message) {
    findings_.push_back(Finding{kSyntax, lines_[i].begin + from, lines_[i].end, "Front matter: " + message});
  }

  // Finds the Node a Pending refers to. Values at depth 3 and deeper are not stored and yield
  // null, so their kinds are never recorded.
  Node* node_at(const Pending& p) {
    if (p.depth == 1) return &top_[static_cast<std::size_t>(p.owner)].node;
    if (p.depth == 2) return &top_[static_cast<std::size_t>(p.parent)].children[static_cast<std::size_t>(p.owner)].node;
    return nullptr;
  }

  // Handles the line i (and whatever lines its value takes); returns the next line to read.
  std::size_t line(std::size_t i) {
    std::string_view c = content(i);
    // Blank and comment lines are passed over first; a tab among the leading whitespace makes the
    // whole line an error and skips it.
    if (blank_or_comment(i)) return i + 1;
    std::size_t n = 0;
    while (n < c.size() && is_space(c[n])) {
      if (c[n] == '\t') {
        error(i, 0, "a tab in the indentation (YAML indents with spaces)");
        return i + 1;
      }
      ++n;
    }
    std::string_view rest = c.substr(n);

    // A key with an empty value is waiting. A line indented deeper opens its block value, and so
    // does a list item at the key's own column, as in "key:\n- a". Otherwise the value stays Null
    // and the line is read at its own level.
    if (pending_) {
      const Pending p = *pending_;
      pending_.reset();
      if (n > p.key_indent || (n == p.key_indent && is_seq_item(rest))) {
        const Kind kind = is_seq_item(rest) ? Kind::Seq : Kind::Map;
        if (Node* node = node_at(p)) {
          node->kind = kind;
          node->begin = lines_[i].begin + n;
        }
        // The new frame's owner carries the top-level entry's index down to depth 2, so that
        // level's entries land in that entry's children; below depth 2 nothing is kept.
        stack_.push_back(Frame{n, kind, p.depth + 1, p.depth == 1 ? p.owner : -1});
      }
    }
    // The first content line fixes the top-level map's column; if that line is indented by two
    // spaces, two becomes the top level's column.
    if (stack_.empty()) stack_.push_back(Frame{n, Kind::Map, 1, -1});
    while (stack_.size() > 1 && n < stack_.back().indent) stack_.pop_back();
    // A list and its parent map may share a column (the unindented-list case); a non-item line at
    // that column ends the list and returns to the map.
    if (stack_.size() > 1 && stack_.back().kind == Kind::Seq && n == stack_.back().indent && !is_seq_item(rest))
      stack_.pop_back();
    const Frame frame = stack_.back();
    // After popping, a line must sit exactly at its frame's column. A line deeper with no pending
    // key, or one between two open columns, is reported and skipped together with its deeper
    // lines.
    if (n != frame.indent) {
      error(i, n,
            n > frame.indent ? "a line indented deeper than the entry before it"
                             : "a line indented less than the entries of its map");
      return skip_deeper(i + 1, n);
    }
    if (frame.kind == Kind::Seq) {
      if (!is_seq_item(rest)) {
        error(i, n, "a line among list items that is not one");
        return i + 1;
      }
      // A list item's own content is not looked into: the checks only ask
      // whether a value is a list.
      return skip_deeper(i + 1, n);
    }
    return entry(i, n, rest, frame);
  }

  // The first line from i that is neither blank nor indented deeper than `indent`.
  std::size_t skip_deeper(std::size_t i, std::size_t indent) const {
    while (i < last_ && (blank_or_comment(i) || indent_of(content(i)) > indent)) ++i;
    return i;
  }

  // Parses "key: value" at column n of line i and stores the entry where the frame says; base is
  // the byte offset of the key, and every column in rest is added to it.
  std::size_t entry(std::size_t i, std::size_t n, std::string_view rest, const Frame& frame) {
    const std::size_t base = lines_[i].begin + n;
    if (is_seq_item(rest)) {
      error(i, n, "a list item where a key was expected");
      return skip_deeper(i + 1, n);
    }
    // The key: quoted, or plain up to the first ": " (or a final ':').
    std::string key;
    std::size_t key_end = 0, colon = std::string_view::npos;
    // A quoted key runs to the next quote of the same kind, with no escape handling. The colon
    // must follow it after optional spaces and be followed by a space or the line's end.
    if (rest[0] == '"' || rest[0] == '\'') {
      std::size_t close = rest.find(rest[0], 1);
      if (close != std::string_view::npos) {
        key = std::string(rest.substr(1, close - 1));
        key_end = close + 1;
        std::size_t k = key_end;
        while (k < rest.size() && is_space(rest[k])) ++k;
        if (k < rest.size() && rest[k] == ':' && (k + 1 == rest.size() || is_space(rest[k + 1]))) colon = k;
      }
    } else {
      // A plain key ends at the first colon followed by a space, a tab or the end of the line, so
      // "a:b: c" has the key "a:b". A '#' after a space starts a comment first, which leaves the
      // line without a key.
      for (std::size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == ':' && (k + 1 == rest.size() || is_space(rest[k + 1]))) {
          colon = k;
          break;
        }
        if (rest[k] == '#' && k > 0 && is_space(rest[k - 1])) break;
      }
      if (colon != std::string_view::npos) {
        key = std::string(trim_spaces(rest.substr(0, colon)));
        // rest starts at a non-space, so trimming only shortens the key at its end and its length
        // is also its end column within rest.
        key_end = key.size();
      }
    }
    if (colon == std::string_view::npos) {
      error(i, n, "a line that is not \"key: value\"");
      return skip_deeper(i + 1, n);
    }

    Entry e;
    e.key = std::move(key);
    e.key_begin = base;
    e.key_end = base + key_end;
    e.node.begin = e.key_begin;
    e.node.end = e.key_end;
    long index = -1, parent = -1;
    // Duplicate keys are looked for only at the top level. The second entry is still stored, and
    // check_entries later takes the first name and description. seen_ keeps the line index of the
    // first one, shown one-based.
    if (frame.depth == 1) {
      auto [it, fresh] = seen_.emplace(e.key, i);
      if (!fresh)
        findings_.push_back(Finding{kDuplicateKey, e.key_begin, e.key_end,
                                    "Key " + quoted(valid_text(e.key)) + " given twice (first on line " +
                                        std::to_string(it->second + 1) + ")"});
      top_.push_back(std::move(e));
      index = static_cast<long>(top_.size() - 1);
    } else if (frame.depth == 2 && frame.owner >= 0) {
      auto& children = top_[static_cast<std::size_t>(frame.owner)].children;
      children.push_back(std::move(e));
      index = static_cast<long>(children.size() - 1);
      parent = frame.owner;
    }
    Pending here{n, frame.depth, index, parent};
    Node scratch;
    Node* node = index >= 0 ? node_at(here) : &scratch;

    // The value starts after the colon and spaces; tags (!) and anchors (&) are skipped token by
    // token, so "key: !str &a 5" parses 5.
    std::size_t v = colon + 1;
    while (v < rest.size() && is_space(rest[v])) ++v;
    // Tags and anchors say nothing the checks need; an alias stands for a value written elsewhere.
    while (v < rest.size() && (rest[v] == '!' || rest[v] == '&')) {
      while (v < rest.size() && !is_space(rest[v])) ++v;
      while (v < rest.size() && is_space(rest[v])) ++v;
    }
    // Nothing, or only a comment, after the colon: the value may be a block on the next lines, so
    // it is left pending. If no deeper line follows, the node stays Null with its range on the
    // key.
    if (v == rest.size() || rest[v] == '#') {
      pending_ = here;
      return i + 1;
    }
    node->begin = base + v;
    const char c = rest[v];
    // The value's first character picks its reader; each reader returns the line after the last
    // one it consumed.
    if (c == '"' || c == '\'') return quoted_scalar(i, base + v, *node);
    if (c == '|' || c == '>') return block_scalar(i, n, rest.substr(v), *node);
    // A flow map keeps its entries only for top-level keys, where metadata is checked.
    if (c == '[' || c == '{') return flow(i, base + v, *node, frame.depth == 1 ? index : -1);
    // A dash and a space right after the key is reported, but the value is then read as a plain
    // scalar, so the entry still gets a Scalar.
    if (is_seq_item(rest.substr(v))) error(i, n + v, "a list item on the line of its key");
    return plain_scalar(i, n, base + v, *node);
  }

  // A plain scalar and its continuation lines (indented deeper than the key).
  std::size_t plain_scalar(std::size_t i, std::size_t key_indent, std::size_t start, Node& node) {
    // Reads the first line from start, then its continuation lines, joining them as YAML does: one
    // space for a line break, n line feeds for n blank lines between. E.g. "a", a blank line, then
    // "  b" under the key becomes "a\nb".
    node.kind = Kind::Scalar;
    node.plain = true;
    std::size_t j = i, from = start, blanks = 0;
    while (true) {
      std::string_view whole = text_.substr(from, lines_[j].end - from);
      // A comment ends the value; ": " inside it is not YAML.
      std::size_t cut = whole.size();
      bool mapping = false;
      // A '#' after whitespace ends the scalar, and with it any later lines. A colon followed by a
      // space or the end, before that point, marks the value as ambiguous with a nested mapping.
      for (std::size_t k = 0; k < whole.size(); ++k) {
        if (whole[k] == '#' && k > 0 && is_space(whole[k - 1])) {
          cut = k;
          break;
        }
        if (whole[k] == ':' && (k + 1 == whole.size() || is_space(whole[k + 1]))) mapping = true;
      }
      std::string_view part = trim_spaces(whole.substr(0, cut));
      if (mapping) error(j, from - lines_[j].begin, "a plain value holding \": \" (quote the value)");
      if (j != i) {
        if (blanks)
          node.value.append(blanks, '\n');
        else
          node.value += ' ';
      }
      node.value += part;
      // node.end follows the last non-empty part, so trailing comments and blank lines fall
      // outside the value's range.
      if (!part.empty()) node.end = static_cast<std::size_t>(part.data() - text_.data()) + part.size();
      // A comment ends the whole value: no line after it is read as a continuation.
      if (cut < whole.size()) return j + 1;
      // The next line continues the value when it is indented deeper than the key.
      std::size_t k = j + 1;
      blanks = 0;
      while (k < last_ && trim_spaces(content(k)).empty()) ++k, ++blanks;
      if (k >= last_) return k;
      std::string_view next = content(k);
      const std::size_t ind = indent_of(next);
      // A continuation must be indented deeper than the key and start with neither a tab nor '#';
      // otherwise k is returned, and that line is read as the next entry.
      if (ind <= key_indent || ind == next.size() || next[ind] == '\t' || next[ind] == '#') return k;
      j = k;
      from = lines_[j].begin + ind;
    }
  }

  // A quoted scalar from `start` (its opening quote), across lines when it
  // runs on; folded as YAML folds (a line break a space, blank lines line feeds).
  std::size_t quoted_scalar(std::size_t i, std::size_t start, Node& node) {
    // Copies characters until the matching quote. At each line end, trailing spaces are trimmed
    // and the break is folded, so 'a' then '   b' on the next line yields "a b".
    node.kind = Kind::Scalar;
    const char q = text_[start];
    std::size_t j = i;
    std::size_t k = start + 1;
    std::string& out = node.value;
    while (true) {
      if (k >= lines_[j].end) {
        // End of this line: fold into the next.
        while (!out.empty() && is_space(out.back())) out.pop_back();
        std::size_t blanks = 0;
        ++j;
        while (j < last_ && trim_spaces(content(j)).empty()) ++j, ++blanks;
        // An unclosed quote consumes every remaining front matter line and is reported once, from
        // the opening quote to the end of its first line.
        if (j >= last_) {
          findings_.push_back(
              Finding{kSyntax, start, lines_[i].end, "Front matter: a quoted value that is never closed"});
          node.end = lines_[i].end;
          return last_;
        }
        if (blanks)
          out.append(blanks, '\n');
        else
          out += ' ';
        k = lines_[j].begin;
        while (k < lines_[j].end && is_space(text_[k])) ++k;
        continue;
      }
      const char c = text_[k];
      if (c == q) {
        // In single quotes a doubled quote stands for one quote, any other quote closes the value,
        // and backslashes are literal.
        if (q == '\'' && k + 1 < lines_[j].end && text_[k + 1] == '\'') {
          out += '\'';
          k += 2;
          continue;
        }
        break;
      }
      // Only double quotes have escapes; escape returns the offset after the sequence.
      if (q == '"' && c == '\\') {
        k = escape(k, lines_[j].end, out);
        continue;
      }
      out += c;
      ++k;
    }
    // node.end includes the closing quote. Text after it, other than a comment, is an error, but
    // the value stays as read.
    node.end = k + 1;
    std::string_view after = trim_spaces(text_.substr(k + 1, lines_[j].end - (k + 1)));
    if (!after.empty() && after[0] != '#') error(j, k + 1 - lines_[j].begin, "text after the closing quote of a value");
    return j + 1;
  }

  // One escape of a double-quoted scalar at k (the backslash); returns the
  // offset after it. A backslash at the end of a line joins the lines.
  std::size_t escape(std::size_t k, std::size_t line_end, std::string& out) {
    if (k + 1 >= line_end) return k + 1;  // the line break is dropped by the fold above
    const char e = text_[k + 1];
    std::size_t hex = 0;
    switch (e) {
      case 'n':
        out += '\n';
        return k + 2;
      case 't':
      case '\t':
        out += '\t';
        return k + 2;
      case 'r':
        out += '\r';
        return k + 2;
      case '0':
        out += '\0';
        return k + 2;
      case ' ':
      case '"':
      case '/':
      case '\\':
        out += e;
        return k + 2;
      case 'x':
        hex = 2;
        break;
      case 'u':
        hex = 4;
        break;
      case 'U':
        hex = 8;
        break;
      // An unknown escape such as \q is kept as its two characters.
      default:
        out += '\\';
        out += e;
        return k + 2;
    }
    std::uint32_t cp = 0;
    for (std::size_t d = 0; d < hex; ++d) {
      const int h = k + 2 + d < line_end ? hex_value(text_[k + 2 + d]) : -1;
      if (h < 0) {
        out += '\\';
        return k + 1;
      }
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    vyr_core::unicode::append_utf8(out, cp);
    return k + 2 + hex;
  }

  // A block scalar ('|' or '>', chomping and indentation indicators): the
  // following lines indented deeper than the key.
  std::size_t block_scalar(std::size_t i, std::size_t key_indent, std::string_view header, Node& node) {
    // Reads the indicator header ('|' literal or '>' folded) and up to two chomping and
    // indentation indicators after it, then gathers the following lines into body with their block
    // indentation stripped.
    node.kind = Kind::Scalar;
    const bool literal = header[0] == '|';
    char chomp = 0;
    std::size_t explicit_indent = 0;
    std::size_t h = 1;
    // h < 3 limits the indicators to two, in either order, as in "|-2" or ">+"; a later one of the
    // same sort overwrites an earlier one.
    for (; h < header.size() && h < 3; ++h) {
      if (header[h] == '-' || header[h] == '+')
        chomp = header[h];
      else if (header[h] >= '1' && header[h] <= '9')
        explicit_indent = static_cast<std::size_t>(header[h] - '0');
      else
        break;
    }
    std::string_view tail = trim_spaces(header.substr(h));
    if (!tail.empty() && tail[0] != '#')
      error(i, static_cast<std::size_t>(header.data() - text_.data()) - lines_[i].begin,
            "text after a block scalar's indicator");
    // Without an explicit indicator, the first non-blank line sets the indentation; with one, it
    // is the key's column plus the digit, e.g. a key at column 0 with "|2" gives 2.
    std::size_t block_indent = explicit_indent ? key_indent + explicit_indent : 0;
    std::size_t j = i + 1;
    std::vector<std::string_view> body;
    node.end = lines_[i].end;
    for (; j < last_; ++j) {
      std::string_view c = content(j);
      // Blank lines, even those holding spaces, are kept as empty entries so that folding and
      // chomping can count them.
      if (trim_spaces(c).empty()) {
        body.push_back({});
        continue;
      }
      const std::size_t ind = indent_of(c);
      // The block ends at the first non-blank line that is not deeper than the key, or that is
      // shallower than the block's own indentation.
      if (ind <= key_indent) break;
      if (!block_indent) block_indent = ind;
      if (ind < block_indent) break;
      // Lines indented more than the block keep their extra spaces, which makes them non-text
      // lines for folding.
      body.push_back(c.substr(block_indent));
      node.end = lines_[j].end;
    }
    // Trailing blank lines belong to the chomping, not the content.
    std::size_t kept = body.size();
    while (kept > 0 && body[kept - 1].empty()) --kept;
    std::string& out = node.value;
    for (std::size_t k = 0; k < kept; ++k) {
      if (k > 0) {
        // Folding joins two text lines with a space; a line break before
        // blank lines is dropped, the blank lines kept as line feeds.
        const bool text_lines =
            !body[k].empty() && !body[k - 1].empty() && !is_space(body[k][0]) && !is_space(body[k - 1][0]);
        // In folded style, the lines "a", "" and "b" give "a\nb": the break before the blank line
        // is dropped and the blank line becomes the line feed. Two text lines join with a space,
        // while more-indented lines keep their line feeds.
        if (literal || body[k - 1].empty() || !body[k].empty()) out += !literal && text_lines ? ' ' : '\n';
      }
      out += body[k];
    }
    // Clip (no indicator) and keep end the content with one line feed, and strip ends it with
    // none; keep also adds one per trailing blank line.
    if (kept > 0 && chomp != '-') out += '\n';
    if (chomp == '+') out.append(body.size() - kept, '\n');
    // j is the first line not in the block, where reading resumes.
    return j;
  }

  // A flow collection from `start` ('[' or '{'), across lines until its
  // brackets balance. For a map at the top level, its own entries are kept
  // (their values' kinds and plain texts), which is what metadata needs.
  std::size_t flow(std::size_t i, std::size_t start, Node& node, long top_index) {
    // Scans character by character across lines, tracking bracket depth and quotes; only commas
    // and colons at depth 1 split the entries of the outermost collection.
    node.kind = text_[start] == '[' ? Kind::Seq : Kind::Map;
    const bool keep = node.kind == Kind::Map && top_index >= 0;
    std::size_t depth = 0;
    char quote = 0;
    std::size_t j = i;
    std::size_t k = start;
    // The current entry of the outermost map: where it starts, where its ':' is.
    std::size_t item = start + 1, colon = std::string_view::npos;
    // Records one entry of an outermost flow map, from item to end. Entries with no colon are
    // dropped, and a value's kind is taken from its first character only.
    auto finish_item = [&](std::size_t end) {
      if (!keep || colon == std::string_view::npos) return;
      Entry child;
      std::string_view key = trim_spaces(text_.substr(item, colon - item));
      child.key_begin = static_cast<std::size_t>(key.data() - text_.data());
      child.key_end = child.key_begin + key.size();
      // Surrounding quotes are removed from the key, but key_begin and key_end still include them.
      if (key.size() >= 2 && (key[0] == '"' || key[0] == '\'') && key.back() == key[0])
        key = key.substr(1, key.size() - 2);
      child.key = std::string(key);
      std::string_view value = trim_spaces(text_.substr(colon + 1, end - colon - 1));
      child.node.begin = colon + 1;
      child.node.end = end;
      if (value.empty()) {
        child.node.kind = Kind::Null;
      } else if (value[0] == '[') {
        child.node.kind = Kind::Seq;
      } else if (value[0] == '{') {
        child.node.kind = Kind::Map;
      } else {
        child.node.kind = Kind::Scalar;
        // A quoted value just loses its first and last characters, with no escape decoding; plain
        // records whether the value may read as a non-string.
        child.node.plain = value[0] != '"' && value[0] != '\'';
        child.node.value =
            std::string(child.node.plain ? value : value.substr(1, value.size() >= 2 ? value.size() - 2 : 0));
      }
      top_[static_cast<std::size_t>(top_index)].children.push_back(std::move(child));
    };
    while (true) {
      // Line breaks inside the collection are crossed silently. Reaching the end of the front
      // matter unbalanced is reported once and consumes every remaining line.
      if (k >= lines_[j].end) {
        ++j;
        if (j >= last_) {
          findings_.push_back(
              Finding{kSyntax, start, lines_[i].end, "Front matter: a flow collection that is never closed"});
          node.end = lines_[i].end;
          return last_;
        }
        k = lines_[j].begin;
        continue;
      }
      const char c = text_[k];
      if (quote) {
        // Inside double quotes a backslash skips the next character, so \" does not close them;
        // single quotes close at the next single quote.
        if (c == '\\' && quote == '"')
          ++k;
        else if (c == quote)
          quote = 0;
        ++k;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        // Only the bracket that closes the outermost collection finishes an entry; an inner
        // closing bracket just lowers the depth.
        if (depth == 1) finish_item(k);
        if (--depth == 0) break;
      } else if (depth == 1 && c == ',') {
        finish_item(k);
        item = k + 1;
        colon = std::string_view::npos;
      } else if (depth == 1 && c == ':' && colon == std::string_view::npos) {
        colon = k;
      } else if (c == '#' && k > 0 && is_space(text_[k - 1])) {
        k = lines_[j].end;
        continue;
      }
      ++k;
    }
    node.end = k + 1;
    std::string_view after = trim_spaces(text_.substr(k + 1, lines_[j].end - (k + 1)));
    if (!after.empty() && after[0] != '#') error(j, k + 1 - lines_[j].begin, "text after a flow collection");
    return j + 1;
  }

  // text_ and the line table are borrowed; top_ collects the entries that read() hands back.
  std::string_view text_;
  const std::vector<Line>& lines_;
  std::size_t first_, last_;
  std::vector<Finding>& findings_;
  std::vector<Entry> top_;
  // stack_ holds the open block collections, innermost last; pending_ holds the key waiting for
  // its value's first line.
  std::vector<Frame> stack_;
  std::optional<Pending> pending_;
  // Maps each top-level key to the line index of its first appearance, for duplicate-key messages.
  std::unordered_map<std::string, std::size_t> seen_;
};

// ------------------------------------------------------------ front matter checks

const char* kind_name(Kind k) {
  // Names a value's kind for messages; a Scalar is "a string" even when it would read as a number.
  switch (k) {
    case Kind::Map:
      return "a map";
    case Kind::Seq:
      return "a list";
    case Kind::Null:
      return "empty";
    case Kind::Scalar:
      break;
  }
  return "a string";
}

void check_name(const Entry& e, std::string_view folder, std::vector<Finding>& out) {
  const Node& v = e.node;
  // A missing value is reported under the length rule with its own message, as is a map or a list;
  // the other name checks need a string.
  if (v.kind != Kind::Scalar) {
    out.push_back(Finding{kNameLength, v.begin, v.end,
                          v.kind == Kind::Null ? std::string("name is empty")
                                               : std::string("name must be a string, not ") + kind_name(v.kind)});
    return;
  }
  const std::string& name = v.value;
  const std::size_t chars = code_points(name);
  // Length is counted in code points; an empty quoted name ("") gives 0 and fails here.
  if (chars == 0 || chars > kMaxNameChars)
    out.push_back(Finding{kNameLength, v.begin, v.end,
                          "name must be 1 to 64 characters long (it has " + std::to_string(chars) + ")"});
  bool bad_char = false;
  // Any byte outside a-z, 0-9 and '-' fails, so an uppercase letter or a non-ASCII byte is
  // reported once for the whole name.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) bad_char = true;
  if (bad_char)
    out.push_back(Finding{kNameCharacters, v.begin, v.end,
                          "name may hold only lowercase letters a-z, digits and hyphens: " + quoted(valid_text(name))});
  // Checked even when characters already failed, so one name can draw several findings.
  if (!name.empty() && (name.front() == '-' || name.back() == '-' || name.find("--") != std::string::npos))
    out.push_back(
        Finding{kNameHyphens, v.begin, v.end,
                "name must not start or end with a hyphen or hold two in a row: " + quoted(valid_text(name))});
  // An empty folder skips the comparison.
  if (!folder.empty() && name != folder)
    out.push_back(
        Finding{kNameFolder, v.begin, v.end,
                "name " + quoted(valid_text(name)) + " differs from the folder name " + quoted(valid_text(folder))});
}

void check_description(const Entry& e, std::vector<Finding>& out) {
  const Node& v = e.node;
  if (v.kind != Kind::Scalar) {
    out.push_back(Finding{kDescriptionEmpty, v.begin, v.end,
                          v.kind == Kind::Null
                              ? std::string("description is empty")
                              : std::string("description must be a string, not ") + kind_name(v.kind)});
    return;
  }
  // Trailing line feeds are dropped before counting, so a block scalar's final line feed is not a
  // character. A value of only spaces and breaks is reported as empty and not counted.
  std::string_view d = v.value;
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
  bool blank = true;
  for (char c : d)
    if (!is_space(c) && c != '\n' && c != '\r') blank = false;
  if (blank) {
    out.push_back(Finding{kDescriptionEmpty, v.begin, v.end, "description is empty"});
    return;
  }
  const std::size_t chars = code_points(d);
  if (chars > kMaxDescriptionChars)
    out.push_back(Finding{kDescriptionLength, v.begin, v.end,
                          "description has " + std::to_string(chars) + " characters, more than 1024"});
}

void check_compatibility(const Entry& e, std::vector<Finding>& out) {
  const Node& v = e.node;
  // A Null or any scalar passes the kind test; a Null's empty value has 0 characters and draws
  // nothing.
  if (v.kind == Kind::Map || v.kind == Kind::Seq) {
    out.push_back(
        Finding{kCompatibility, v.begin, v.end,
                std::string("compatibility must be a string of at most 500 characters, not ") + kind_name(v.kind)});
    return;
  }
  std::string_view c = v.value;
  while (!c.empty() && c.back() == '\n') c.remove_suffix(1);
  const std::size_t chars = code_points(c);
  if (chars > kMaxCompatibilityChars)
    out.push_back(Finding{kCompatibility, v.begin, v.end,
                          "compatibility has " + std::to_string(chars) + " characters, more than 500"});
}

void check_metadata(const Entry& e, std::vector<Finding>& out) {
  const Node& v = e.node;
  // An absent value ("metadata:" with nothing after it) is accepted. In a map, a child draws a
  // finding when it is a nested collection, a null, or a plain value that reads as null, a boolean
  // or a number, with a hint to quote it; quoted values always pass.
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::Map) {
    out.push_back(Finding{kMetadataNotMap, v.begin, v.end,
                          std::string("metadata must be a map of strings, not ") + kind_name(v.kind)});
    return;
  }
  for (const Entry& c : e.children) {
    const std::string key = quoted(valid_text(c.key));
    if (c.node.kind == Kind::Map || c.node.kind == Kind::Seq)
      out.push_back(Finding{kMetadataNested, c.key_begin, c.node.end,
                            "metadata " + key + " is " + kind_name(c.node.kind) + ", not a string"});
    else if (c.node.kind == Kind::Null || (c.node.plain && plain_is_not_string(c.node.value)))
      out.push_back(Finding{kMetadataNotString, c.key_begin, c.node.end,
                            "metadata " + key + " reads as " +
                                (c.node.kind == Kind::Null ? std::string("null") : quoted(valid_text(c.node.value))) +
                                ", not a string: quote it"});
  }
}

void check_tools(const Entry& e, std::vector<Finding>& out) {
  const Node& v = e.node;
  // A Null value has an empty string and passes; only the first comma outside parentheses is
  // reported.
  if (v.kind == Kind::Map || v.kind == Kind::Seq) {
    out.push_back(Finding{kToolsNotString, v.begin, v.end,
                          std::string("allowed-tools must be one space-separated string, not ") + kind_name(v.kind)});
    return;
  }
  // A comma inside parentheses belongs to a tool's own pattern.
  std::size_t depth = 0;
  // A ')' without its '(' is ignored rather than driving depth below zero, so "a), b" still finds
  // the comma.
  for (char c : v.value) {
    if (c == '(')
      ++depth;
    else if (c == ')' && depth)
      --depth;
    else if (c == ',' && depth == 0) {
      out.push_back(Finding{kToolsCommas, v.begin, v.end,
                            "allowed-tools separates tools with commas; separate them with spaces"});
      return;
    }
  }
}

// Dispatches each top-level entry by its key. name and description are checked after the loop, on
// their first occurrence only, since the reader already reported duplicates. license is known but
// has no check.
void check_entries(const std::vector<Entry>& entries, std::size_t fm_begin, std::string_view folder,
                   std::vector<Finding>& out) {
  const Entry* name = nullptr;
  const Entry* description = nullptr;
  for (const Entry& e : entries) {
    if (e.key == "name") {
      if (!name) name = &e;
    } else if (e.key == "description") {
      if (!description) description = &e;
    } else if (e.key == "compatibility") {
      check_compatibility(e, out);
    } else if (e.key == "metadata") {
      check_metadata(e, out);
    } else if (e.key == "allowed-tools") {
      check_tools(e, out);
    } else if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), e.key) == std::end(kKnownKeys)) {
      out.push_back(Finding{kUnknownKey, e.key_begin, e.key_end,
                            "Unknown front matter key " + quoted(valid_text(e.key)) +
                                " (known: name, description, license, compatibility, metadata, allowed-tools)"});
    }
  }
  if (name)
    check_name(*name, folder, out);
  else
    out.push_back(Finding{kNameMissing, fm_begin, fm_begin + 3, "Front matter has no name"});
  if (description)
    check_description(*description, out);
  else
    out.push_back(Finding{kDescriptionMissing, fm_begin, fm_begin + 3, "Front matter has no description"});
}

// ------------------------------------------------------------ body: links and mentions

class Bundle {
 public:
  // Indexes every file path and every folder prefix of it: "scripts/a/run.sh" adds the folders
  // "scripts" and "scripts/a". The views point into the SkillFile paths, which must outlive the
  // Bundle.
  explicit Bundle(const std::vector<SkillFile>& files) {
    for (const SkillFile& f : files) {
      files_.insert(f.path);
      for (std::size_t s = f.path.find('/'); s != std::string_view::npos; s = f.path.find('/', s + 1))
        folders_.insert(f.path.substr(0, s));
    }
  }
  bool has(std::string_view path, bool folder_only) const {
    // An empty path is the skill's folder itself and always exists. A path ending in '/'
    // (folder_only) must match a folder; any other path may match either.
    if (path.empty()) return true;
    return folders_.count(path) || (!folder_only && files_.count(path));
  }

 private:
  std::unordered_set<std::string_view> files_, folders_;
};

// `target` relative to the skill's folder: "./" and "x/.." resolved, empty
// segments dropped. Nothing when it climbs out of the folder.
std::optional<std::string> normalize(std::string_view target) {
  // Splits on '/', dropping empty and "." segments, and lets ".." remove the previous one. E.g.
  // "./a//b/../c" gives "a/c", "../x" and "a/../../x" give nothing, and "a/.." gives the empty
  // string, which is the skill's folder.
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // <= lets the last segment be read, after the final slash or when there is no slash at all; pos
  // then passes the end.
  while (pos <= target.size()) {
    std::size_t slash = target.find('/', pos);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view seg = target.substr(pos, slash - pos);
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

std::string percent_decoded(std::string_view s) {
  // Decodes %XX with two hex digits into one byte, and copies a '%' without two valid digits after
  // it as it is; e.g. "my%20file" gives "my file".
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Span {
  // A half-open byte range [begin, end) in SKILL.md.
  std::size_t begin, end;
};

// Byte ranges of the code spans of one line: a run of k backticks closes at
// the next run of exactly k. The next run of each length is found by one
// pass from the right, so a line of many unmatched runs stays linear.
std::vector<Span> code_spans(std::string_view line, std::size_t base) {
  struct Run {
    std::size_t at, len;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] == '`') ++j;
    runs.push_back({i, j - i});
    i = j;
  }
  std::vector<Span> spans;
  if (runs.size() < 2) return spans;
  // next[r] becomes the nearest later run of the same length. `later` maps each length to the
  // leftmost run seen so far in the right-to-left pass.
  std::vector<long> next(runs.size(), -1);
  std::unordered_map<std::size_t, long> later;
  for (std::size_t r = runs.size(); r-- > 0;) {
    auto it = later.find(runs[r].len);
    if (it != later.end()) next[r] = it->second;
    later[runs[r].len] = static_cast<long>(r);
  }
  // Pairs from the left: a run with a matching later run opens a span that ends after that run,
  // and scanning resumes past it, so runs inside a span never open one. In "``a`b``", the single
  // backtick lies inside the double-backtick span.
  for (std::size_t r = 0; r < runs.size();) {
    if (next[r] < 0) {
      ++r;
      continue;
    }
    const Run& close = runs[static_cast<std::size_t>(next[r])];
    spans.push_back({base + runs[r].at, base + close.at + close.len});
    r = static_cast<std::size_t>(next[r]) + 1;
  }
  return spans;
}

bool has_scheme(std::string_view t) {
  std::size_t i = 0;
  if (t.empty() || !((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'))) return false;
  while (i < t.size() && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z') ||
                          (t[i] >= '0' && t[i] <= '9') || t[i] == '+' || t[i] == '.' || t[i] == '-'))
    ++i;
  return i < t.size() && t[i] == ':';
}

// Checks one link target written at [begin, end) of `text`.
void check_target(std::string_view text, std::size_t begin, std::size_t end, const Bundle& bundle,
                  std::vector<Finding>& out) {
  std::string_view t = text.substr(begin, end - begin);
  // Anchors, absolute and home paths, and URLs are not checked, and templates and globs are
  // skipped next. The query and fragment are cut before the path is percent-decoded and resolved.
  if (t.empty() || t[0] == '#' || t[0] == '/' || t[0] == '\\' || t[0] == '~' || has_scheme(t)) return;
  if (t.find_first_of("{}$<>*\\") != std::string_view::npos) return;  // a template or a pattern, not a path
  std::string_view path = t.substr(0, t.find_first_of("#?"));
  std::optional<std::string> norm = normalize(percent_decoded(path));
  if (!norm) return;  // outside the skill's folder
  // The trailing slash is read from the written path, since normalize drops it.
  const bool folder_only = !path.empty() && path.back() == '/';
  if (bundle.has(*norm, folder_only)) return;
  out.push_back(Finding{kMissingLink, begin, end,
                        "Link to " + quoted(valid_text(path)) + ", which is not " +
                            (folder_only ? "a folder" : "a file") + " of the skill"});
}

// Markdown links and images, [x](target) and [x]: target, outside fenced
// code and code spans. Returns the targets' spans, in order.
std::vector<Span> check_links(std::string_view text, const std::vector<Line>& lines, std::size_t first,
                              const Bundle* bundle, std::vector<Finding>& out) {
  // With no bundle, targets are still collected but nothing is checked.
  std::vector<Span> targets;
  char fence = 0;
  std::size_t fence_run = 0;
  for (std::size_t li = first; li < lines.size(); ++li) {
    const Line& l = lines[li];
    std::string_view c = text.substr(l.begin, l.end - l.begin);
    std::size_t lead = 0;
    while (lead < c.size() && lead < 3 && c[lead] == ' ') ++lead;
    std::string_view t = c.substr(lead);
    // A fence opens on at least three backticks or tildes, indented up to three spaces, and closes
    // only on a line of the same character, at least as long, with nothing after it. A backtick
    // opener whose info text holds a backtick is not a fence.
    if (!t.empty() && (t[0] == '`' || t[0] == '~')) {
      std::size_t run = 0;
      while (run < t.size() && t[run] == t[0]) ++run;
      if (run >= 3) {
        if (!fence) {
          if (t[0] == '~' || t.substr(run).find('`') == std::string_view::npos) {
            fence = t[0];
            fence_run = run;
            continue;
          }
        } else if (t[0] == fence && run >= fence_run && trim_spaces(t.substr(run)).empty()) {
          fence = 0;
          continue;
        }
      }
    }
    if (fence) continue;
    // Code spans are per line; in_code walks them in step with the rising positions of "](", so
    // each line's spans are passed over only once.
    std::vector<Span> code = code_spans(c, l.begin);
    std::size_t ci = 0;
    auto in_code = [&](std::size_t at) {
      while (ci < code.size() && code[ci].end <= at) ++ci;
      return ci < code.size() && code[ci].begin <= at;
    };
    // An angle-bracketed target runs to the next '>' on the line, and an unclosed '<' gives an
    // empty span. Otherwise the target runs to whitespace, skipping backslash escapes; for inline
    // links it stops at the ')' that balances those opened inside, so "a(b).md)" ends after
    // "a(b).md".
    auto target_at = [&](std::size_t k, char stop_at_close) {
      // k: the first byte after '(' or after "]:"; returns the target's span.
      while (k < l.end && is_space(text[k])) ++k;
      if (k < l.end && text[k] == '<') {
        std::size_t close = text.substr(k, l.end - k).find('>');
        if (close == std::string_view::npos) return Span{k, k};
        return Span{k + 1, k + close};
      }
      std::size_t e = k, depth = 0;
      while (e < l.end && !is_space(text[e])) {
        if (text[e] == '\\' && e + 1 < l.end) {
          e += 2;
          continue;
        }
        if (stop_at_close && text[e] == '(') ++depth;
        if (stop_at_close && text[e] == ')') {
          if (depth == 0) break;
          --depth;
        }
        ++e;
      }
      return Span{k, std::min(e, l.end)};
    };
    // A reference definition: [label]: target
    if (!t.empty() && t[0] == '[') {
      // A line starting with [label]:, with a non-empty label free of ']', is a definition. Its
      // target is checked, and the rest of the line is not searched for inline links.
      std::size_t close = t.find("]:");
      if (close != std::string_view::npos && close > 1 && t.substr(1, close - 1).find(']') == std::string_view::npos) {
        Span s = target_at(l.begin + lead + close + 2, 0);
        if (s.end > s.begin) {
          targets.push_back(s);
          if (bundle) check_target(text, s.begin, s.end, *bundle, out);
        }
        continue;
      }
    }
    // Every "](" outside a code span starts an inline link or image target; the search resumes
    // after the target, or after "](" when the target was empty.
    std::size_t k = l.begin;
    while (true) {
      std::size_t at = text.substr(k, l.end - k).find("](");
      if (at == std::string_view::npos) break;
      at += k;
      if (in_code(at)) {
        k = at + 2;
        continue;
      }
      Span s = target_at(at + 2, ')');
      if (s.end > s.begin) {
        targets.push_back(s);
        if (bundle) check_target(text, s.begin, s.end, *bundle, out);
      }
      k = std::max(s.end, at + 2);
    }
  }
  return targets;
}

bool path_char(char c) {
  // Characters taken as part of a written path. Every byte of 0x80 and above counts, so non-ASCII
  // names are kept whole.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '/' || c == '+' || c == '@' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether a path segment written before "/scripts/..." names the skill's own
// folder: {baseDir}, or a variable whose name says so ($SKILL_DIR,
// ${SKILL_ROOT}); $HOME, /opt and the like are other places.
bool stands_for_skill_folder(std::string_view seg) {
  if (seg == "{baseDir}") return true;
  // A '$' segment qualifies when any five consecutive bytes are "SKILL" or "skill", so
  // "$MY_SKILL_DIR" counts but "$Skill" does not.
  if (seg.empty() || seg[0] != '$') return false;
  for (std::size_t i = 0; i + 5 <= seg.size(); ++i) {
    std::string_view w = seg.substr(i, 5);
    if (w == "SKILL" || w == "skill") return true;
  }
  return false;
}

// Paths under the bundle's folders written in the text ("scripts/run.sh",
// "./references/api.md", "{baseDir}/scripts/x.py"), link targets excepted.
void check_mentions(std::string_view text, std::size_t body, const std::vector<Span>& targets, const Bundle& bundle,
                    std::vector<Finding>& out) {
  // Searches from the body's first byte once per folder prefix, so findings are gathered by prefix
  // rather than in text order.
  std::vector<Finding> found;
  for (std::string_view prefix : {"scripts/", "references/", "assets/"}) {
    std::size_t k = body;
    while (true) {
      std::size_t at = text.find(prefix, k);
      if (at == std::string_view::npos) break;
      std::size_t start = at;
      // A "./" just before the prefix joins the written path only when no path character comes
      // before it, so "x./scripts" is not widened.
      if (start >= body + 2 && text[start - 1] == '/' && text[start - 2] == '.' &&
          (start == body + 2 || !path_char(text[start - 3])))
        start -= 2;  // "./scripts/..."
      bool ok = true;
      // The character before the path decides whether it belongs to the skill. Any other path
      // character, or '\', '~', '$' or ':', marks a longer word or another place, e.g.
      // "my_scripts/" or "~/scripts/".
      if (start > body) {
        const char p = text[start - 1];
        if (p == '/') {
          // Only a variable standing for the skill's folder may come before: {baseDir}/, $SKILL_DIR/.
          std::size_t s = start - 1;
          while (s > body && !is_space(text[s - 1]) && text[s - 1] != '/' && text[s - 1] != '"' &&
                 text[s - 1] != '\'' && text[s - 1] != '`' && text[s - 1] != '(')
            --s;
          ok = stands_for_skill_folder(text.substr(s, start - 1 - s));
        } else {
          ok = !path_char(p) && p != '\\' && p != '~' && p != '$' && p != ':';
        }
      }
      std::size_t e = at + prefix.size();
      while (e < text.size() && path_char(text[e])) ++e;
      // The search resumes past the scanned path, or at least one byte on, before any rejection,
      // so each occurrence is looked at only once.
      k = std::max(e, at + 1);
      if (!ok) continue;
      const char after = e < text.size() ? text[e] : ' ';
      // A glob ("scripts/test_*.py") is not one path; emphasis after a path ("**scripts/a.sh**") is.
      const bool glob = after == '*' && e + 1 < text.size() && text[e + 1] != '*' && path_char(text[e + 1]);
      // A path that runs into template, variable, link-label or escape syntax is not a literal
      // path and is skipped.
      if (after == '<' || after == '{' || glob || after == '$' || after == '[' || after == '\\') continue;
      // Trailing periods and commas are sentence punctuation: "see scripts/a.sh." checks
      // "scripts/a.sh".
      std::size_t end = e;
      while (end > at + prefix.size() && (text[end - 1] == '.' || text[end - 1] == ',')) --end;
      // The text of a link to the same path ("[scripts/a.sh](scripts/a.sh)") is judged with its target.
      const std::size_t q = e < text.size() && text[e] == '`' ? e + 1 : e;
      if (text.substr(q, 2) == "](") continue;
      std::string_view written = text.substr(start, end - start);
      std::string_view rest = text.substr(at + prefix.size(), end - at - prefix.size());
      // A bare prefix ("scripts/") or a path holding ".." is skipped.
      if (rest.empty() || rest.find("..") != std::string_view::npos) continue;
      // targets is in text order, so a binary search finds the last target starting at or before
      // start; a mention inside that target was already judged as a link.
      auto inside = std::upper_bound(targets.begin(), targets.end(), start,
                                     [](std::size_t v, const Span& s) { return v < s.begin; });
      if (inside != targets.begin() && std::prev(inside)->end > start) continue;
      // The path is resolved from the prefix on, without "./" or a variable, so
      // "{baseDir}/scripts/x.py" is looked up as "scripts/x.py".
      std::optional<std::string> norm = normalize(percent_decoded(text.substr(at, end - at)));
      if (!norm) continue;
      const bool folder_only = written.back() == '/';
      if (bundle.has(*norm, folder_only)) continue;
      found.push_back(
          Finding{kMissingMention, start, end,
                  quoted(valid_text(written)) + " is not " + (folder_only ? "a folder" : "a file") + " of the skill"});
    }
  }
  for (Finding& f : found) out.push_back(std::move(f));
}

// ------------------------------------------------------------ positions and JSON

// The scan's excerpt of a match, given only a window around it: the
// excerpt looks for the ends of the match's line, and a long line holding
// many findings must not be read again for each one.
std::string snippet(std::string_view text, std::size_t begin, std::size_t end) {
  // The window runs from 72 bytes before the match to 216 bytes after its start, clipped to the
  // text, and the match offsets are rebased into it; an end before begin is raised to begin. E.g.
  // begin 100 gives the window [28, 316), with the match starting at 72.
  begin = std::min(begin, text.size());
  const std::size_t from = begin > 72 ? begin - 72 : 0;
  const std::size_t to = std::min(text.size(), begin + 216);
  return excerpt(text.substr(from, to - from), begin - from, std::min(std::max(end, begin), to) - from);
}

std::string write_json(const std::vector<SkillFile>& files, std::string_view skill_md, std::string_view status,
                       const std::vector<Finding>& findings) {
  // Lists every file, SKILL.md with the given status and the rest as listed. Every finding points
  // to SKILL.md's index among the files, or 0 when there is none.
  std::vector<FileEntry> entries;
  entries.reserve(files.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool main = files[i].path == "SKILL.md";
    if (main) at = i;
    entries.push_back(FileEntry{files[i].path, files[i].data, main ? status : std::string_view("listed")});
  }
  std::vector<vyr_analysis::Finding> out;
  out.reserve(findings.size());
  for (const Finding& f : findings)
    out.push_back(vyr_analysis::Finding{
        f.rule, rule(f.rule).severity, f.message, at, f.begin, f.end, snippet(skill_md, f.begin, f.end), {}});
  return write_findings(entries, std::move(out));
}

}  // namespace

std::string lint_skill(std::vector<SkillFile> files, std::string_view folder, bool check_links_flag) {
  // Files are sorted by path first, so file indices in the output do not depend on input order. If
  // there is no SKILL.md, text stays empty.
  std::sort(files.begin(), files.end(), [](const SkillFile& a, const SkillFile& b) { return a.path < b.path; });
  std::string_view text;
  for (const SkillFile& f : files)
    if (f.path == "SKILL.md") text = f.data;

  std::vector<Finding> findings;
  // A file over the limit, or one with a NUL in its probe, is not parsed: it gets one finding at
  // offset 0 and a status of too-large or binary. Size is tested first, so a large binary file is
  // reported as large.
  if (text.size() > kMaxFileBytes ||
      text.substr(0, std::min(text.size(), kBinaryProbe)).find('\0') != std::string_view::npos) {
    const bool large = text.size() > kMaxFileBytes;
    findings.push_back(Finding{
        kNotLinted, 0, 0,
        large ? "SKILL.md is larger than 64 MiB, not linted" : "SKILL.md is binary (it holds a NUL byte), not linted"});
    return write_json(files, text, large ? "too-large" : "binary", findings);
  }
  // Invalid UTF-8 is reported once, at its first bad byte, and linting goes on.
  if (std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos)
    findings.push_back(Finding{kNotUtf8, bad, bad + 1, "SKILL.md is not valid UTF-8"});

  const std::vector<Line> lines = split_lines(text);
  // bom is 3 when the text opens with those three bytes; when the front matter opens on the first
  // line, it moves the missing-name and missing-description findings past them.
  const std::size_t bom = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  // The front matter as every skill tool reads it; its lines by index here.
  const vyr_skill::skill_md::Layout fm = vyr_skill::skill_md::read_layout(text);
  // Maps a byte offset to the index of the line holding it: upper_bound finds the first line
  // starting after the offset, and the line before that one holds it.
  auto index_of = [&](std::size_t offset) {
    return static_cast<std::size_t>(
        std::upper_bound(lines.begin(), lines.end(), offset, [](std::size_t o, const Line& l) { return o < l.begin; }) -
        lines.begin() - 1);
  };
  std::size_t body_line = 0;  // first line of the body
  if (fm.opened) {
    const std::size_t open = index_of(fm.opener.begin);
    // Blank lines before the opening line are reported, but the front matter is still read.
    if (fm.blank_lines_before > 0)
      findings.push_back(
          Finding{kNoFrontMatter, lines[open].begin, lines[open].end, "Front matter must begin on the first line"});
    // Without a closing line, the whole rest of the file is front matter: nothing is read and the
    // body is empty.
    const std::size_t close = fm.closed ? index_of(fm.closer.begin) : lines.size();
    if (close == lines.size()) {
      findings.push_back(Finding{kUnclosedFrontMatter, lines[open].begin, lines[open].end,
                                 "Front matter is not closed: no --- line after the opening one"});
      body_line = lines.size();
    } else {
      // The reader gets only the lines strictly between the two --- lines.
      FrontMatterReader reader(text, lines, open + 1, close, findings);
      std::vector<Entry> entries = reader.read();
      check_entries(entries, lines[open].begin + (open == 0 ? bom : 0), folder, findings);
      body_line = close + 1;
    }
  } else {
    findings.push_back(Finding{kNoFrontMatter, 0, 0, "No front matter: SKILL.md must begin with a --- line"});
  }

  // body is the byte offset that mentions are searched from; with no body lines it is the end of
  // the text.
  const std::size_t body = body_line < lines.size() ? lines[body_line].begin : text.size();
  std::optional<Bundle> bundle;
  // The bundle is built, and links and mentions are checked against it, only when asked.
  if (check_links_flag) bundle.emplace(files);
  std::vector<Span> targets = check_links(text, lines, body_line, bundle ? &*bundle : nullptr, findings);
  if (bundle) check_mentions(text, body, targets, *bundle, findings);

  const std::size_t body_lines = lines.size() > body_line ? lines.size() - body_line : 0;
  // E.g. a 501-line body is reported, with the finding on its 501st line, the first one past the
  // limit.
  if (body_lines > kMaxBodyLines) {
    const Line& l = lines[body_line + kMaxBodyLines];
    findings.push_back(
        Finding{kLongBody, l.begin, l.end,
                "Body has " + std::to_string(body_lines) + " lines, more than 500: move detail into references/"});
  }
  return write_json(files, text, "linted", findings);
}

}  // namespace vyr_analysis::skill_format
