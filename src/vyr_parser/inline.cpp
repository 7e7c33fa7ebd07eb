// The inline parser: running text to an inline run.
//
// A cursor walks the text; at each marker ("**", "*", "`", "![", "[",
// "@ref[", "~", "\") it tries that construct, and on failure moves past the
// marker only, leaving its characters as literal text. Inner texts are parsed
// again as ranges of the same buffer, so every level shares one set of search
// caches: "the next ']' after here" is answered from the last scan whenever
// that scan already covers here, so a million unclosed openers cost one pass
// instead of a million. Inline nesting past the cap is kept as literal text.
#include <cstring>
#include <iterator>

#include "vyr_core/byte_scan.hpp"
#include "vyr_core/limits.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_parser/parse.hpp"

namespace vyr_parser {

using namespace vyr_core;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The first position at or after a query where a pattern occurs, remembered:
// a later query inside [from, found] has the same answer.
struct SearchCache {
  std::size_t from = kNone;
  std::size_t found = kNone;

  template <class Scan>
  std::size_t query(std::size_t at, Scan&& scan) {
    if (from != kNone && from <= at && (found == kNone || at <= found)) return found;
    from = at;
    found = scan(at);
    return found;
  }
};

class InlineParser {
 public:
  InlineParser(std::string_view text, std::vector<Inline>& scratch) : s_(text), scratch_(scratch) {}

  InlineRun parse() { return parse_range(0, s_.size(), 0); }

 private:
  std::size_t find_char(SearchCache& cache, char c, std::size_t at) {
    return cache.query(at, [&](std::size_t p) -> std::size_t {
      if (p >= s_.size()) return kNone;
      const void* hit = std::memchr(s_.data() + p, c, s_.size() - p);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data()) : kNone;
    });
  }

  std::size_t find_double_star(std::size_t at) {
    return double_star_.query(at, [&](std::size_t p) -> std::size_t {
      for (;;) {
        p = find_char(star_for_double_, '*', p);
        if (p == kNone || p + 1 >= s_.size()) return kNone;
        if (s_[p + 1] == '*') return p;
        p += 2;
      }
    });
  }

  // One past the run of '*' that contains `at`.
  std::size_t star_run_end(std::size_t at) {
    if (run_start_ <= at && at < run_end_) return run_end_;
    std::size_t e = at;
    while (e < s_.size() && s_[e] == '*') ++e;
    run_start_ = at;
    run_end_ = e;
    return e;
  }

  // Inner text of a run nested one level deeper: parsed again, or kept
  // literal past the cap.
  InlineRun inner(std::size_t b, std::size_t e, std::size_t depth) {
    if (depth + 1 < kMaxInlineDepth) return parse_range(b, e, depth + 1);
    InlineRun run;
    if (b < e) run.push_back(Text{vyr_core::String(s_.substr(b, e - b))});
    return run;
  }

  // Where one level of parsing stands: the next byte to look at, the first
  // byte not yet emitted as text, the end of the level's text and its depth.
  struct Cursor {
    std::size_t pos;
    std::size_t pending;
    std::size_t end;
    std::size_t depth;
  };

  // Emits the text from `pending` up to `pos`.
  void flush(Cursor& c) {
    if (c.pending < c.pos) scratch_.emplace_back(Text{vyr_core::String(s_.substr(c.pending, c.pos - c.pending))});
    c.pending = c.pos;
  }
  // Emits a parsed inline that ends before `after`.
  void succeed(Cursor& c, Inline in, std::size_t after) {
    scratch_.push_back(std::move(in));
    c.pos = after;
    c.pending = after;
  }

  // The items of every level are gathered on one scratch stack and moved
  // into a run of exactly their number at the end, so a run costs one
  // allocation instead of a chain of doublings. An inner level pushes above
  // its caller's items and takes its own off before the caller goes on.
  // Each marker byte has its handler; a handler that finds no closer moves
  // past the opener, which then stays text.
  InlineRun parse_range(std::size_t begin, std::size_t end, std::size_t depth) {
    const std::size_t base = scratch_.size();
    Cursor c{begin, begin, end, depth};
    while (c.pos < end) {
      switch (s_[c.pos]) {
        case '*':
          handle_star(c);
          break;
        case '`':
          handle_tick(c);
          break;
        case '~':
          handle_tilde(c);
          break;
        case '!':
          handle_bang(c);
          break;
        case '[':
          handle_bracket(c);
          break;
        case '@':
          handle_at(c);
          break;
        case '\\':
          handle_backslash(c);
          break;
        default:
          c.pos =
              static_cast<std::size_t>(bytes::find_inline_marker(s_.data() + c.pos + 1, s_.data() + end) - s_.data());
      }
    }
    flush(c);
    InlineRun run(std::make_move_iterator(scratch_.begin() + static_cast<std::ptrdiff_t>(base)),
                  std::make_move_iterator(scratch_.end()));
    scratch_.erase(scratch_.begin() + static_cast<std::ptrdiff_t>(base), scratch_.end());
    return run;
  }

