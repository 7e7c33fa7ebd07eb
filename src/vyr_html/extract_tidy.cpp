// Tidying an extracted document for machine readers. The importer keeps
// text nodes as parsed, with the indentation and line feeds of the page's
// source; a reader sees them collapsed, and so should a model. Blocks left
// without content, inline data: images (their bytes are never useful
// text) and relative URLs (meaningless away from the page) go too. The
// model is depth-capped, so walking it by recursion is bounded.
#include <algorithm>
#include <string>
#include <utility>

#include "vyr_core/text.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_html/extract_parts.hpp"

namespace vyr_html::extract {

using namespace vyr_core;

namespace {

// Compares the first bytes of `s` case-insensitively, lowering only ASCII capitals in `s`, so
// `prefix` must already be lowercase: "DATA:" and "Data:" both match "data:".
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The trim comes first, so a value written as " data:image/png..." with leading white space is
// still caught.
bool is_data_url(std::string_view s) { return starts_with_ci(unicode::trim(s), "data:"); }

// Holds a reference to the options and a view of the base URL, so it must not outlive either. The
// entry point is blocks(), which calls keep() on each block; keep() tidies inline runs through
// run(), which collapses and then prunes.
class Tidier {
 public:
  Tidier(const Options& opt, std::string_view base) : opt_(opt), base_(base) {}

  // Trims the URL first. With no base, the trimmed text is returned as it is; resolve_url also
  // returns `ref` unchanged when the base is not absolute.
  std::string url(std::string_view u) const {
    std::string_view t = unicode::trim(u);
    if (base_.empty()) return std::string(t);
    return resolve_url(base_, t);
  }

  // White space collapsed over the whole run, nested runs included; then
  // empty inlines removed.
  void run(InlineRun& r) {
    // `space` starts true, so white space at the start of a run is dropped. `last` tracks the last
    // non-empty Text so that one trailing space can be cut once the whole run has been seen.
    bool space = true;
    Text* last = nullptr;
    collapse(r, space, last);
    if (last) trim_end(*last);
    prune(r);
  }

  // Rebuilds the list, keeping only blocks that keep() accepts. Untitled sections are replaced by
  // their children, which keep() has already tidied through its recursive blocks() call.
  void blocks(vyr_core::Vector<vyr_core::Block>& bs) {
    vyr_core::Vector<vyr_core::Block> out;
    out.reserve(bs.size());
    for (Block& b : bs) {
      if (keep(b)) {
        // A section without a title is only a wrapper.
        if (auto* s = std::get_if<Section>(&b.kind.base()); s && s->title.empty()) {
          for (Block& c : s->children) out.push_back(std::move(c));
          continue;
        }
        out.push_back(std::move(b));
      }
    }
    bs = std::move(out);
  }

 private:
  const Options& opt_;
  std::string_view base_;

  // Only ASCII spaces are cut, because collapse() writes only ' ' for white space.
  static void trim_end(Text& t) {
    while (!t.text.empty() && t.text.back() == ' ') t.text.pop_back();
  }

  // `space` and `last` are shared across sibling and nested runs, so "a <b> b</b>" yields a single
  // space. For example, with `space` true, "  foo\n  bar " becomes "foo bar ", and run() then
  // trims it to "foo bar".
  void collapse(InlineRun& r, bool& space, Text*& last) {
    for (Inline& in : r) {
      std::visit(
          [&](auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Text>) {
              std::string out;
              out.reserve(x.text.size());
              std::string_view s(x.text);
              for (std::size_t i = 0; i < s.size();) {
                char32_t cp = 0;
                std::size_t n = unicode::decode(s, i, cp);
                // A failed decode still advances one byte, so the loop always makes progress on
                // malformed input.
                if (n == 0) n = 1;
                // No-break spaces render as spaces but do not collapse.
                bool ws = cp != 0xA0 && cp != 0x202F && cp != 0x2007 && unicode::is_white_space(cp);
                if (cp == 0x200B || cp == 0xFEFF) {
                  // zero width: renders as nothing
                } else if (ws) {
                  if (!space) out += ' ';
                  space = true;
                } else {
                  // Non-space characters are copied as their original bytes, not re-encoded.
                  out.append(s.substr(i, n));
                  space = false;
                }
                i += n;
              }
              x.text = std::move(out);
              if (!x.text.empty()) last = &x;
            } else if constexpr (std::is_same_v<T, HardBreak>) {
              // A line break ends the line, so the space before it is cut. Resetting `space` drops
              // leading white space after the break.
              if (last) trim_end(*last);
              last = nullptr;
              space = true;
            } else if constexpr (std::is_same_v<T, Emphasis> || std::is_same_v<T, Strong> ||
                                 std::is_same_v<T, Footnote>) {
              collapse(x.content, space, last);
            } else if constexpr (std::is_same_v<T, Link>) {
              collapse(x.text, space, last);
            } else if constexpr (std::is_same_v<T, InlineCode> || std::is_same_v<T, Image> ||
                                 std::is_same_v<T, Reference>) {
              // These count as visible content, so following white space becomes a space. Clearing
              // `last` stops the end-of-run trim from reaching a Text that comes before them.
              space = false;
              last = nullptr;
            }
          },
          in.base());
    }
  }

