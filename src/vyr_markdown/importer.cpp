// The Markdown importer: md4c's enter/leave/text callbacks folded into the
// document model with a stack of builders, one per open block or span. A
// leave pops the builder and hands its result to the builder below it.
// md4c nests table header cells in a header row and body rows in a body
// block; both are mapped onto one table accumulator. Containers past
// kMaxNestingDepth and spans past kMaxInlineDepth become pass-throughs that
// hand their content up in place.
//
// Pipe tables: md4c's reading of them differs from the rules of pipe tables
// in a few ways (and between its releases), and md4c 0.4.8 pads every row
// to the delimiter row's width, so a delimiter row of K columns over M short
// rows costs K*M callbacks. Such lines are rewritten before parsing (see
// find_rewrites); should a rewrite show in the text md4c reports, that line
// is put back as written and the text parsed again.
//
// Long paragraphs of links: md4c 0.4.8 finds the line of every bracket pair
// by walking the block's lines from its first, quadratic in a paragraph of
// thousands of lines with links. Where the estimated walk is too long (see
// kMaxMarkdownLinkScan), blank lines are inserted to end such runs; a blank
// line that lands in a code or raw HTML block, where it would be content,
// is taken out again and the text parsed once more.
#include "vyr_markdown/importer.hpp"

#include <md4c.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "vyr_core/byte_scan.hpp"
#include "vyr_core/limits.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_markdown/entities.hpp"

