// The line grammar. After an optional metadata header, each line is tested in
// order: thematic break, fence, block quote, directive, unordered list,
// ordered list, paragraph; the first that matches reads its block and moves
// `pos_` past every line it took. Nested texts are parsed by a fresh parser one
// level deeper; past the nesting cap a nested text is kept as one literal
// paragraph instead, so no input recurses without bound.
#include <cstring>

#include "vyr_core/limits.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_parser/block_parser.hpp"
#include "vyr_parser/parse.hpp"

namespace vyr_parser {

namespace u = vyr_core::unicode;
using namespace detail;

namespace {

// Because substr clamps to the string's length, a string shorter than the prefix compares as a
// whole and fails unless the two are equal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// After trimming, the line must be nothing but dashes, at least three of them: "  ---  " is a
// break, while "- - -" is not, since the inner spaces fail the loop and the line goes on to be
// read as a bullet.
bool is_thematic_break(std::string_view line) {
  std::string_view t = u::trim(line);
  if (t.size() < 3) return false;
  for (char c : t)
    if (c != '-') return false;
  return true;
}

// Leading whitespace is allowed, and anything after the backticks is the info string that
// parse_fence reads as the language.
bool is_fence_open(std::string_view line) { return starts_with(u::trim_start(line), "```"); }

// The closer needs only three or more backticks and nothing else on the trimmed line; its count
// need not match the opener's, so "`````" is closed by "```".
bool is_fence_close(std::string_view line) {
  std::string_view t = u::trim(line);
  if (t.size() < 3) return false;
  for (char c : t)
    if (c != '`') return false;
  return true;
}

// Bullets must sit at column 0: an indented "  - x" is not a bullet line, and "-x" is not one
// either.
bool is_bullet_line(std::string_view line) { return line == "-" || starts_with(line, "- "); }

bool is_quote_line(std::string_view line) { return line == ">" || starts_with(line, "> "); }

// Whether `line` ends a running paragraph (its first line excepted).
bool stops_paragraph(std::string_view line) {
  // Only lines after the first reach this test, since take_paragraph_lines takes the first line
  // unconditionally.
  if (line.empty()) return true;
  char c = line[0];
  // Any line starting with '>' or '@' stops the paragraph, even one such as ">x" that is not a
  // quote line; parse() then starts a new paragraph with it.
  if (c == '>' || c == '@') return true;
  if (is_bullet_line(line)) return true;
  // Unlike is_fence_open, this looks only at column 0, so an indented "  ```" line continues the
  // paragraph.
  if (starts_with(line, "```")) return true;
  // The cheap prefix test runs before the full scan; because it needs column 0, an indented "
  // ---" continues the paragraph even though is_thematic_break would accept it.
  if (starts_with(line, "---") && is_thematic_break(line)) return true;
  if (u::is_blank(line)) return true;
  // An ordered item may be indented, since is_ordered_list_line trims first; a metadata line ends
  // the paragraph here, but parse_paragraph reads it as ordinary text.
  return is_ordered_list_line(line) || is_metadata_line(line);
}

struct MetadataLine {
  std::string_view key;
  std::string_view value;
};

// The key lies between the leading '#' and the first colon and is trimmed; it must be non-empty
// and made of Unicode letters, digits or underscores. "# title : Hello" gives key "title" and
// value "Hello", but "## Heading: x" is rejected because its key "# Heading" contains '#' and a
// space.
bool split_metadata_line(std::string_view line, MetadataLine* out) {
  if (line.empty() || line[0] != '#') return false;
  std::size_t colon = line.find(':', 1);
  if (colon == std::string_view::npos) return false;
  std::string_view key = u::trim(line.substr(1, colon - 1));
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size();) {
    char32_t cp;
    std::size_t n = u::decode(key, i, cp);
    if (cp != '_' && !u::is_alphabetic(cp) && !u::is_numeric(cp)) return false;
    i += n;
  }
  // A null `out` turns the call into a plain test; is_metadata_line uses it that way.
  if (out) *out = MetadataLine{key, u::trim(line.substr(colon + 1))};
  return true;
}

}  // namespace

bool is_metadata_line(std::string_view line) { return split_metadata_line(line, nullptr); }

// The line needs one or more digits, then ". " with the space present: "1. " passes, while "1."
// and "1.x" fail. Leading whitespace is allowed, and the digit count is not limited.
bool is_ordered_list_line(std::string_view line) {
  std::string_view t = u::trim_start(line);
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i > 0 && i + 1 < t.size() && t[i] == '.' && t[i + 1] == ' ';
}

namespace detail {

// Offsets are byte offsets into `text`. "a\n\nb" gives "a"@0, ""@2 and "b"@3; "a\n" gives only
// "a"@0, because the final start equals the size and a line already exists; "" and "\n" each give
// a single empty line at 0.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (;;) {
    const void* hit = text.size() > start ? std::memchr(text.data() + start, '\n', text.size() - start) : nullptr;
    if (!hit) {
      if (start < text.size() || lines.empty()) lines.push_back(Line{text.substr(start), start});
      break;
    }
    std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    lines.push_back(Line{text.substr(start, nl - start), start});
    start = nl + 1;
  }
  return lines;
}