  // Removes empty texts and wrappers, data: images, and (when links are not
  // wanted) the links themselves, keeping their text; resolves URLs.
  void prune(InlineRun& r) {
    // Builds a new run. Wrappers are pruned from the inside out before they are tested for
    // emptiness.
    InlineRun out;
    out.reserve(r.size());
    for (Inline& in : r) {
      bool keep = true;
      std::visit(
          [&](auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Text>) {
              keep = !x.text.empty();
            } else if constexpr (std::is_same_v<T, Emphasis> || std::is_same_v<T, Strong> ||
                                 std::is_same_v<T, Footnote>) {
              prune(x.content);
              keep = !x.content.empty();
            } else if constexpr (std::is_same_v<T, Link>) {
              prune(x.text);
              keep = !x.text.empty();
              if (keep && !opt_.include_links) {
                // The link's already-pruned inlines are moved straight into `out` in place of the
                // link, so the URL is dropped and the text is kept.
                for (Inline& t : x.text) out.push_back(std::move(t));
                keep = false;
              } else if (keep) {
                x.url = url(x.url);
              }
            } else if constexpr (std::is_same_v<T, Image>) {
              // An image survives only when images are wanted, its src is non-empty and its src is
              // not a data: URL.
              keep = opt_.include_images && !x.src.empty() && !is_data_url(x.src);
              if (keep) x.src = url(x.src);
            } else if constexpr (std::is_same_v<T, InlineCode>) {
              keep = !x.code.empty();
            }
          },
          in.base());
      if (!keep) continue;
      // Neighbouring texts read as one.
      if (auto* t = std::get_if<Text>(&in.base()); t && !out.empty()) {
        if (auto* prev = std::get_if<Text>(&out.back().base())) {
          prev->text += t->text;
          continue;
        }
      }
      out.push_back(std::move(in));
    }
    // Line breaks at the edges of a run render as nothing.
    while (!out.empty() && std::holds_alternative<HardBreak>(out.back().base())) out.pop_back();
    std::size_t lead = 0;
    while (lead < out.size() && std::holds_alternative<HardBreak>(out[lead].base())) ++lead;
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lead));
    r = std::move(out);
  }

  // Tidies the caption and drops it if it ends up empty. A data: src is cleared and a data: poster
  // is removed. `keep` is true only when a src or a caption remains, so a figure with a data:
  // image and no caption disappears.
  void media(Media& m, bool& keep) {
    if (m.caption) {
      run(*m.caption);
      if (m.caption->empty()) m.caption.reset();
    }
    if (is_data_url(m.src)) m.src.clear();
    if (!m.src.empty()) m.src = url(m.src);
    if (m.meta.poster) {
      if (is_data_url(*m.meta.poster))
        m.meta.poster.reset();
      else
        m.meta.poster = url(*m.meta.poster);
    }
    keep = !m.src.empty() || m.caption;
  }

  // Whether a run shows anything: text other than (no-break) spaces, an
  // image or code.
  static bool visible(const InlineRun& r) {
    for (const Inline& in : r) {
      bool seen = std::visit(
          [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Text>) {
              std::string_view s(x.text);
              for (std::size_t i = 0; i < s.size();) {
                char32_t cp = 0;
                std::size_t n = unicode::decode(s, i, cp);
                if (n == 0) n = 1;
                if (!unicode::is_white_space(cp) && cp != 0xA0 && cp != 0x200B && cp != 0xFEFF) return true;
                i += n;
              }
              return false;
            } else if constexpr (std::is_same_v<T, Emphasis> || std::is_same_v<T, Strong> ||
                                 std::is_same_v<T, Footnote>) {
              return visible(x.content);
            } else if constexpr (std::is_same_v<T, Link>) {
              return visible(x.text);
            } else if constexpr (std::is_same_v<T, Image> || std::is_same_v<T, InlineCode> ||
                                 std::is_same_v<T, Reference>) {
              return true;
            } else {
              return false;
            }
          },
          in.base());
      if (seen) return true;
    }
    return false;
  }

  // Clears a run that shows nothing, such as one holding only breaks or no-break spaces, so its
  // paragraph or item can be dropped.
  void run_visible(InlineRun& r) {
    run(r);
    if (!visible(r)) r.clear();
  }

  // Tidies the block in place and reports whether it should stay. Callout, SemanticBlock and
  // SkillBlock always stay. A CodeBlock's text is never collapsed; it goes only when it is blank.
  bool keep(Block& b) {
    bool keep = true;
    std::visit(
        [&](auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Paragraph>) {
            run_visible(x.content);
            keep = !x.content.empty();
          } else if constexpr (std::is_same_v<T, Section>) {
            run_visible(x.title);
            blocks(x.children);
            keep = !x.title.empty() || !x.children.empty();
          } else if constexpr (std::is_same_v<T, List>) {
            // An item stays when either its own text or its nested blocks still hold something.
            vyr_core::Vector<vyr_core::ListItem> items;
            for (ListItem& it : x.items) {
              run_visible(it.content);
              blocks(it.children);
              if (!it.content.empty() || !it.children.empty()) items.push_back(std::move(it));
            }
            x.items = std::move(items);
            keep = !x.items.empty();
          } else if constexpr (std::is_same_v<T, Table>) {
            if (x.caption) {
              run(*x.caption);
              if (x.caption->empty()) x.caption.reset();
            }
            // Header cells are tidied but never removed, so the column count is unchanged. Empty
            // body cells also keep their positions, and a row is dropped only when every cell in
            // it is empty.
            for (InlineRun& h : x.headers) run(h);
            vyr_core::Vector<vyr_core::Vector<vyr_core::InlineRun>> rows;
            for (auto& row : x.rows) {
              bool any = false;
              for (InlineRun& c : row) {
                run(c);
                any = any || !c.empty();
              }
              if (any) rows.push_back(std::move(row));
            }
            x.rows = std::move(rows);
            bool heads = std::any_of(x.headers.begin(), x.headers.end(), [](const InlineRun& h) { return !h.empty(); });
            keep = !x.rows.empty() || heads;
          } else if constexpr (std::is_same_v<T, Figure>) {
            // Figures are removed entirely when images are not wanted, while Audio and Video stay
            // subject only to media().
            if (!opt_.include_images) {
              keep = false;
              return;
            }
            media(x, keep);
          } else if constexpr (std::is_same_v<T, Audio> || std::is_same_v<T, Video>) {
            media(x, keep);
          } else if constexpr (std::is_same_v<T, CodeBlock>) {
            keep = !unicode::is_blank(x.code);
          } else if constexpr (std::is_same_v<T, BlockQuote>) {
            blocks(x.content);
            keep = !x.content.empty();
          } else if constexpr (std::is_same_v<T, Callout> || std::is_same_v<T, SemanticBlock>) {
            run(x.content);
          } else if constexpr (std::is_same_v<T, SkillBlock>) {
            run(x.content);
            blocks(x.children);
          }
        },
        b.kind.base());
    return keep;
  }
};

