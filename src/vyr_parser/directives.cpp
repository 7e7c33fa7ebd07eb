// Directive lines ("@name[attrs]: inline text") and the blocks they open.
//
// Non-skill directives take a body of the following lines up to a blank line,
// a line starting with "@" or a metadata line. Skill directives read content
// lines instead: a leaf runs to the next line that starts with "@" after
// indentation; a container (skill, scenario, artifact_skill) takes nested skill
// directives as children and runs to its own closer "@/name", stopping without
// consuming at a closer of another name so that an enclosing container can
// match it.
#include <charconv>
#include <cmath>

#include "vyr_core/limits.hpp"
#include "vyr_core/number_format.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_parser/block_parser.hpp"
#include "vyr_parser/parse.hpp"

namespace vyr_parser {

namespace u = vyr_core::unicode;
using namespace detail;

namespace {

// Only `a` is lowered (ASCII +32), so `b` must already be lowercase ASCII.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

// A decimal number with optional sign, fraction and exponent ("1.", ".5",
// "+2e-3"), or inf / infinity / nan in any letter case.
bool parse_duration(std::string_view s, double& out) {
  bool negative = false;
  // The sign is stripped first because from_chars accepts no leading '+'; it also makes "-inf" and
  // "+NaN" valid.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity")) {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (iequals(s, "nan")) {
    out = negative ? -std::nan("") : std::nan("");
    return true;
  }
  // The whole string is checked by hand: digits count across both the integer and fraction parts,
  // so "1." and ".5" pass, "." and "1e" fail, and trailing text such as "5s" is refused.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero.
    std::size_t e = s.find_first_of("eE");
    // A negative exponent marks underflow: "1e-999" becomes 0, while "1e999" and "1e+999" become
    // infinity.
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (res.ec != std::errc()) {
    return false;
  }
  // The sign is applied last, so "-1e-999" yields -0.0.
  out = negative ? -v : v;
  return true;
}

std::optional<InlineRun> optional_inlines(std::string_view text) {
  // Empty text gives no value at all rather than an empty run.
  if (text.empty()) return std::nullopt;
  return parse_inlines(text);
}

Table parse_table_body(const std::vector<std::string_view>& body) {
  Table table;
  bool header_done = false;
  for (std::string_view raw : body) {
    std::string_view t = u::trim(raw);
    if (t.empty()) continue;
    // Any trimmed line that starts with a bar, has at least four bytes and contains "---" counts
    // as a separator and is skipped; if it comes first, the table has no headers.
    if (t.size() >= 4 && t[0] == '|' && t.find("---") != std::string_view::npos) {
      header_done = true;
      continue;
    }
    std::size_t b = 0, e = t.size();
    while (b < e && t[b] == '|') ++b;
    while (e > b && t[e - 1] == '|') --e;
    std::string_view inner = t.substr(b, e - b);
    vyr_core::Vector<vyr_core::InlineRun> row;
    for (std::size_t start = 0;;) {
      std::size_t bar = inner.find('|', start);
      std::string_view cell = inner.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
      row.push_back(parse_inlines(u::trim(cell)));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    // The first non-separator row is the header, and every later row is a body row, whether or not
    // a separator came between them.
    if (!header_done) {
      table.headers = std::move(row);
      header_done = true;
    } else {
      table.rows.push_back(std::move(row));
    }
  }
  return table;
}

}  // namespace

// ASCII bytes are decided inline; ICU is asked only past them.
std::string_view directive_name_of(std::string_view line) {
  // The name runs from after the '@' to a ':', a '[' or any Unicode whitespace: "@note[id]: Hi"
  // gives "note", and "@" alone gives an empty name.
  std::size_t i = 1;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ':' || c == '[') break;
    if (c < 0x80) {
      if (u::is_white_space(c)) break;
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = u::decode(line, i, cp);
    if (u::is_white_space(cp)) break;
    i += n;
  }
  return line.substr(1, i - 1);
}