// Each offset is the sum of the earlier pieces' sizes plus one per line feed, so the pieces "ab",
// "" and "c" get offsets 0, 3 and 4, matching split_lines on "ab\n\nc".
std::vector<Line> nested_lines(const std::vector<std::string_view>& pieces) {
  std::vector<Line> lines;
  std::size_t n = pieces.size();
  // Joined with line feeds, a final empty piece leaves a trailing line feed,
  // which adds no line; the empty text is still one line.
  if (n > 1 && pieces.back().empty()) --n;
  lines.reserve(n ? n : 1);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    lines.push_back(Line{pieces[i], offset});
    offset += pieces[i].size() + 1;
  }
  // With no pieces at all, the nested text is still one empty line, as split_lines gives for "".
  if (lines.empty()) lines.push_back(Line{std::string_view(), 0});
  return lines;
}

std::string join(const std::vector<std::string_view>& pieces, char sep) {
  // The exact length is known in advance: the piece sizes plus one separator between each pair of
  // pieces.
  std::size_t total = pieces.empty() ? 0 : pieces.size() - 1;
  for (auto p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out.append(pieces[i]);
  }
  return out;
}

InlineRun join_inlines(const std::vector<std::string_view>& pieces, char sep) {
  // With zero pieces the join is empty, so the run comes from parsing "".
  if (pieces.size() == 1) return parse_inlines(pieces[0]);
  return parse_inlines(join(pieces, sep));
}

Document BlockParser::parse() {
  Document doc;
  // Only the top-level parser reads a header; it stops at the first line that is not a metadata
  // line, blank lines included.
  if (read_header_) {
    std::vector<OrderedMap::Entry> header;
    MetadataLine m;
    while (!at_end() && split_metadata_line(line().text, &m)) {
      header.emplace_back(std::string(m.key), std::string(m.value));
      ++pos_;
    }
    doc.metadata = OrderedMap::from_entries(std::move(header));
  }
  for (;;) {
    while (!at_end() && u::is_blank(line().text)) ++pos_;
    if (at_end()) break;
    // Blank lines were skipped just above, so `text` is non-empty and text[0] is safe below.
    std::string_view text = line().text;
    // The order of these tests matters: "---" is a break rather than a paragraph, and ">x" is
    // caught here before any later test.
    if (is_thematic_break(text)) {
      doc.blocks.push_back(parse_thematic_break());
    } else if (is_fence_open(text)) {
      doc.blocks.push_back(parse_fence());
    } else if (text[0] == '>') {
      // A line starting with '>' that lacks the "> " form, such as ">x", becomes a paragraph.
      doc.blocks.push_back(is_quote_line(text) ? parse_block_quote() : parse_paragraph());
    } else if (text[0] == '@') {
      doc.blocks.push_back(parse_directive());
    } else if (is_bullet_line(text)) {
      doc.blocks.push_back(parse_unordered_list());
    } else if (is_ordered_list_line(text)) {
      doc.blocks.push_back(parse_ordered_list());
    } else {
      doc.blocks.push_back(parse_paragraph());
    }
  }
  return doc;
}

vyr_core::Vector<vyr_core::Block> BlockParser::parse_nested(const std::vector<std::string_view>& pieces) const {
  std::vector<Line> lines = nested_lines(pieces);
  std::size_t depth = depth_ + 1;
  // A child reads no header and sits one level deeper; once depth reaches kMaxNestingDepth,
  // recursion stops here.
  if (depth < kMaxNestingDepth) return BlockParser(std::move(lines), depth, false).parse().blocks;

  // Too deep to parse: keep the text as it is, without inline parsing.
  vyr_core::Vector<vyr_core::Block> blocks;
  bool all_blank = true;
  for (const Line& l : lines) all_blank = all_blank && u::is_blank(l.text);
  // An all-blank nested text yields no blocks, just as the parser would after skipping its blank
  // lines.
  if (all_blank) return blocks;
  std::vector<std::string_view> texts;
  texts.reserve(lines.size());
  for (const Line& l : lines) texts.push_back(l.text);
  InlineRun run;
  run.push_back(Text{vyr_core::String(join(texts, '\n'))});
  // The span is counted in the nested text's own coordinates, from 0 to the end of its last line.
  blocks.push_back(Block{Paragraph{std::move(run)}, Span{0, lines.back().end()}});
  return blocks;
}

Block BlockParser::parse_thematic_break() {
  const Line& l = line();
  ++pos_;
  return Block{ThematicBreak{}, Span{l.offset, l.end()}};
}