namespace vyr_markdown::importer {

using namespace vyr_core;

std::string inlines_to_plain_text(const InlineRun& inlines) { return flattened(inlines, kPlainText); }

namespace {

Block make_block(BlockKind kind) { return Block{std::move(kind), Span{0, 0}}; }

// ---------------------------------------------------------------- pipe tables

// Lines are rewritten before md4c reads them, where md4c alone would read a
// pipe table otherwise than the rules of pipe tables (and differently from
// one md4c release to the next):
//  - a delimiter row whose cell count differs from its header row's is no
//    delimiter row: a backslash before its first cell makes md4c read it as
//    text, and the escape leaves the text as written;
//  - a delimiter cell needs one hyphen, md4c wants three: short cells are
//    padded;
//  - md4c drops the empty cell of "||": a space is put between the pipes of
//    every row of the table;
//  - a table interrupts a paragraph, which md4c does not do: an empty line
//    is put before a header row that follows text at the top level;
//  - a delimiter row wider than kMaxTableColumns is cut there (md4c pads
//    every row to its width).
// A rewrite must not change text: where md4c reports a byte that was
// added (the line was text, code or raw HTML after all), or a line that was
// cut, or a header line inside a code or HTML block, that line is put back
// as written and the text parsed again.

bool md_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

struct LineRewrite {
  std::size_t begin;  // in the source
  std::size_t end;    // line end (before the line break)
  std::string text;   // the line as md4c reads it
  // Offsets in `text` of the bytes added to the line; empty where the line
  // was cut, and then any text reported from it puts it back.
  std::vector<std::uint32_t> inserted;
  bool cut = false;            // shortened, not only added to
  bool watch_literal = false;  // put back when read inside a code or HTML block
  bool restore = false;
  std::size_t copy_begin = 0, copy_end = 0;  // the line in the copy
};

// Where the line starting at `i` ends: its line feed or carriage return,
// or the end of the text.
std::size_t line_end(std::string_view s, std::size_t i) {
  return static_cast<std::size_t>(bytes::find_any<'\n', '\r'>(s.data() + i, s.data() + s.size()) - s.data());
}

// Offsets of the unescaped pipes of [b, e).
void pipes_of(std::string_view s, std::size_t b, std::size_t e, std::vector<std::size_t>& out) {
  out.clear();
  for (std::size_t k = b; k < e; ++k) {
    if (s[k] == '\\')
      ++k;
    else if (s[k] == '|')
      out.push_back(k);
  }
}

// Cells of the row [b, e) read as a pipe table row: the unescaped pipes
// split it, less a leading and a trailing one.
std::size_t row_cells(std::string_view s, std::size_t b, std::size_t e, const std::vector<std::size_t>& pipes) {
  while (b < e && md_space(s[b])) ++b;
  while (e > b && md_space(s[e - 1])) --e;
  std::size_t n = pipes.size() + 1;
  if (!pipes.empty() && pipes.front() == b) --n;
  if (!pipes.empty() && pipes.back() + 1 == e && e - b > 1) --n;
  return n;
}

struct DelimiterCell {
  std::size_t begin, end;  // ":--:" without the spaces around it
};

// The cells of [b, e) when it is a delimiter row (cells of an optional
// colon, one or more hyphens and an optional colon, split by pipes, with one
// pipe at least); else nothing.
bool delimiter_cells(std::string_view s, std::size_t b, std::size_t e, std::vector<DelimiterCell>& cells) {
  cells.clear();
  std::size_t off = b;
  bool pipe = false;
  if (off < e && s[off] == '|') {
    pipe = true;
    ++off;
  }
  while (true) {
    while (off < e && md_space(s[off])) ++off;
    if (off >= e) break;  // a trailing pipe
    std::size_t cell = off;
    if (s[off] == ':') ++off;
    std::size_t dashes = off;
    while (off < e && s[off] == '-') ++off;
    if (off == dashes) return false;
    if (off < e && s[off] == ':') ++off;
    cells.push_back({cell, off});
    while (off < e && md_space(s[off])) ++off;
    if (off >= e) break;
    if (s[off] != '|') return false;
    pipe = true;
    ++off;
  }
  return pipe && !cells.empty();
}

// Whether a line could end a paragraph that a table below it interrupts,
// as far as can be told without md4c: text at the top level.
bool plain_text_line(std::string_view s, std::size_t b, std::size_t e) {
  if (b == e || md_space(s[b]) || s[b] == '>') return false;
  if ((s[b] == '-' || s[b] == '*' || s[b] == '+') && (b + 1 == e || md_space(s[b + 1]))) return false;
  std::size_t d = b;
  while (d < e && d - b < 10 && s[d] >= '0' && s[d] <= '9') ++d;
  if (d > b && d < e && (s[d] == '.' || s[d] == ')')) return false;
  return true;
}

// Past a list item's marker ("- ", "* ", "+ ", "1. ", "1) ") at `b`, if any.
std::size_t after_list_marker(std::string_view s, std::size_t b, std::size_t e) {
  std::size_t m = b;
  if (m < e && (s[m] == '-' || s[m] == '*' || s[m] == '+')) {
    ++m;
  } else {
    while (m < e && m - b < 10 && s[m] >= '0' && s[m] <= '9') ++m;
    if (m == b || m >= e || (s[m] != '.' && s[m] != ')')) return b;
    ++m;
  }
  if (m < e && !md_space(s[m])) return b;
  while (m < e && md_space(s[m])) ++m;
  return m;
}

// Adds a space between every two adjacent unescaped pipes of a table row.
void split_empty_cells(std::string_view s, std::size_t i, std::size_t e, const std::vector<std::size_t>& pipes,
                       LineRewrite& rw) {
  std::size_t at = i;
  for (std::size_t k = 0; k + 1 < pipes.size(); ++k) {
    if (pipes[k + 1] != pipes[k] + 1) continue;
    rw.text.append(s.data() + at, pipes[k] + 1 - at);
    rw.inserted.push_back(static_cast<std::uint32_t>(rw.text.size()));
    rw.text += ' ';
    at = pipes[k] + 1;
  }
  rw.text.append(s.data() + at, e - at);
}

std::vector<LineRewrite> find_rewrites(std::string_view s) {
  std::vector<LineRewrite> out;
  std::vector<std::size_t> pipes, header_pipes;
  std::vector<DelimiterCell> cells;
  struct LineAt {
    std::size_t begin = 0, body = 0, end = 0;  // line start, after its container marks, its end
    bool blank = true;
  };
  LineAt before, prev;  // the two lines above
  bool in_table = false;
  std::size_t i = 0;
  while (i < s.size()) {
    LineAt cur;
    cur.begin = i;
    cur.end = line_end(s, i);
    // Container marks and indentation come first; md4c reads the row from
    // the first character after them.
    cur.body = i;
    while (cur.body < cur.end && (s[cur.body] == ' ' || s[cur.body] == '\t' || s[cur.body] == '>')) ++cur.body;
    cur.blank = cur.body == cur.end;
    if (in_table) {
      if (cur.blank) {
        in_table = false;
      } else {
        pipes_of(s, cur.body, cur.end, pipes);
        LineRewrite rw{cur.begin, cur.end, {}, {}};
        split_empty_cells(s, cur.begin, cur.end, pipes, rw);
        if (!rw.inserted.empty()) out.push_back(std::move(rw));
      }
    } else if (!prev.blank && (out.empty() || out.back().begin != prev.begin) &&
               delimiter_cells(s, cur.body, cur.end, cells)) {
      const std::size_t head_body = after_list_marker(s, prev.body, prev.end);
      pipes_of(s, head_body, prev.end, header_pipes);
      const std::size_t header = header_pipes.empty() ? 0 : row_cells(s, head_body, prev.end, header_pipes);
      bool md4c_would = true;  // md4c reads a delimiter row of three characters a cell
      for (const DelimiterCell& c : cells) md4c_would = md4c_would && c.end - c.begin >= 3;
      if (header != cells.size()) {
        if (header != 0 && md4c_would) {
          LineRewrite rw{cur.begin, cur.end, {}, {}};
          rw.text.append(s.data() + cur.begin, cells.front().begin - cur.begin);
          rw.inserted.push_back(static_cast<std::uint32_t>(rw.text.size()));
          rw.text += '\\';
          rw.text.append(s.data() + cells.front().begin, cur.end - cells.front().begin);
          out.push_back(std::move(rw));
        }
      } else {
        // The header row: empty cells split, and an empty line ahead when
        // it follows text at the top level.
        LineRewrite head{prev.begin, prev.end, {}, {}};
        if (!before.blank && prev.body == prev.begin && plain_text_line(s, before.begin, before.end)) {
          head.text += s[prev.begin - 1];
          head.inserted.push_back(0);
          head.watch_literal = true;
        }
        split_empty_cells(s, prev.begin, prev.end, header_pipes, head);
        if (!head.inserted.empty()) out.push_back(std::move(head));
        // The delimiter row: short cells padded (any text reported from the
        // line then puts it back, so it is watched whole), and the row cut
        // after the widest table kept.
        LineRewrite rw{cur.begin, cur.end, {}, {}};
        const std::size_t kept = std::min(cells.size(), kMaxTableColumns);
        std::size_t at = cur.begin;
        for (std::size_t k = 0; k < kept; ++k) {
          const DelimiterCell& c = cells[k];
          if (c.end - c.begin >= 3) continue;
          std::size_t hyphens_end = s[c.end - 1] == ':' ? c.end - 1 : c.end;
          rw.text.append(s.data() + at, hyphens_end - at);
          rw.text.append(3 - (c.end - c.begin), '-');
          at = hyphens_end;
        }
        const std::size_t stop = cells.size() > kMaxTableColumns ? cells[kMaxTableColumns - 1].end : cur.end;
        if (at != cur.begin || stop != cur.end) {
          rw.text.append(s.data() + at, stop - at);
          rw.cut = stop != cur.end;
          out.push_back(std::move(rw));
        }
        in_table = true;
      }
    }
    before = prev;
    prev = cur;
    i = cur.end;
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') ++i;
  }
  return out;
}

// The text md4c reads: `s` with every rewritten line in its rewritten form,
// or as written where it was put back.
std::string rewrite(std::string_view s, std::vector<LineRewrite>& lines) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  std::size_t at = 0;
  for (LineRewrite& l : lines) {
    out.append(s.data() + at, l.begin - at);
    l.copy_begin = out.size();
    if (l.restore)
      out.append(s.data() + l.begin, l.end - l.begin);
    else
      out += l.text;
    l.copy_end = out.size();
    at = l.end;
  }
  out.append(s.data() + at, s.size() - at);
  return out;
}

// ---------------------------------------------------------------- long runs

bool line_break(char c) { return c == '\n' || c == '\r'; }

// Offsets of the lines before which a blank line ends a run of non-blank
// lines whose bracket lookups would cost md4c too much; empty for every
// text whose whole estimate stays within kMaxMarkdownLinkScan.
std::vector<std::size_t> find_run_breaks(std::string_view s) {
  std::vector<std::size_t> breaks;
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t total = 0, run_cost = 0, index = 0;
    std::size_t i = 0;
    while (i < s.size()) {
      // The line's end and its "]" are found sixteen bytes at a time:
      // this pass reads every document.
      const std::size_t e = line_end(s, i);
      const std::size_t closers = bytes::count_byte(s.data() + i, s.data() + e, ']');
      std::size_t first = i;
      while (first < e && md_space(s[first])) ++first;
      const bool blank = first == e;
      if (blank) {
        index = run_cost = 0;
      } else {
        std::size_t cost = index * closers;
        if (pass == 1 && index > 0 && run_cost + cost > kMaxMarkdownRunScan) {
          breaks.push_back(i);
          index = run_cost = cost = 0;
        }
        run_cost += cost;
        total += cost;
        ++index;
      }
      i = e;
      if (i < s.size() && s[i] == '\r') ++i;
      if (i < s.size() && s[i] == '\n') ++i;
    }
    if (pass == 0 && total <= kMaxMarkdownLinkScan) break;
  }
  return breaks;
}