  // "**" opens strong text, "*" emphasis.
  void handle_star(Cursor& c) {
    flush(c);
    if (c.pos + 1 < c.end && s_[c.pos + 1] == '*') {
      // Strong: the first "**" after the opener, slid right over any
      // further asterisks, but not past the end of this text.
      std::size_t b = c.pos + 2;
      std::size_t o = b < c.end ? find_double_star(b) : kNone;
      if (o == kNone || o + 2 > c.end) {
        c.pos += 2;
        return;
      }
      std::size_t run_end = star_run_end(o);
      o = (run_end < c.end ? run_end : c.end) - 2;
      succeed(c, Strong{inner(b, o, c.depth)}, o + 2);
      return;
    }
    std::size_t b = c.pos + 1;
    std::size_t o = b < c.end ? find_char(star_, '*', b) : kNone;
    if (o == kNone || o >= c.end) {
      c.pos += 1;
      return;
    }
    succeed(c, Emphasis{inner(b, o, c.depth)}, o + 1);
  }

  void handle_tick(Cursor& c) {
    flush(c);
    std::size_t b = c.pos + 1;
    std::size_t o = b < c.end ? find_char(tick_, '`', b) : kNone;
    if (o == kNone || o >= c.end) {
      c.pos += 1;
      return;
    }
    succeed(c, InlineCode{vyr_core::String(s_.substr(b, o - b))}, o + 1);
  }

  void handle_tilde(Cursor& c) {
    flush(c);
    std::size_t b = c.pos + 1;
    std::size_t o = b < c.end ? find_char(tilde_, '~', b) : kNone;
    if (o == kNone || o >= c.end) {
      c.pos += 1;
      return;
    }
    succeed(c, Footnote{inner(b, o, c.depth)}, o + 1);
  }

  // "![alt](src)"; a "!" before anything but "[" is text.
  void handle_bang(Cursor& c) {
    if (!(c.pos + 1 < c.end && s_[c.pos + 1] == '[')) {
      ++c.pos;
      return;
    }
    flush(c);
    std::size_t close, paren;
    if (!bracket_paren(c.pos + 2, c.end, close, paren)) {
      c.pos += 2;
      return;
    }
    succeed(c,
            Image{vyr_core::String(s_.substr(c.pos + 2, close - c.pos - 2)),
                  vyr_core::String(s_.substr(close + 2, paren - close - 2))},
            paren + 1);
  }

  void handle_bracket(Cursor& c) {
    flush(c);
    std::size_t close, paren;
    if (!bracket_paren(c.pos + 1, c.end, close, paren)) {
      c.pos += 1;
      return;
    }
    succeed(c, Link{inner(c.pos + 1, close, c.depth), vyr_core::String(s_.substr(close + 2, paren - close - 2))},
            paren + 1);
  }

  // "@ref[target]"; any other "@" is text.
  void handle_at(Cursor& c) {
    if (!(c.end - c.pos >= 5 && s_.compare(c.pos, 5, "@ref[") == 0)) {
      ++c.pos;
      return;
    }
    flush(c);
    std::size_t close = find_char(bracket_, ']', c.pos + 5);
    if (close == kNone || close >= c.end) {
      c.pos += 5;
      return;
    }
    succeed(c, Reference{vyr_core::String(s_.substr(c.pos + 5, close - c.pos - 5))}, close + 1);
  }

  // A backslash keeps the next character as text, marker or not.
  void handle_backslash(Cursor& c) {
    if (c.pos + 1 >= c.end) {
      ++c.pos;
      return;
    }
    flush(c);
    c.pending = c.pos + 1;
    c.pos += 1 + unicode::char_len(s_, c.pos + 1);
    if (c.pos > c.end) c.pos = c.end;
  }

  // "]" then "(" right after it, then ")": the shape of links and images,
  // searched from `from` within [.., end).
  bool bracket_paren(std::size_t from, std::size_t end, std::size_t& close, std::size_t& paren) {
    close = from < end ? find_char(bracket_, ']', from) : kNone;
    if (close == kNone || close + 1 >= end || s_[close + 1] != '(') return false;
    paren = find_char(paren_, ')', close + 2);
    return paren != kNone && paren < end;
  }

  std::string_view s_;
  std::vector<Inline>& scratch_;
  SearchCache star_, star_for_double_, double_star_, tick_, tilde_, bracket_, paren_;
  std::size_t run_start_ = kNone, run_end_ = 0;
};

}  // namespace

InlineRun parse_inlines(std::string_view text) {
  // One scratch stack per thread, kept between calls so that its room is
  // found once; room grown by a freak text is given back.
  thread_local std::vector<Inline> scratch VYR_TLS_INITIAL_EXEC;
  // The stack's own room is ordinary heap, but the nodes on it hold the
  // current call's arena memory: they are all gone when this returns, even
  // when it throws, so none outlives the call.
  struct Clear {
    std::vector<Inline>& s;
    ~Clear() {
      s.clear();
      if (s.capacity() > 4096) std::vector<Inline>().swap(s);
    }
  } clear{scratch};
  scratch.clear();
  return InlineParser(text, scratch).parse();
}

}  // namespace vyr_parser