// Keeps only letters and digits and lowercases ASCII, so "Hello, World!" and "hello world" both
// fold to "helloworld". Non-ASCII letters keep their case.
std::string fold(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = unicode::decode(s, i, cp);
    if (n == 0) n = 1;
    if (unicode::is_alphabetic(cp) || unicode::is_numeric(cp)) {
      if (cp < 0x80 && cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
      unicode::append_utf8(out, cp);
    }
    i += n;
  }
  return out;
}

// Finds the text of the first paragraph in document order, descending into sections but not into
// lists or quotes. A paragraph that yields no text lets the search go on to the next block.
void first_text(const vyr_core::Vector<vyr_core::Block>& blocks, std::string& out) {
  for (const Block& b : blocks) {
    if (!out.empty()) return;
    if (const auto* p = std::get_if<Paragraph>(&b.kind.base())) {
      append_inlines_text(out, p->content, TextMode::Plain);
    } else if (const auto* s = std::get_if<Section>(&b.kind.base())) {
      first_text(s->children, out);
    }
  }
}

}  // namespace

// Needs a letter, then letters, digits, '+', '-' or '.', then ':' after at least two characters.
// "mailto:x" passes, while "C:\dir" and "//host/x" do not.
bool is_absolute_url(std::string_view s) {
  std::size_t i = 0;
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  return i < s.size() && s[i] == ':' && i > 1;  // one letter is a drive, not a scheme
}