// `s` with an empty line inserted before each offset of `breaks` (each a
// line start after the first): one more of the line break that precedes it,
// so that a carriage return and an added line feed do not pair up.
std::string with_breaks(std::string_view s, const std::vector<std::size_t>& breaks) {
  std::string out;
  out.reserve(s.size() + breaks.size());
  std::size_t at = 0;
  for (std::size_t b : breaks) {
    out.append(s.data() + at, b - at);
    out += s[b - 1];
    at = b;
  }
  out.append(s.data() + at, s.size() - at);
  return out;
}

// Where the text of one code or raw HTML block lies in the parsed text:
// from the start of the line of its first piece to the end of its last.
struct LiteralRange {
  std::size_t begin, end;
};

// ---------------------------------------------------------------- builders

enum class Kind {
  Passthrough,
  Capped,  // a container past the nesting cap: content goes up in place
  Heading,
  Paragraph,
  CodeBlock,
  CodeSpan,
  BlockQuote,
  List,
  Item,
  Emphasis,
  Strong,
  Link,
  Image,
  Table,
  TableHead,
  TableBody,
  TableRow,
  TableCell,
};

struct Builder {
  Kind kind = Kind::Passthrough;
  InlineRun inlines;
  vyr_core::Vector<vyr_core::Block> blocks;
  vyr_core::Vector<vyr_core::ListItem> items;
  String text;      // code, or the link or image destination
  std::string raw;  // a link destination as written, for autolinks
  std::optional<String> lang;
  unsigned level = 0;
  bool ordered = false;
  vyr_core::Vector<vyr_core::InlineRun> current_row;  // cells of the row being read; the header row in a table head
  vyr_core::Vector<vyr_core::InlineRun> headers;
  vyr_core::Vector<vyr_core::Vector<vyr_core::InlineRun>> rows;