Block BlockParser::parse_fence() {
  const Line& open = line();
  // For "```  cpp ", the ticks are counted and skipped, and trimming the rest leaves lang "cpp".
  std::string_view info = u::trim_start(open.text);
  std::size_t ticks = 0;
  while (ticks < info.size() && info[ticks] == '`') ++ticks;
  info = u::trim(info.substr(ticks));
  CodeBlock code;
  if (!info.empty()) code.lang = std::string(info);
  std::uint64_t end = open.end();
  ++pos_;
  std::vector<std::string_view> body;
  // A fence that is never closed runs to the end of the input, and every remaining line becomes
  // code.
  while (!at_end()) {
    const Line& l = line();
    ++pos_;
    end = l.end();
    // The closing line extends the span but is not part of the body.
    if (is_fence_close(l.text)) break;
    body.push_back(l.text);
  }
  code.code = join(body, '\n');
  return Block{std::move(code), Span{open.offset, end}};
}

Block BlockParser::parse_block_quote() {
  std::uint64_t start = line().offset, end = start;
  std::vector<std::string_view> pieces;
  while (!at_end() && is_quote_line(line().text)) {
    std::string_view t = line().text;
    // Exactly "> " is stripped, so extra spaces stay in the piece. The lines "> a", ">" and "> b"
    // give the nested text "a\n\nb", which parses as two paragraphs.
    pieces.push_back(t.size() == 1 ? std::string_view() : t.substr(2));
    end = line().end();
    ++pos_;
  }
  return Block{BlockQuote{parse_nested(pieces)}, Span{start, end}};
}

Block BlockParser::parse_unordered_list() {
  List list;
  list.ordered = false;
  std::uint64_t start = line().offset, end = start;
  while (!at_end() && is_bullet_line(line().text)) {
    const Line& item_line = line();
    ++pos_;
    ListItem item;
    // A lone "-" is an empty item. Because of `continue` it reads no continuation lines, so a
    // following "  x" line ends the list and becomes a paragraph.
    if (item_line.text == "-") {
      end = item_line.offset + 1;
      list.items.push_back(std::move(item));
      continue;
    }
    item.content = parse_inlines(u::trim(item_line.text.substr(2)));
    end = item_line.end();
    std::vector<std::string_view> continuation;
    // Continuation lines need two leading spaces and some content; a blank line ends the item and
    // also the list. Indentation is stripped, so deeper nesting is flattened into the child text.
    while (!at_end() && starts_with(line().text, "  ") && !u::is_blank(line().text)) {
      continuation.push_back(u::trim_start(line().text));
      end = line().end();
      ++pos_;
    }
    if (!continuation.empty()) item.children = parse_nested(continuation);
    list.items.push_back(std::move(item));
  }
  return Block{std::move(list), Span{start, end}};
}

Block BlockParser::parse_ordered_list() {
  List list;
  list.ordered = true;
  std::uint64_t start = line().offset, end = start;
  // An ordered item is always a single line, with no continuation lines.
  while (!at_end() && is_ordered_list_line(line().text)) {
    std::string_view t = line().text;
    ListItem item;
    // Leading spaces and digits hold no ". ", so the first match is the marker: "  12. Buy milk"
    // gives "Buy milk". The number itself is not recorded.
    item.content = parse_inlines(u::trim(t.substr(t.find(". ") + 2)));
    list.items.push_back(std::move(item));
    end = line().end();
    ++pos_;
  }
  return Block{std::move(list), Span{start, end}};
}

std::vector<std::string_view> BlockParser::take_paragraph_lines() {
  std::vector<std::string_view> taken{line().text};
  ++pos_;
  while (!at_end() && !stops_paragraph(line().text)) {
    taken.push_back(line().text);
    ++pos_;
  }
  return taken;
}

Block BlockParser::parse_paragraph() {
  // The first line is taken whatever it is: a metadata line after the header,
  // or a ">" line that is not a quote line, starts a paragraph of its own.
  std::uint64_t start = line().offset;
  std::vector<std::string_view> taken = take_paragraph_lines();
  // At least one line was taken, so pos_ - 1 indexes this paragraph's last line.
  std::uint64_t end = lines_[pos_ - 1].end();
  return Block{Paragraph{join_inlines(taken, ' ')}, Span{start, end}};
}

}  // namespace detail

vyr_core::Result<Document, std::vector<ParseError>> parse(std::string_view source) {
  // Legacy v1 sources closed blocks with "@end"; any such line, anywhere
  // (inside fences too), rejects the whole source.
  for (std::size_t at = source.find("@end"); at != std::string_view::npos; at = source.find("@end", at + 1)) {
    // The line that holds this match is found, and it counts only when the trimmed line is exactly
    // "@end"; "x @end" is not rejected.
    std::size_t line_start = source.rfind('\n', at);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t line_end = source.find('\n', at);
    if (line_end == std::string_view::npos) line_end = source.size();
    if (u::trim(source.substr(line_start, line_end - line_start)) == "@end") {
      // The error carries the byte offset of the match and an empty span.
      return vyr_core::unexpected(std::vector<ParseError>{
          ParseError{"legacy v1 syntax (@end) is no longer supported; run 'vyr migrate-syntax <path>' to convert to v2",
                     vyr_core::Span{0, 0}, at}});
    }
    at = line_end;  // the next candidate lies on a later line
    if (at >= source.size()) break;
  }
  // The top-level parse starts at depth 0 and reads the header.
  return BlockParser(split_lines(source), 0, true).parse();
}

}  // namespace vyr_parser