std::optional<SkillBlockType> is_skill_block_type(std::string_view name) {
  for (std::size_t i = 0; i < kSkillBlockTypeCount; ++i) {
    auto t = static_cast<SkillBlockType>(i);
    if (directive_name(t) == name) return t;
  }
  return std::nullopt;
}

// The keys are taken out of the attributes, so they no longer appear in the attrs the caller
// keeps. A duration is set only when parse_duration accepts it.
MediaMeta extract_media_meta(Attrs& attrs) {
  MediaMeta meta;
  meta.alt = attrs.pairs.take("alt");
  if (auto w = attrs.pairs.take("width")) {
    meta.width = vyr_core::parse_u32(*w);
  }
  if (auto h = attrs.pairs.take("height")) {
    meta.height = vyr_core::parse_u32(*h);
  }
  if (auto d = attrs.pairs.take("duration")) {
    double v;
    if (parse_duration(*d, v)) meta.duration = v;
  }
  meta.mime = attrs.pairs.take("mime");
  meta.poster = attrs.pairs.take("poster");
  return meta;
}

namespace detail {

DirectiveLine split_directive(std::string_view line) {
  DirectiveLine d;
  d.name = directive_name_of(line);
  std::string_view rest = line.substr(1 + d.name.size());
  // The attributes end at the first ']', even one inside quotes. With no ']' at all, "@note[x: hi"
  // keeps "[x: hi" as its inline text.
  if (!rest.empty() && rest[0] == '[') {
    std::size_t close = rest.find(']');
    if (close != std::string_view::npos) {
      d.attrs = parse_attrs(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
    }
  }
  // The colon is optional: "@note Hello" gives the inline text "Hello".
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  d.inline_text = u::trim(rest);
  return d;
}

Block BlockParser::parse_directive() {
  const Line& directive = line();
  ++pos_;
  DirectiveLine d = split_directive(directive.text);
  // Skill directives are tried first; the parser's own depth becomes their starting level.
  if (auto skill = is_skill_block_type(d.name))
    return parse_skill_block(*skill, std::move(d.attrs), d.inline_text, directive.offset, depth_);

  const Span line_span{directive.offset, directive.end()};

  // Media directives own no body: what follows is read as the blocks it is.
  if (d.name == "figure" || d.name == "audio" || d.name == "video") {
    Media m;
    m.caption = optional_inlines(d.inline_text);
    // A missing src becomes an empty string, and the key is removed from the attrs kept below.
    m.src = d.attrs.pairs.take("src").value_or(String());
    m.meta = extract_media_meta(d.attrs);
    m.attrs = std::move(d.attrs);
    if (d.name == "figure") return Block{Figure{std::move(m)}, line_span};
    if (d.name == "audio") return Block{Audio{std::move(m)}, line_span};
    return Block{Video{std::move(m)}, line_span};
  }

  std::vector<std::string_view> body;
  while (!at_end()) {
    std::string_view t = line().text;
    // Indexing t[0] is safe because blank lines break first. Fence lines are not treated specially
    // here.
    if (u::is_blank(t) || t[0] == '@' || is_metadata_line(t)) break;
    body.push_back(t);
    ++pos_;
  }
  Span span{directive.offset, body.empty() ? directive.end() : lines_[pos_ - 1].end()};

  if (d.name == "section") {
    Section s;
    s.attrs = std::move(d.attrs);
    s.title = parse_inlines(d.inline_text);
    // Unlike the other kinds, the section title is parsed even when empty, and its body becomes
    // nested blocks.
    if (!body.empty()) s.children = parse_nested(body);
    return Block{std::move(s), span};
  }
  for (std::size_t i = 0; i < kSemanticBlockTypeCount; ++i) {
    auto type = static_cast<SemanticBlockType>(i);
    if (d.name != directive_name(type)) continue;
    SemanticBlock s;
    s.block_type = type;
    s.attrs = std::move(d.attrs);
    s.title = optional_inlines(d.inline_text);
    // Semantic content keeps its line breaks, while an unknown directive below joins its lines
    // with spaces.
    s.content = join_inlines(body, '\n');
    return Block{std::move(s), span};
  }
  if (d.name == "callout") {
    Callout c;
    // The type is read with get rather than take, so it stays in the attrs; an unknown or absent
    // value gives Note.
    auto type = d.attrs.get("type");
    c.callout_type = !type                ? CalloutType::Note
                     : *type == "warning" ? CalloutType::Warning
                     : *type == "info"    ? CalloutType::Info
                     : *type == "tip"     ? CalloutType::Tip
                                          : CalloutType::Note;
    c.attrs = std::move(d.attrs);
    // The text on the directive line is kept, ahead of the body.
    std::string text;
    if (!d.inline_text.empty()) text = std::string(d.inline_text);
    if (!body.empty()) {
      if (!text.empty()) text += '\n';
      text += join(body, '\n');
    }
    c.content = parse_inlines(text);
    return Block{std::move(c), span};
  }
  if (d.name == "code") {
    CodeBlock c;
    // The language also stays in the attrs, for the same reason.
    if (auto lang = d.attrs.get("lang")) c.lang = std::string(*lang);
    c.attrs = std::move(d.attrs);
    c.code = join(body, '\n');
    return Block{std::move(c), span};
  }
  if (d.name == "table") {
    Table t = parse_table_body(body);
    t.attrs = std::move(d.attrs);
    t.caption = optional_inlines(d.inline_text);
    return Block{std::move(t), span};
  }

  // A directive of no known name is running text: the line as written and its
  // body lines form one paragraph.
  body.insert(body.begin(), directive.text);
  return Block{Paragraph{join_inlines(body, ' ')}, span};
}

Block BlockParser::parse_skill_block(SkillBlockType type, Attrs attrs, std::string_view inline_text,
                                     std::uint64_t start, std::size_t level) {
  SkillBlock block;
  block.skill_type = type;
  block.attrs = std::move(attrs);
  block.title = optional_inlines(inline_text);
  std::uint64_t end = start;
  std::vector<std::string_view> content;
  const bool container = is_container(type);
  const std::string_view own_name = directive_name(type);

  // A line starting with '@' is never consumed by a leaf. A container consumes only its own closer
  // and stops at any other closer, so in "@skill … @scenario … @/skill" the scenario stops at
  // "@/skill" and the skill then takes it.
  while (!at_end()) {
    const Line& l = line();
    std::string_view left = u::trim_start(l.text);
    if (!container) {
      if (!left.empty() && left[0] == '@') break;
    } else {
      std::string_view trimmed = u::trim_end(left);
      if (trimmed.size() >= 2 && trimmed.substr(0, 2) == "@/") {
        if (trimmed.substr(2) == own_name) {
          end = l.end();
          ++pos_;
        }
        break;
      }
      // Past the nesting cap, or for an '@' line that names no skill type, the line falls through
      // and is kept as content text.
      if (!left.empty() && left[0] == '@' && level + 1 < kMaxNestingDepth) {
        if (auto child_type = is_skill_block_type(directive_name_of(left))) {
          ++pos_;
          DirectiveLine d = split_directive(left);
          block.children.push_back(
              parse_skill_block(*child_type, std::move(d.attrs), d.inline_text, l.offset, level + 1));
          continue;
        }
      }
    }
    ++pos_;
    // Content lines are trimmed on both sides; a blank line is dropped but still extends the span.
    std::string_view trimmed = u::trim_end(left);
    if (!trimmed.empty()) content.push_back(trimmed);
    end = l.end();
  }
  // An unclosed container runs to the end of the input, and its content lines are joined with line
  // feeds.
  block.content = join_inlines(content, '\n');
  return Block{std::move(block), Span{start, end}};
}

}  // namespace detail

}  // namespace vyr_parser