  // Empties the builder for a new block or span of kind `k`, keeping the
  // room its vectors and strings have grown.
  void reset(Kind k) {
    kind = k;
    inlines.clear();
    blocks.clear();
    items.clear();
    text.clear();
    raw.clear();
    lang.reset();
    level = 0;
    ordered = false;
    current_row.clear();
    headers.clear();
    rows.clear();
  }
};

// What a builder hands on: its elements in a vector of their own size, the
// builder's vector keeping its room for the next block or span at its depth.
// One allocation of the right size per run, instead of a run grown by
// doubling (and moved at each step) from nothing every time. A long run is
// handed on whole: its growth is paid for by its length, and keeping its
// room would hold memory to no purpose.
constexpr std::size_t kKeptElements = 256;
constexpr std::size_t kKeptBytes = 4096;

template <class T>
vyr_core::Vector<T> take(vyr_core::Vector<T>& v) {
  if (v.capacity() > kKeptElements) [[unlikely]]
    return std::exchange(v, {});
  vyr_core::Vector<T> out(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.clear();
  return out;
}

String take(String& s) {
  if (s.capacity() > kKeptBytes) [[unlikely]]
    return std::exchange(s, {});
  String out(s);
  s.clear();
  return out;
}

void unescape_pipes(String& code) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < code.size(); ++r) {
    if (code[r] == '\\' && r + 1 < code.size() && code[r + 1] == '|') continue;
    code[w++] = code[r];
  }
  code.resize(w);
}

