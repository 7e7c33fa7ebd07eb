// Model to pretty JSON IR. Records write their fields in model order; variants
// write "type" first. Absent optionals of variants and Attrs are null; absent
// MediaMeta fields are left out.
//
// The shape of every record is known here, so the writer needs no stack of
// open containers: each function is told the depth of the value it writes,
// writes the separators itself, and emits fixed fragments (a line break, the
// indentation and a key) as one copy. Output goes through a raw cursor into
// a string that grows by doubling; room is made once per fragment.

#include <charconv>
#include <cmath>
#include <cstring>

#include "vyr_core/arena.hpp"
#include "vyr_core/byte_scan.hpp"
#include "vyr_core/json_ir.hpp"
#include "vyr_core/json_writer.hpp"
#include "vyr_core/overload.hpp"

namespace vyr_core {

namespace {

constexpr char kSpaces[] =
    "                                                                                                    "
    "                                                                                                    ";
constexpr std::size_t kSpaceRun = sizeof kSpaces - 1;

class IrWriter {
 public:
  IrWriter(std::string& out, std::size_t expected_size) : s_(out) {
    s_.reserve(expected_size);
    s_.resize(1024);
    p_ = s_.data();
    lim_ = p_ + s_.size();
  }

  // Trims the string to what was written.
  void finish() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }

  void document(const Document& d) {
    put("{");
    line(1, "\"metadata\": ");
    map(d.metadata, 1);
    put(",");
    line(1, "\"blocks\": ");
    blocks(d.blocks, 1);
    line(0, "}");
  }

  // A block object at depth `d` (its members at d + 1).
  void block(const Block& b, std::size_t d) {
    put("{");
    line(d + 1, "\"kind\": ");
    kind(b.kind, d + 1);
    put(",");
    line(d + 1, "\"span\": {");
    line(d + 2, "\"start\": ");
    uint(b.span.start);
    put(",");
    line(d + 2, "\"end\": ");
    uint(b.span.end);
    line(d + 1, "}");
    line(d, "}");
  }

 private:
  // ------------------------------------------------------------ output

