// The Markdown importer: md4c's enter/leave/text callbacks folded into the
// document model with a stack of builders, one per open block or span. A
// leave pops the builder and hands its result to the builder below it.
// md4c nests table header cells in a header row and body rows in a body
// block; both are mapped onto one table accumulator. Containers past
// kMaxNestingDepth and spans past kMaxInlineDepth become pass-throughs that
// hand their content up in place.
//
// Wide tables: md4c 0.4.8 pads every row to the delimiter row's width, so a
// delimiter row of K columns over M short rows costs K*M callbacks. Lines
// that md4c would read as a delimiter row of more than kMaxTableColumns
// columns are shortened to that many before parsing; should such a line
// turn out to be content (its text is reported), it is restored and the
// text parsed once more, with the same structure.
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

// ---------------------------------------------------------------- wide tables

bool md_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Where a delimiter row that md4c would accept, starting at `b` and ending
// at `e` (the line end), has more than kMaxTableColumns cells: the offset
// just after cell number kMaxTableColumns; else npos.
std::size_t wide_delimiter_cut(std::string_view s, std::size_t b, std::size_t e) {
  std::size_t off = b;
  bool found_pipe = false;
  std::size_t cols = 0, cut = std::string_view::npos;
  if (off < e && s[off] == '|') {
    found_pipe = true;
    ++off;
    while (off < e && md_space(s[off])) ++off;
  }
  while (true) {
    std::size_t cell = off;
    if (off < e && s[off] == ':') ++off;
    while (off < e && s[off] == '-') ++off;
    if (off < e && s[off] == ':') ++off;
    if (off - cell < 3) return std::string_view::npos;
    if (++cols == kMaxTableColumns) cut = off;
    bool delimited = false;
    while (off < e && md_space(s[off])) ++off;
    if (off < e && s[off] == '|') {
      delimited = found_pipe = true;
      ++off;
      while (off < e && md_space(s[off])) ++off;
    }
    if (off >= e) return found_pipe && cols > kMaxTableColumns ? cut : std::string_view::npos;
    if (!delimited) return std::string_view::npos;
  }
}

struct WideLine {
  std::size_t begin;  // in the source
  std::size_t cut;    // cell kMaxTableColumns ends here
  std::size_t end;    // line end (before the line break)
  bool restore = false;
  std::size_t copy_begin = 0, copy_end = 0;  // the shortened line in the copy
};

// Where the line starting at `i` ends: its line feed or carriage return,
// or the end of the text.
std::size_t line_end(std::string_view s, std::size_t i) {
  const char* b = s.data() + i;
  std::size_t n = s.size() - i;
  if (const void* lf = std::memchr(b, '\n', n)) n = static_cast<std::size_t>(static_cast<const char*>(lf) - b);
  if (const void* cr = std::memchr(b, '\r', n)) n = static_cast<std::size_t>(static_cast<const char*>(cr) - b);
  return i + n;
}

std::vector<WideLine> find_wide_delimiters(std::string_view s) {
  std::vector<WideLine> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t e = line_end(s, i);
    // Container marks and indentation come first; md4c reads the row from
    // the first character after them.
    std::size_t b = i;
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '>')) ++b;
    if (e - b > 3 * kMaxTableColumns) {
      std::size_t cut = wide_delimiter_cut(s, b, e);
      if (cut != std::string_view::npos) out.push_back(WideLine{i, cut, e});
    }
    i = e;
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') ++i;
  }
  return out;
}