std::string decode_attribute(const MD_ATTRIBUTE& a) {
  std::string out;
  if (!a.text || a.size == 0) return out;
  for (std::size_t i = 0; a.substr_offsets[i] < a.size; ++i) {
    std::string_view piece(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
    switch (a.substr_types[i]) {
      case MD_TEXT_ENTITY:
        entities::append_decoded(piece, out);
        break;
      case MD_TEXT_NULLCHAR:
        unicode::append_utf8(out, unicode::kReplacement);
        break;
      default:
        out += piece;
        break;
    }
  }
  return out;
}

class Importer {
 public:
  explicit Importer(Document& doc) : doc_(doc) {}

  // Parses `text`; marks the rewritten lines whose rewrite showed in the
  // text reported, and (when asked) records where the code and raw HTML
  // blocks lie.
  void parse(std::string_view text, std::vector<LineRewrite>* watch, std::vector<LiteralRange>* literals = nullptr) {
    text_ = text;
    watch_ = watch;
    literals_ = literals;
    literal_depth_ = 0;
    table_cells_ = 0;
    stack_.clear();
    depth_ = 0;
    push(Kind::Passthrough);  // the root
    block_depth_ = 0;
    inline_depth_ = 0;
    doc_.metadata = OrderedMap{};
    MD_PARSER p{};
    p.abi_version = 0;
    p.flags = MD_FLAG_TABLES;
    p.enter_block = &Importer::on_enter_block;
    p.leave_block = &Importer::on_leave_block;
    p.enter_span = &Importer::on_enter_span;
    p.leave_span = &Importer::on_leave_span;
    p.text = &Importer::on_text;
    auto size = static_cast<MD_SIZE>(std::min(text.size(), vyr_core::kMaxImportBytes));
    int rc = md_parse(text.data(), size, &p, this);
    if (out_of_memory_ || rc < 0) throw std::bad_alloc();
    doc_.blocks = std::move(stack_.front().blocks);
  }

 private:
  Document& doc_;
  // The open builders are [0, depth_); those past them are kept, with the
  // room they have grown, for the blocks and spans opened next.
  std::vector<Builder> stack_;
  std::size_t depth_ = 0;
  std::size_t block_depth_ = 0;   // container blocks open around the current point
  std::size_t inline_depth_ = 0;  // inline wrappers open in the current block
  bool out_of_memory_ = false;
  std::string_view text_;
  std::vector<LineRewrite>* watch_ = nullptr;
  std::vector<LiteralRange>* literals_ = nullptr;
  int literal_depth_ = 0;  // inside a code or raw HTML block
  int table_cells_ = 0;    // inside a table cell
  LiteralRange literal_{0, 0};
  bool literal_seen_ = false;

  static bool is_literal(MD_BLOCKTYPE type) { return type == MD_BLOCK_CODE || type == MD_BLOCK_HTML; }

  void note_literal(std::string_view piece) {
    if (!literals_ || literal_depth_ == 0 || piece.empty()) return;
    if (piece.data() < text_.data() || piece.data() >= text_.data() + text_.size()) return;
    auto at = static_cast<std::size_t>(piece.data() - text_.data());
    if (!literal_seen_) {
      std::size_t line = at;
      while (line > 0 && !line_break(text_[line - 1])) --line;
      literal_ = LiteralRange{line, at + piece.size()};
      literal_seen_ = true;
    } else {
      literal_.end = std::max(literal_.end, at + piece.size());
    }
  }

  template <class F>
  static int guarded(void* userdata, F&& f) {
    auto* self = static_cast<Importer*>(userdata);
    try {
      f(*self);
      return 0;
    } catch (const std::bad_alloc&) {
      self->out_of_memory_ = true;
      return 1;
    }
  }

  static int on_enter_block(MD_BLOCKTYPE type, void* detail, void* ud) {
    return guarded(ud, [&](Importer& s) {
      if (is_literal(type) && s.literal_depth_++ == 0) s.literal_seen_ = false;
      s.enter_block(type, detail);
    });
  }
  static int on_leave_block(MD_BLOCKTYPE type, void*, void* ud) {
    return guarded(ud, [&](Importer& s) {
      if (is_literal(type) && --s.literal_depth_ == 0 && s.literal_seen_ && s.literals_)
        s.literals_->push_back(s.literal_);
      s.leave_block(type);
    });
  }
  static int on_enter_span(MD_SPANTYPE type, void* detail, void* ud) {
    return guarded(ud, [&](Importer& s) { s.enter_span(type, detail); });
  }
  static int on_leave_span(MD_SPANTYPE type, void*, void* ud) {
    return guarded(ud, [&](Importer& s) { s.leave_span(type); });
  }
  static int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* ud) {
    return guarded(ud, [&](Importer& s) { s.text(type, std::string_view(text, size)); });
  }

  Builder& top() { return stack_[depth_ - 1]; }
  void push(Kind k) {
    if (depth_ == stack_.size()) stack_.emplace_back();
    stack_[depth_++].reset(k);
  }
  // Closes the top builder; its content stays until the next push.
  Builder& pop() { return stack_[--depth_]; }

  // ---- blocks

  void enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_DOC:
        return;  // the root builder stands for the document
      case MD_BLOCK_HR:
        top().blocks.push_back(make_block(ThematicBreak{}));
        return;
      case MD_BLOCK_QUOTE:
        if (block_depth_ + 1 < kMaxNestingDepth) {
          push(Kind::BlockQuote);
          ++block_depth_;
        } else {
          push(Kind::Capped);
        }
        return;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        if (block_depth_ + 1 < kMaxNestingDepth) {
          push(Kind::List);
          top().ordered = type == MD_BLOCK_OL;
        } else {
          push(Kind::Capped);
        }
        return;
      case MD_BLOCK_LI:
        if (top().kind == Kind::List) {
          push(Kind::Item);
          ++block_depth_;
        } else {
          push(Kind::Capped);
        }
        return;
      case MD_BLOCK_H:
        push(Kind::Heading);
        top().level = static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level;
        return;
      case MD_BLOCK_CODE: {
        const auto* d = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
        push(Kind::CodeBlock);
        if (d->fence_char != 0) {
          std::string info = decode_attribute(d->info);
          if (!info.empty()) top().lang = std::move(info);
        }
        return;
      }
      case MD_BLOCK_P:
        push(Kind::Paragraph);
        return;
      case MD_BLOCK_TABLE:
        push(Kind::Table);
        return;
      case MD_BLOCK_THEAD:
        push(Kind::TableHead);
        return;
      case MD_BLOCK_TBODY:
        push(Kind::TableBody);
        return;
      case MD_BLOCK_TR:
        push(Kind::TableRow);
        return;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        push(Kind::TableCell);
        ++table_cells_;
        return;
      default:
        push(Kind::Passthrough);  // raw HTML blocks: their text is dropped
        return;
    }
  }

  void leave_block(MD_BLOCKTYPE type) {
    if (type == MD_BLOCK_DOC || type == MD_BLOCK_HR) return;
    if (depth_ < 2) return;  // unbalanced events: md4c never sends them
    Builder& b = pop();
    Builder& p = top();
    switch (b.kind) {
      case Kind::Paragraph:
        p.blocks.push_back(make_block(Paragraph{take(b.inlines)}));
        break;
      case Kind::Heading:
        heading(b);
        break;
      case Kind::BlockQuote:
        --block_depth_;
        p.blocks.push_back(make_block(BlockQuote{take(b.blocks)}));
        break;
      case Kind::CodeBlock:
        p.blocks.push_back(make_block(CodeBlock{std::move(b.lang), Attrs{}, take(b.text)}));
        break;
      case Kind::List:
        p.blocks.push_back(make_block(List{b.ordered, take(b.items)}));
        break;
      case Kind::Item:
        --block_depth_;
        p.items.push_back(ListItem{take(b.inlines), take(b.blocks)});
        break;
      case Kind::Table: {
        Table t;
        t.headers = std::move(b.headers);
        t.rows = std::move(b.rows);
        p.blocks.push_back(make_block(std::move(t)));
        break;
      }
      case Kind::TableHead:
        p.headers = std::move(b.headers);
        break;
      case Kind::TableBody:
        for (auto& row : b.rows) p.rows.push_back(std::move(row));
        break;
      case Kind::TableRow:
        if (p.kind == Kind::TableHead)
          p.headers = std::move(b.current_row);
        else
          p.rows.push_back(std::move(b.current_row));
        break;
      case Kind::TableCell:
        --table_cells_;
        if (p.current_row.size() < kMaxTableColumns) p.current_row.push_back(take(b.inlines));
        break;
      case Kind::Capped:
        // Too deep to nest: the content stays in the block reached, with
        // the text of a tight item or quote as a paragraph of its own.
        if (!b.inlines.empty()) p.blocks.push_back(make_block(Paragraph{take(b.inlines)}));
        for (Block& x : b.blocks) p.blocks.push_back(std::move(x));
        break;
      default:
        pass_up(b, p);
        break;
    }
  }

  // An autolink ("<https://a.b/?x&amp;y>") keeps its destination as written:
  // character references are not decoded there. md4c reports them decoded
  // like those of other links, but gives an autolink's text as one piece
  // equal to the destination (or to it without "mailto:").
  static bool is_autolink(const Builder& b) {
    if (b.inlines.size() != 1 || b.raw == b.text) return false;
    const auto* t = std::get_if<Text>(&b.inlines.front().base());
    if (!t) return false;
    std::string_view raw = b.raw;
    if (raw == t->text) return true;
    return raw.substr(0, 7) == "mailto:" && raw.substr(7) == t->text;
  }

  static void pass_up(Builder& b, Builder& p) {
    for (Inline& in : b.inlines) p.inlines.push_back(std::move(in));
    for (Block& x : b.blocks) p.blocks.push_back(std::move(x));
  }

  void heading(Builder& b) {
    std::string text = inlines_to_plain_text(b.inlines);
    bool at_root = depth_ == 1;
    if (b.level == 1 && at_root && stack_.front().blocks.empty() && !doc_.metadata.find("title") && !text.empty()) {
      doc_.metadata.set("title", std::move(text));
      return;
    }
    Section s;
    s.title = take(b.inlines);
    s.children = take(b.blocks);
    top().blocks.push_back(make_block(std::move(s)));
  }

  // ---- spans

  void enter_span(MD_SPANTYPE type, void* detail) {
    bool wraps = type == MD_SPAN_EM || type == MD_SPAN_STRONG || type == MD_SPAN_A || type == MD_SPAN_IMG;
    if (wraps && inline_depth_ + 1 >= kMaxInlineDepth) {
      push(Kind::Passthrough);
      return;
    }
    switch (type) {
      case MD_SPAN_EM:
        push(Kind::Emphasis);
        break;
      case MD_SPAN_STRONG:
        push(Kind::Strong);
        break;
      case MD_SPAN_A: {
        const MD_ATTRIBUTE& href = static_cast<const MD_SPAN_A_DETAIL*>(detail)->href;
        std::string url = decode_attribute(href);
        push(Kind::Link);
        top().text = std::move(url);
        if (href.text) top().raw.assign(href.text, href.size);
        break;
      }
      case MD_SPAN_IMG: {
        std::string src = decode_attribute(static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src);
        push(Kind::Image);
        top().text = std::move(src);
        break;
      }
      case MD_SPAN_CODE:
        push(Kind::CodeSpan);
        return;
      default:
        push(Kind::Passthrough);
        return;
    }
    ++inline_depth_;
  }

  void leave_span(MD_SPANTYPE) {
    if (depth_ < 2) return;
    Builder& b = pop();
    Builder& p = top();
    switch (b.kind) {
      case Kind::Emphasis:
        --inline_depth_;
        p.inlines.push_back(Emphasis{take(b.inlines)});
        break;
      case Kind::Strong:
        --inline_depth_;
        p.inlines.push_back(Strong{take(b.inlines)});
        break;
      case Kind::Link:
        --inline_depth_;
        if (is_autolink(b)) b.text = std::move(b.raw);
        p.inlines.push_back(Link{take(b.inlines), take(b.text)});
        break;
      case Kind::Image:
        --inline_depth_;
        p.inlines.push_back(Image{String(inlines_to_plain_text(b.inlines)), take(b.text)});
        break;
      case Kind::CodeSpan:
        // In a table cell "\|" stands for "|", code included.
        if (table_cells_ > 0) unescape_pipes(b.text);
        p.inlines.push_back(InlineCode{take(b.text)});
        break;
      default:
        pass_up(b, p);
        break;
    }
  }

  // ---- text

  void watch(std::string_view piece) {
    if (!watch_ || watch_->empty() || piece.empty()) return;
    if (piece.data() < text_.data() || piece.data() >= text_.data() + text_.size()) return;
    auto at = static_cast<std::size_t>(piece.data() - text_.data());
    auto it = std::upper_bound(watch_->begin(), watch_->end(), at,
                               [](std::size_t x, const LineRewrite& l) { return x < l.copy_begin; });
    if (it == watch_->begin()) return;
    --it;
    if (at >= it->copy_end || it->restore) return;
    if (it->watch_literal && literal_depth_ > 0) {
      it->restore = true;
      return;
    }
    if (it->inserted.empty()) {
      it->restore = true;
      return;
    }
    // Whether the piece covers a byte that was added.
    const std::size_t from = at - it->copy_begin, to = from + piece.size();
    auto added = std::lower_bound(it->inserted.begin(), it->inserted.end(), from);
    if (added != it->inserted.end() && *added < to) it->restore = true;
  }

  void text(MD_TEXTTYPE type, std::string_view piece) {
    watch(piece);
    note_literal(piece);
    Builder& b = top();
    bool code = b.kind == Kind::CodeBlock || b.kind == Kind::CodeSpan;
    switch (type) {
      case MD_TEXT_HTML:
        return;  // raw HTML is dropped
      case MD_TEXT_BR:
        if (!code) b.inlines.push_back(HardBreak{});
        return;
      case MD_TEXT_SOFTBR:
        if (!code) b.inlines.push_back(SoftBreak{});
        return;
      case MD_TEXT_NULLCHAR: {
        std::string r;
        unicode::append_utf8(r, unicode::kReplacement);
        if (code)
          b.text += r;
        else
          b.inlines.push_back(Text{String(r)});
        return;
      }
      case MD_TEXT_ENTITY: {
        std::string r;
        entities::append_decoded(piece, r);
        if (code)
          b.text += r;
        else
          b.inlines.push_back(Text{String(r)});
        return;
      }
      default:
        if (code)
          b.text += piece;
        else
          b.inlines.push_back(Text{String(piece)});
        return;
    }
  }
};