namespace {

// RFC 3986 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  // The loop runs while i <= size, so a trailing '/' yields an empty last segment, and "/a/b/"
  // keeps its slash. "/a/b/../c" becomes "/a/c", and "/a/.." becomes "/". A ".." at the root is
  // dropped, and empty segments in the middle, as in "a//b", are kept.
  std::vector<std::string_view> segs;
  bool abs = !path.empty() && path[0] == '/';
  std::size_t i = abs ? 1 : 0;
  bool trailing = false;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    trailing = false;
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = abs ? "/" : "";
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (k) out += '/';
    out.append(segs[k]);
  }
  if (trailing && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

}  // namespace

std::string resolve_url(std::string_view base, std::string_view ref) {
  if (is_absolute_url(ref) || !is_absolute_url(base)) return std::string(ref);
  std::size_t colon = base.find(':');
  std::string_view scheme = base.substr(0, colon);
  std::string_view rest = base.substr(colon + 1);
  std::string_view authority;
  if (rest.substr(0, 2) == "//") {
    std::size_t end = rest.find_first_of("/?#", 2);
    if (end == std::string_view::npos) end = rest.size();
    authority = rest.substr(0, end);
    rest = rest.substr(end);
  }
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view bpath = rest, bquery;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    bpath = rest.substr(0, q);
    bquery = rest.substr(q);
  }
  std::string head = std::string(scheme) + ":";
  // A network-path reference takes only the scheme from the base.
  if (ref.substr(0, 2) == "//") return head + std::string(ref);
  head += std::string(authority);
  // An empty reference gives the base without its fragment.
  if (ref.empty()) return head + std::string(bpath) + std::string(bquery);
  if (ref[0] == '#') return head + std::string(bpath) + std::string(bquery) + std::string(ref);
  if (ref[0] == '?') return head + std::string(bpath) + std::string(ref);
  std::string_view rpath = ref, tail;
  std::size_t cut = ref.find_first_of("?#");
  if (cut != std::string_view::npos) {
    rpath = ref.substr(0, cut);
    tail = ref.substr(cut);
  }
  std::string merged;
  if (!rpath.empty() && rpath[0] == '/') {
    merged = std::string(rpath);
  } else {
    std::size_t slash = bpath.rfind('/');
    if (slash == std::string_view::npos)
      merged = (authority.empty() ? "" : "/") + std::string(rpath);
    else
      merged = std::string(bpath.substr(0, slash + 1)) + std::string(rpath);
  }
  return head + remove_dot_segments(merged) + std::string(tail);
}

// Tidies all blocks, then looks only at the first one. If it matches the title once both are
// folded, a section is replaced by its children and a paragraph is removed. An empty folded title
// stops here, since a heading with no letters or digits would otherwise match it.
void tidy(Document& doc, const Options& options, std::string_view base, std::string_view title) {
  Tidier t(options, base);
  t.blocks(doc.blocks);
  if (title.empty() || doc.blocks.empty()) return;
  std::string want = fold(title);
  if (want.empty()) return;
  Block& first = doc.blocks.front();
  if (auto* s = std::get_if<Section>(&first.kind.base())) {
    if (fold(inlines_to_text(s->title, TextMode::Plain)) == want) {
      // The children are moved out before the erase, because erasing the front block invalidates
      // `s`.
      vyr_core::Vector<vyr_core::Block> kids = std::move(s->children);
      doc.blocks.erase(doc.blocks.begin());
      doc.blocks.insert(doc.blocks.begin(), std::make_move_iterator(kids.begin()), std::make_move_iterator(kids.end()));
    }
  } else if (auto* p = std::get_if<Paragraph>(&first.kind.base())) {
    if (fold(inlines_to_text(p->content, TextMode::Plain)) == want) doc.blocks.erase(doc.blocks.begin());
  }
}

// Cuts at the last space at or before `limit` unless that would keep less than half, then steps
// back over UTF-8 continuation bytes. Example: "hello wonderful world" with limit 10 finds a space
// at 5 (not below 5), giving "hello".
std::string plain_text(const vyr_core::Vector<vyr_core::Block>& blocks, std::size_t limit) {
  std::string out;
  first_text(blocks, out);
  std::string_view t = unicode::trim(out);
  if (t.size() <= limit) return std::string(t);
  std::size_t cut = t.rfind(' ', limit);
  if (cut == std::string_view::npos || cut < limit / 2) cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return std::string(t.substr(0, cut));
}

}  // namespace vyr_html::extract