  // Keeps only a small window of writable room past the cursor: the string
  // itself doubles its capacity when it must, and only the window is
  // zero-filled, so untouched capacity never becomes resident memory.
  [[gnu::noinline]] void grow(std::size_t n) {
    static constexpr std::size_t kWindow = 64 * 1024;
    std::size_t used = static_cast<std::size_t>(p_ - s_.data());
    s_.resize(used + (n > kWindow ? n : kWindow));
    p_ = s_.data() + used;
    lim_ = s_.data() + s_.size();
  }
  void room(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - p_) < n) grow(n);
  }
  void raw(const char* s, std::size_t n) {
    std::memcpy(p_, s, n);
    p_ += n;
  }

  template <std::size_t N>
  void put(const char (&s)[N]) {
    room(N - 1);
    raw(s, N - 1);
  }

  // A line feed, the indentation of depth `d`, then `s`. An indentation of
  // up to kShortIndent spaces (nearly every line) is one copy of that fixed
  // size, which compiles to two stores instead of a call, and the cursor
  // steps past the spaces the line needs.
  template <std::size_t N>
  void line(std::size_t d, const char (&s)[N]) {
    static constexpr std::size_t kShortIndent = 32;
    std::size_t width = 2 * d;
    room(1 + (width > kShortIndent ? width : kShortIndent) + N - 1);
    *p_++ = '\n';
    if (width <= kShortIndent) {
      std::memcpy(p_, kSpaces, kShortIndent);
      p_ += width;
      raw(s, N - 1);
      return;
    }
    while (width > kSpaceRun) {
      raw(kSpaces, kSpaceRun);
      width -= kSpaceRun;
    }
    raw(kSpaces, width);
    raw(s, N - 1);
  }

  void uint(std::uint64_t v) {
    room(24);
    p_ = std::to_chars(p_, lim_, v).ptr;
  }

  void string(std::string_view s) {
    room(s.size() + 2);
    *p_++ = '"';
    const char* b = s.data();
    const char* e = b + s.size();
    for (;;) {
      const char* q = bytes::find_json_special(b, e);
      raw(b, static_cast<std::size_t>(q - b));
      if (q == e) break;
      // Room for this escape, the rest of the text and the closing quote.
      room(kMaxJsonEscape + static_cast<std::size_t>(e - q));
      p_ += write_json_escape(static_cast<unsigned char>(*q), p_);
      b = q + 1;
    }
    *p_++ = '"';
  }

  void number(double v) {
    if (!std::isfinite(v)) {
      put("null");
      return;
    }
    std::string text;
    append_json_double(text, v);
    room(text.size());
    raw(text.data(), text.size());
  }

  // ------------------------------------------------------------ records

  void map(const OrderedMap& m, std::size_t d) {
    if (m.empty()) {
      put("{}");
      return;
    }
    put("{");
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) put(",");
      first = false;
      line(d + 1, "");
      string(k);
      put(": ");
      string(v);
    }
    line(d, "}");
  }

  // `,\n  "attrs": {...}` as a member at depth `d`.
  void attrs(const Attrs& a, std::size_t d) {
    put(",");
    line(d, "\"attrs\": {");
    line(d + 1, "\"id\": ");
    if (a.id)
      string(*a.id);
    else
      put("null");
    put(",");
    line(d + 1, "\"pairs\": ");
    map(a.pairs, d + 1);
    line(d, "}");
  }

  // An array at depth `d`: each item starts a line at d + 1 and is written
  // by `item(x, d + 1)`.
  template <class Items, class Item>
  void array(const Items& xs, std::size_t d, Item&& item) {
    if (xs.empty()) {
      put("[]");
      return;
    }
    put("[");
    bool first = true;
    for (const auto& x : xs) {
      if (!first) put(",");
      first = false;
      line(d + 1, "");
      item(x, d + 1);
    }
    line(d, "]");
  }

  void blocks(const vyr_core::Vector<vyr_core::Block>& bs, std::size_t d) {
    array(bs, d, [&](const Block& b, std::size_t e) { block(b, e); });
  }

  void run(const InlineRun& r, std::size_t d) {
    array(r, d, [&](const Inline& i, std::size_t e) { inline_(i, e); });
  }

  void optional_run(const std::optional<InlineRun>& r, std::size_t d) {
    if (r)
      run(*r, d);
    else
      put("null");
  }

  // The members of a Figure, Audio or Video kind at depth `d`, after "{".
  void media(std::string_view name, const Media& m, std::size_t d) {
    line(d, "\"type\": ");
    string(name);
    attrs(m.attrs, d);
    put(",");
    line(d, "\"caption\": ");
    optional_run(m.caption, d);
    put(",");
    line(d, "\"src\": ");
    string(m.src);
    put(",");
    line(d, "\"meta\": ");
    if (m.meta.empty()) {
      put("{}");
      return;
    }
    put("{");
    bool first = true;
    // A member written only when present: `key` is its `"name": ` line.
    auto member = [&](const auto& key, const auto& value, auto write) {
      if (!value) return;
      if (!first) put(",");
      first = false;
      line(d + 1, key);
      write(*value);
    };
    auto str = [&](std::string_view v) { string(v); };
    auto whole = [&](auto v) { uint(v); };
    member("\"alt\": ", m.meta.alt, str);
    member("\"width\": ", m.meta.width, whole);
    member("\"height\": ", m.meta.height, whole);
    member("\"duration\": ", m.meta.duration, [&](double v) { number(v); });
    member("\"mime\": ", m.meta.mime, str);
    member("\"poster\": ", m.meta.poster, str);
    line(d, "}");
  }

  // The kind object at depth `d`; its members at d + 1.
  void kind(const BlockKind& k, std::size_t d) {
    const std::size_t m = d + 1;
    std::visit(Overload{
                   [&](const Section& s) {
                     put("{");
                     line(m, "\"type\": \"Section\"");
                     attrs(s.attrs, m);
                     put(",");
                     line(m, "\"title\": ");
                     run(s.title, m);
                     put(",");
                     line(m, "\"children\": ");
                     blocks(s.children, m);
                   },
                   [&](const Paragraph& p) {
                     put("{");
                     line(m, "\"type\": \"Paragraph\",");
                     line(m, "\"content\": ");
                     run(p.content, m);
                   },
                   [&](const SemanticBlock& s) {
                     put("{");
                     line(m, "\"type\": \"SemanticBlock\",");
                     line(m, "\"block_type\": ");
                     string(variant_name(s.block_type));
                     attrs(s.attrs, m);
                     put(",");
                     line(m, "\"title\": ");
                     optional_run(s.title, m);
                     put(",");
                     line(m, "\"content\": ");
                     run(s.content, m);
                   },
                   [&](const Callout& c) {
                     put("{");
                     line(m, "\"type\": \"Callout\",");
                     line(m, "\"callout_type\": ");
                     string(variant_name(c.callout_type));
                     attrs(c.attrs, m);
                     put(",");
                     line(m, "\"content\": ");
                     run(c.content, m);
                   },
                   [&](const Table& t) {
                     put("{");
                     line(m, "\"type\": \"Table\"");
                     attrs(t.attrs, m);
                     put(",");
                     line(m, "\"caption\": ");
                     optional_run(t.caption, m);
                     put(",");
                     line(m, "\"headers\": ");
                     cells(t.headers, m);
                     put(",");
                     line(m, "\"rows\": ");
                     array(t.rows, m,
                           [&](const vyr_core::Vector<vyr_core::InlineRun>& row, std::size_t e) { cells(row, e); });
                   },
                   [&](const Figure& f) {
                     put("{");
                     media("Figure", f, m);
                   },
                   [&](const Audio& a) {
                     put("{");
                     media("Audio", a, m);
                   },
                   [&](const Video& v) {
                     put("{");
                     media("Video", v, m);
                   },
                   [&](const CodeBlock& c) {
                     put("{");
                     line(m, "\"type\": \"CodeBlock\",");
                     line(m, "\"lang\": ");
                     if (c.lang)
                       string(*c.lang);
                     else
                       put("null");
                     attrs(c.attrs, m);
                     put(",");
                     line(m, "\"code\": ");
                     string(c.code);
                   },
                   [&](const BlockQuote& q) {
                     put("{");
                     line(m, "\"type\": \"BlockQuote\",");
                     line(m, "\"content\": ");
                     blocks(q.content, m);
                   },
                   [&](const List& l) {
                     put("{");
                     line(m, "\"type\": \"List\",");
                     line(m, "\"ordered\": ");
                     if (l.ordered)
                       put("true,");
                     else
                       put("false,");
                     line(m, "\"items\": ");
                     array(l.items, m, [&](const ListItem& item, std::size_t e) {
                       put("{");
                       line(e + 1, "\"content\": ");
                       run(item.content, e + 1);
                       put(",");
                       line(e + 1, "\"children\": ");
                       blocks(item.children, e + 1);
                       line(e, "}");
                     });
                   },
                   [&](const SkillBlock& s) {
                     put("{");
                     line(m, "\"type\": \"SkillBlock\",");
                     line(m, "\"skill_type\": ");
                     string(variant_name(s.skill_type));
                     attrs(s.attrs, m);
                     put(",");
                     line(m, "\"title\": ");
                     optional_run(s.title, m);
                     put(",");
                     line(m, "\"content\": ");
                     run(s.content, m);
                     put(",");
                     line(m, "\"children\": ");
                     blocks(s.children, m);
                   },
                   [&](const ThematicBreak&) {
                     put("{");
                     line(m, "\"type\": \"ThematicBreak\"");
                   },
               },
               k.base());
    line(d, "}");
  }

  // An array of inline runs (table cells) at depth `d`.
  void cells(const vyr_core::Vector<vyr_core::InlineRun>& row, std::size_t d) {
    array(row, d, [&](const InlineRun& cell, std::size_t e) { run(cell, e); });
  }

  // An inline object at depth `d`; its members at d + 1.
  void inline_(const Inline& i, std::size_t d) {
    const std::size_t m = d + 1;
    put("{");
    std::visit(Overload{
                   [&](const Text& t) {
                     line(m, "\"type\": \"Text\",");
                     line(m, "\"text\": ");
                     string(t.text);
                   },
                   [&](const Emphasis& e) {
                     line(m, "\"type\": \"Emphasis\",");
                     line(m, "\"content\": ");
                     run(e.content, m);
                   },
                   [&](const Strong& s) {
                     line(m, "\"type\": \"Strong\",");
                     line(m, "\"content\": ");
                     run(s.content, m);
                   },
                   [&](const InlineCode& c) {
                     line(m, "\"type\": \"InlineCode\",");
                     line(m, "\"code\": ");
                     string(c.code);
                   },
                   [&](const Link& l) {
                     line(m, "\"type\": \"Link\",");
                     line(m, "\"text\": ");
                     run(l.text, m);
                     put(",");
                     line(m, "\"url\": ");
                     string(l.url);
                   },
                   [&](const Image& im) {
                     line(m, "\"type\": \"Image\",");
                     line(m, "\"alt\": ");
                     string(im.alt);
                     put(",");
                     line(m, "\"src\": ");
                     string(im.src);
                   },
                   [&](const Reference& r) {
                     line(m, "\"type\": \"Reference\",");
                     line(m, "\"target\": ");
                     string(r.target);
                   },
                   [&](const Footnote& f) {
                     line(m, "\"type\": \"Footnote\",");
                     line(m, "\"content\": ");
                     run(f.content, m);
                   },
                   [&](const SoftBreak&) { line(m, "\"type\": \"SoftBreak\""); },
                   [&](const HardBreak&) { line(m, "\"type\": \"HardBreak\""); },
               },
               i.base());
    line(d, "}");
  }

  std::string& s_;
  char* p_;
  char* lim_;
};

}  // namespace

std::string write_document_json(const Document& doc) { return write_document_json(doc, 0); }

std::string write_document_json(const Document& doc, std::size_t expected_size) {
  std::string out = take_spare_string();
  IrWriter w(out, expected_size);
  w.document(doc);
  w.finish();
  return out;
}

std::string write_block_json(const Block& block) {
  std::string out;
  IrWriter w(out, 0);
  w.block(block, 0);
  w.finish();
  return out;
}

}  // namespace vyr_core