// Parses `text`, first breaking runs whose bracket lookups would cost md4c
// too much (find_run_breaks). A break inside a code or raw HTML block would
// change its content: such breaks are dropped and the text parsed again;
// the blocks stay where they were, as a blank line ends neither.
void parse_in_runs(Importer& imp, std::string_view text, std::vector<LineRewrite>* watch) {
  std::vector<std::size_t> breaks = find_run_breaks(text);
  if (breaks.empty()) {
    imp.parse(text, watch);
    return;
  }
  if (watch) {
    for (LineRewrite& l : *watch) {
      auto before =
          static_cast<std::size_t>(std::upper_bound(breaks.begin(), breaks.end(), l.copy_begin) - breaks.begin());
      l.copy_begin += before;
      l.copy_end += before;
    }
  }
  std::vector<LiteralRange> literals;
  imp.parse(with_breaks(text, breaks), watch, &literals);
  if (literals.empty()) return;
  // Break number k stands at breaks[k] + k in the parsed text; the line it
  // precedes starts just after it. Both lists are in text order.
  std::vector<std::size_t> kept;
  std::size_t r = 0;
  for (std::size_t k = 0; k < breaks.size(); ++k) {
    std::size_t next_line = breaks[k] + k + 1;
    while (r < literals.size() && literals[r].end < next_line) ++r;
    if (r < literals.size() && literals[r].begin <= next_line) continue;
    kept.push_back(breaks[k]);
  }
  if (kept.size() == breaks.size()) return;
  imp.parse(with_breaks(text, kept), nullptr);
}

}  // namespace