std::string shorten(std::string_view s, std::vector<WideLine>& lines) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (WideLine& l : lines) {
    std::size_t stop = l.restore ? l.end : l.cut;
    out.append(s.data() + at, l.begin - at);
    l.copy_begin = out.size();
    out.append(s.data() + l.begin, stop - l.begin);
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
      // The line's end and its "]" are found with memchr and a counting
      // loop the compiler vectorises: this pass reads every document.
      const std::size_t e = line_end(s, i);
      const auto closers = static_cast<std::size_t>(std::count(s.begin() + i, s.begin() + e, ']'));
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
  std::vector<Block> blocks;
  std::vector<ListItem> items;
  std::string text;  // code, or the link or image destination
  std::string raw;   // a link destination as written, for autolinks
  std::optional<std::string> lang;
  unsigned level = 0;
  bool ordered = false;
  std::vector<InlineRun> current_row;  // cells of the row being read; the header row in a table head
  std::vector<InlineRun> headers;
  std::vector<std::vector<InlineRun>> rows;
};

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

  // Parses `text`; reports text that falls inside the shortened lines, and
  // (when asked) where the code and raw HTML blocks lie.
  void parse(std::string_view text, std::vector<WideLine>* watch, std::vector<LiteralRange>* literals = nullptr) {
    text_ = text;
    watch_ = watch;
    literals_ = literals;
    literal_depth_ = 0;
    stack_.clear();
    stack_.emplace_back();  // the root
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
  std::vector<Builder> stack_;
  std::size_t block_depth_ = 0;   // container blocks open around the current point
  std::size_t inline_depth_ = 0;  // inline wrappers open in the current block
  bool out_of_memory_ = false;
  std::string_view text_;
  std::vector<WideLine>* watch_ = nullptr;
  std::vector<LiteralRange>* literals_ = nullptr;
  int literal_depth_ = 0;  // inside a code or raw HTML block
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

  Builder& top() { return stack_.back(); }
  void push(Kind k) {
    stack_.emplace_back();
    stack_.back().kind = k;
  }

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
        return;
      default:
        push(Kind::Passthrough);  // raw HTML blocks: their text is dropped
        return;
    }
  }

  void leave_block(MD_BLOCKTYPE type) {
    if (type == MD_BLOCK_DOC || type == MD_BLOCK_HR) return;
    if (stack_.size() < 2) return;  // unbalanced events: md4c never sends them
    Builder b = std::move(stack_.back());
    stack_.pop_back();
    Builder& p = top();
    switch (b.kind) {
      case Kind::Paragraph:
        p.blocks.push_back(make_block(Paragraph{std::move(b.inlines)}));
        break;
      case Kind::Heading:
        heading(std::move(b));
        break;
      case Kind::BlockQuote:
        --block_depth_;
        p.blocks.push_back(make_block(BlockQuote{std::move(b.blocks)}));
        break;
      case Kind::CodeBlock:
        p.blocks.push_back(make_block(CodeBlock{std::move(b.lang), Attrs{}, std::move(b.text)}));
        break;
      case Kind::List:
        p.blocks.push_back(make_block(List{b.ordered, std::move(b.items)}));
        break;
      case Kind::Item:
        --block_depth_;
        p.items.push_back(ListItem{std::move(b.inlines), std::move(b.blocks)});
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
        if (p.current_row.size() < kMaxTableColumns) p.current_row.push_back(std::move(b.inlines));
        break;
      case Kind::Capped:
        // Too deep to nest: the content stays in the block reached, with
        // the text of a tight item or quote as a paragraph of its own.
        if (!b.inlines.empty()) p.blocks.push_back(make_block(Paragraph{std::move(b.inlines)}));
        for (Block& x : b.blocks) p.blocks.push_back(std::move(x));
        break;
      default:
        pass_up(std::move(b), p);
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

  static void pass_up(Builder&& b, Builder& p) {
    for (Inline& in : b.inlines) p.inlines.push_back(std::move(in));
    for (Block& x : b.blocks) p.blocks.push_back(std::move(x));
  }

  void heading(Builder&& b) {
    std::string text = inlines_to_plain_text(b.inlines);
    bool at_root = stack_.size() == 1;
    if (b.level == 1 && at_root && stack_.front().blocks.empty() && !doc_.metadata.find("title") && !text.empty()) {
      doc_.metadata.set("title", std::move(text));
      return;
    }
    Section s;
    s.title = std::move(b.inlines);
    s.children = std::move(b.blocks);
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
    if (stack_.size() < 2) return;
    Builder b = std::move(stack_.back());
    stack_.pop_back();
    Builder& p = top();
    switch (b.kind) {
      case Kind::Emphasis:
        --inline_depth_;
        p.inlines.push_back(Emphasis{std::move(b.inlines)});
        break;
      case Kind::Strong:
        --inline_depth_;
        p.inlines.push_back(Strong{std::move(b.inlines)});
        break;
      case Kind::Link:
        --inline_depth_;
        if (is_autolink(b)) b.text = std::move(b.raw);
        p.inlines.push_back(Link{std::move(b.inlines), std::move(b.text)});
        break;
      case Kind::Image:
        --inline_depth_;
        p.inlines.push_back(Image{inlines_to_plain_text(b.inlines), std::move(b.text)});
        break;
      case Kind::CodeSpan:
        p.inlines.push_back(InlineCode{std::move(b.text)});
        break;
      default:
        pass_up(std::move(b), p);
        break;
    }
  }

  // ---- text

  void watch(std::string_view piece) {
    if (!watch_ || watch_->empty()) return;
    if (piece.data() < text_.data() || piece.data() >= text_.data() + text_.size()) return;
    auto at = static_cast<std::size_t>(piece.data() - text_.data());
    auto it = std::upper_bound(watch_->begin(), watch_->end(), at,
                               [](std::size_t x, const WideLine& l) { return x < l.copy_begin; });
    if (it == watch_->begin()) return;
    --it;
    if (at < it->copy_end) it->restore = true;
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
          b.inlines.push_back(Text{std::move(r)});
        return;
      }
      case MD_TEXT_ENTITY: {
        std::string r;
        entities::append_decoded(piece, r);
        if (code)
          b.text += r;
        else
          b.inlines.push_back(Text{std::move(r)});
        return;
      }
      default:
        if (code)
          b.text += piece;
        else
          b.inlines.push_back(Text{std::string(piece)});
        return;
    }
  }
};

// Parses `text`, first breaking runs whose bracket lookups would cost md4c
// too much (find_run_breaks). A break inside a code or raw HTML block would
// change its content: such breaks are dropped and the text parsed again;
// the blocks stay where they were, as a blank line ends neither.
void parse_in_runs(Importer& imp, std::string_view text, std::vector<WideLine>* watch) {
  std::vector<std::size_t> breaks = find_run_breaks(text);
  if (breaks.empty()) {
    imp.parse(text, watch);
    return;
  }
  if (watch) {
    for (WideLine& l : *watch) {
      auto before = static_cast<std::size_t>(std::upper_bound(breaks.begin(), breaks.end(), l.copy_begin) - breaks.begin());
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
  std::vector<WideLine> wide = find_wide_delimiters(source);
  if (wide.empty()) {
    parse_in_runs(imp, source, nullptr);
  } else {
    std::string copy = shorten(source, wide);
    parse_in_runs(imp, copy, &wide);
    bool again = std::any_of(wide.begin(), wide.end(), [](const WideLine& l) { return l.restore; });
    if (again) {
      copy = shorten(source, wide);
      parse_in_runs(imp, copy, nullptr);
    }
  }
  doc.metadata.set("_vyr_source_format", "markdown");
  doc.metadata.set("_vyr_import_mode", "generic");
  return doc;
}

}  // namespace vyr_markdown::importer