Document import(std::string_view source) {
  // md4c 0.4.8 reads past the end of a text whose last line has no line
  // feed (a last line of digits is enough, and some shapes read much further).
  // A final line feed ends the last line exactly as the end of the text does,
  // so parse a copy that has one.
  std::string terminated;
  if (!source.empty() && source.back() != '\n') {
    terminated.reserve(source.size() + 1);
    terminated.append(source);
    terminated += '\n';
    source = terminated;
  }
  Document doc;
  Importer imp(doc);
  std::vector<LineRewrite> rewrites = find_rewrites(source);
  if (rewrites.empty()) {
    parse_in_runs(imp, source, nullptr);
  } else {
    // A line put back can change how the lines around it read (a header row
    // that is text after all), so the text is parsed until no rewrite shows;
    // the third time without any rewrite but the cuts of wide rows, which
    // stay as decided.
    for (int round = 0;; ++round) {
      std::string copy = rewrite(source, rewrites);
      const std::size_t restored_before = static_cast<std::size_t>(
          std::count_if(rewrites.begin(), rewrites.end(), [](const LineRewrite& l) { return l.restore; }));
      parse_in_runs(imp, copy, round < 2 ? &rewrites : nullptr);
      if (round == 2) break;
      const std::size_t restored = static_cast<std::size_t>(
          std::count_if(rewrites.begin(), rewrites.end(), [](const LineRewrite& l) { return l.restore; }));
      if (restored == restored_before) break;
      if (round == 1)
        for (LineRewrite& l : rewrites)
          if (!l.cut) l.restore = true;
    }
  }
  doc.metadata.set("_vyr_source_format", "markdown");
  doc.metadata.set("_vyr_import_mode", "generic");
  return doc;
}

}  // namespace vyr_markdown::importer
