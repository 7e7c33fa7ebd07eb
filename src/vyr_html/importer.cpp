// The HTML import pipeline: parse, choose the mode, read title and summary,
// pick the import root, walk it into raw blocks, group headings into
// sections. The block walk visits child nodes in order; wrappers (div, main,
// article, ...) are walked in place with an explicit stack, so nesting
// depth costs no native stack. A run of inline content (text and inline
// elements) between blocks becomes one paragraph. While walking, the walk
// tracks the sections the grouping will open, so it knows how deep each
// block will sit and can stop nesting at the cap.
#include "vyr_html/importer.hpp"

#include <utility>

#include "vyr_core/unicode.hpp"
#include "vyr_html/convert.hpp"
#include "vyr_html/page.hpp"
#include "vyr_html/selectors.hpp"
#include "vyr_html/vocabulary.hpp"

namespace vyr_html::importer {

using namespace vyr_core;
using detail::child_at;
using detail::children_of;
using detail::is_element;
using detail::is_text;
using detail::never_content;
using detail::Sel;
using detail::tag_of;

Block make_block(BlockKind kind) { return Block{std::move(kind), Span{0, 0}}; }

std::optional<std::string> attr_opt(const GumboNode* element, std::string_view name) {
  const char* v = detail::attribute(element, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

Attrs id_attrs(const GumboNode* element) {
  Attrs a;
  a.id = attr_opt(element, "id");
  return a;
}

// ---------------------------------------------------------------- inlines

namespace {

bool nests_inline(std::size_t inline_depth) { return inline_depth + 1 < kMaxInlineDepth; }

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

Inline separator(const InlineFlow& f, bool in_link) {
  if (f.gap == Gap::Space || in_link) return Text{" "};
  return HardBreak{};
}

// Called before inline content whose visible text is `t` joins `out`.
void before_words(std::string_view t, InlineFlow& f, bool in_link, InlineRun& out) {
  if (t.empty()) return;
  if (f.edge && f.word_end && !html_space(t.front())) {
    if (out.empty()) f.lead = &out;
    out.push_back(separator(f, in_link));
  }
  f.edge = false;
  f.word_end = !html_space(t.back());
}

// Strong or emphasis over nothing but white space shows nothing (icon fonts
// are empty <i> elements), and the writers would print bare markers for it:
// its white space is kept, the markup is not.
template <class Styled>
void keep_visible(Styled styled, InlineRun& out) {
  for (const Inline& i : styled.content) {
    const Text* t = std::get_if<Text>(&i.base());
    if (!t || !unicode::is_blank(t->text)) {
      out.push_back(std::move(styled));
      return;
    }
  }
  for (Inline& i : styled.content) out.push_back(std::move(i));
}

void put_text(std::string_view t, InlineFlow& f, bool in_link, InlineRun& out) {
  if (t.empty()) return;
  before_words(t, f, in_link, out);
  out.push_back(Text{String(t)});
}

// A wrapper's content that starts with a separator gives it to the run the
// wrapper joins, in front of the wrapper: "A <b>C</b>", not "A<b> C</b>".
void hoist_separator(InlineRun& inner, InlineFlow& f, bool in_link, InlineRun& out) {
  if (f.lead != &inner) return;
  inner.erase(inner.begin());
  f.lead = out.empty() ? &out : nullptr;
  out.push_back(separator(f, in_link));
}

// The inlines of `node` appended to `out`. Elements that add no inline of
// their own (span, u, a link inside a link, wrappers past the inline cap)
// hand up their children's inlines; they are walked with an explicit stack.
void convert_node(const GumboNode* node, bool own, std::size_t depth, bool in_link, InlineFlow& f, InlineRun& out);

void convert_children(const GumboNode* element, bool own, std::size_t depth, bool in_link, InlineFlow& f,
                      InlineRun& out) {
  struct Frame {
    const GumboNode* el;
    unsigned next;
    bool edge;  // whether leaving the element crosses an edge
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{element, 0, false});
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const GumboVector& kids = children_of(fr.el);
    if (fr.next >= kids.length) {
      if (fr.edge) f.edge = true;
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child_at(kids, fr.next++);
    if (is_text(c)) {
      put_text(detail::text_of(c), f, in_link, out);
      continue;
    }
    if (!is_element(c) || never_content(c)) continue;
    bool splice = false;
    switch (tag_of(c)) {
      case GUMBO_TAG_A:
        splice = !(own && detail::has_class(c, vocabulary::kReferenceClass)) && (in_link || !nests_inline(depth));
        break;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        splice = !nests_inline(depth);
        break;
      case GUMBO_TAG_SUP:
        splice = !(own && detail::has_class(c, vocabulary::kFootnoteClass)) || !nests_inline(depth);
        break;
      case GUMBO_TAG_BR:
      case GUMBO_TAG_IMG:
      case GUMBO_TAG_CODE:
        break;
      default:
        splice = true;
        break;
    }
    if (splice) {
      bool edge = !detail::is_phrasing(c);
      if (edge) f.edge = true;
      stack.push_back(Frame{c, 0, edge});
    } else {
      convert_node(c, own, depth, in_link, f, out);
    }
  }
}

void convert_node(const GumboNode* node, bool own, std::size_t depth, bool in_link, InlineFlow& f, InlineRun& out) {
  if (is_text(node)) {
    put_text(detail::text_of(node), f, in_link, out);
    return;
  }
  if (!is_element(node) || never_content(node)) return;
  auto attr = [&](const char* name) {
    const char* v = detail::attribute(node, name);
    return String(v ? v : "");
  };
  switch (tag_of(node)) {
    case GUMBO_TAG_A: {
      if (own && detail::has_class(node, vocabulary::kReferenceClass)) {
        String target = attr("href");
        if (!target.empty() && target[0] == '#') target.erase(0, 1);
        out.push_back(Reference{std::move(target)});
        return;
      }
      if (in_link || !nests_inline(depth)) break;
      Link link;
      convert_children(node, own, depth + 1, true, f, link.text);
      hoist_separator(link.text, f, in_link, out);
      link.url = attr("href");
      out.push_back(std::move(link));
      return;
    }
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_B: {
      if (!nests_inline(depth)) break;
      Strong s;
      convert_children(node, own, depth + 1, in_link, f, s.content);
      hoist_separator(s.content, f, in_link, out);
      keep_visible(std::move(s), out);
      return;
    }
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I: {
      if (!nests_inline(depth)) break;
      Emphasis e;
      convert_children(node, own, depth + 1, in_link, f, e.content);
      hoist_separator(e.content, f, in_link, out);
      keep_visible(std::move(e), out);
      return;
    }
    case GUMBO_TAG_BR:
      out.push_back(HardBreak{});
      f.word_end = false;
      f.edge = false;
      return;
    case GUMBO_TAG_SUP: {
      if (!(own && detail::has_class(node, vocabulary::kFootnoteClass)) || !nests_inline(depth)) break;
      Footnote fn;
      convert_children(node, true, depth + 1, in_link, f, fn.content);
      hoist_separator(fn.content, f, in_link, out);
      out.push_back(std::move(fn));
      return;
    }
    case GUMBO_TAG_IMG: {
      Image img{attr("alt"), attr("src")};
      before_words(img.alt, f, in_link, out);
      out.push_back(std::move(img));
      return;
    }
    case GUMBO_TAG_CODE: {
      detail::ContentEdges edges;
      InlineCode code{String(detail::text_content(node, edges))};
      if (edges.leading) f.edge = true;
      before_words(code.code, f, in_link, out);
      if (!code.code.empty()) out.push_back(std::move(code));
      if (edges.trailing) f.edge = true;
      return;
    }
    default:
      break;
  }
  // An element met on its own (an item's child, a node of a run between
  // blocks) has its edges here rather than in a frame of the walk above.
  bool edge = !detail::is_phrasing(node);
  if (edge) f.edge = true;
  convert_children(node, own, depth, in_link, f, out);
  if (edge) f.edge = true;
}

// Whether a run of inline nodes holds text that is not white space, or an
// image: runs of white space between blocks are not paragraphs.
bool has_visible_content(const std::vector<const GumboNode*>& nodes) {
  std::vector<const GumboNode*> stack(nodes.rbegin(), nodes.rend());
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (is_text(n)) {
      if (!unicode::is_blank(detail::text_of(n))) return true;
      continue;
    }
    if (!is_element(n) || never_content(n)) continue;
    if (tag_of(n) == GUMBO_TAG_IMG) return true;
    const GumboVector& kids = children_of(n);
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(child_at(kids, i));
  }
  return false;
}

}  // namespace

std::optional<Block> flush_inline_run(std::vector<const GumboNode*>& run, bool own_classes) {
  std::optional<Block> out;
  if (!run.empty() && has_visible_content(run)) {
    InlineRun inl;
    InlineFlow flow;
    for (const GumboNode* n : run) parse_inline_node(n, own_classes, flow, inl);
    if (!inl.empty()) out = make_block(Paragraph{std::move(inl)});
  }
  run.clear();
  return out;
}

InlineRun parse_inlines(const GumboNode* element, bool own_classes, Gap gap) {
  InlineRun out;
  InlineFlow flow;
  flow.gap = gap;
  convert_children(element, own_classes, 0, false, flow, out);
  return out;
}

void parse_inline_node(const GumboNode* node, bool own_classes, InlineFlow& flow, InlineRun& out) {
  convert_node(node, own_classes, 0, false, flow, out);
}

void append_flow_text(std::string_view text, InlineFlow& flow, InlineRun& out) { put_text(text, flow, false, out); }

void append_as_paragraph(const GumboNode* element, bool own_classes, vyr_core::Vector<vyr_core::Block>& out) {
  InlineRun run = parse_inlines(element, own_classes);
  if (!run.empty()) out.push_back(make_block(Paragraph{std::move(run)}));
}

// ---------------------------------------------------------------- block walk

namespace {

class BlockWalk {
 public:
  BlockWalk(bool own, std::size_t depth, std::vector<RawBlock>& out) : own_(own), depth_(depth), out_(out) {}

  // Nodes to pass over wherever they stand.
  void skip(const GumboNode* a, const GumboNode* b) {
    skip_a_ = a;
    skip_b_ = b;
  }

  // Walks the child nodes of `element`; with `drop_chrome`, chrome elements
  // among them (not deeper) are skipped.
  void run(const GumboNode* element, bool drop_chrome) {
    struct Frame {
      const GumboNode* el;
      unsigned next;
      bool drop_chrome;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{element, 0, drop_chrome});
    while (!stack.empty()) {
      const GumboNode* el = stack.back().el;
      const GumboVector& kids = children_of(el);
      unsigned i = stack.back().next++;
      bool chrome = stack.back().drop_chrome;
      if (i >= kids.length) {
        flush_run();
        stack.pop_back();
        continue;
      }
      const GumboNode* c = child_at(kids, i);
      if (c == skip_a_ || c == skip_b_) continue;
      const detail::ChildRole role = detail::child_role(c);
      if (role == detail::ChildRole::Skip) continue;
      if (role == detail::ChildRole::Inline) {
        run_.push_back(c);
        continue;
      }
      flush_run();
      if (chrome && readability::is_chrome_element(c)) continue;
      if (convert(c)) stack.push_back(Frame{c, 0, false});
    }
  }

 private:
  bool own_;
  std::size_t depth_;
  std::vector<RawBlock>& out_;
  std::vector<std::uint8_t> open_levels_;  // levels of the sections the grouping will have open here
  std::vector<const GumboNode*> run_;
  vyr_core::Vector<vyr_core::Block> converted_;  // scratch for convert()
  const GumboNode* skip_a_ = nullptr;
  const GumboNode* skip_b_ = nullptr;

  // The depth at which the next block will sit once headings are grouped.
  std::size_t item_depth() const { return depth_ + open_levels_.size(); }

  void flush_run() {
    if (auto p = flush_inline_run(run_, own_)) out_.push_back(std::move(*p));
  }

  void heading(const GumboNode* h, std::uint8_t level) {
    while (!open_levels_.empty() && open_levels_.back() >= level) open_levels_.pop_back();
    RawHeading raw{level, parse_inlines(h, own_, Gap::Space), attr_opt(h, "id"), false};
    if (can_nest(item_depth()))
      open_levels_.push_back(level);
    else
      raw.leaf = true;
    out_.push_back(std::move(raw));
  }

  // Converts one child element; returns true when it is a wrapper to walk
  // in place.
  bool convert(const GumboNode* c) {
    converted_.clear();
    switch (convert_element(c, own_, item_depth(), converted_)) {
      case Converted::Done:
        for (Block& b : converted_) out_.push_back(std::move(b));
        return false;
      case Converted::Heading:
        heading(c, static_cast<std::uint8_t>(tag_of(c) - GUMBO_TAG_H1 + 1));
        return false;
      case Converted::Wrapper:
        return true;
    }
    return false;
  }
};

}  // namespace

std::vector<RawBlock> collect_raw_elements(const GumboNode* element, bool own_classes, std::size_t depth) {
  std::vector<RawBlock> out;
  BlockWalk(own_classes, depth, out).run(element, false);
  return out;
}

std::vector<RawBlock> collect_body_without_chrome(const GumboNode* body, bool own_classes) {
  std::vector<RawBlock> out;
  BlockWalk(own_classes, 0, out).run(body, true);
  return out;
}

vyr_core::Vector<vyr_core::Block> parse_children(const GumboNode* element, bool own_classes, std::size_t depth) {
  return group_headings_into_sections(collect_raw_elements(element, own_classes, depth));
}

vyr_core::Vector<vyr_core::Block> parse_children_except(const GumboNode* element, bool own_classes, std::size_t depth,
                                                        const GumboNode* skip_a, const GumboNode* skip_b) {
  std::vector<RawBlock> raw;
  BlockWalk walk(own_classes, depth, raw);
  walk.skip(skip_a, skip_b);
  walk.run(element, false);
  return group_headings_into_sections(std::move(raw));
}

// ---------------------------------------------------------------- headings

vyr_core::Vector<vyr_core::Block> group_headings_from_refs(RawBlock* begin, RawBlock* end) {
  vyr_core::Vector<vyr_core::Block> out;
  RawBlock* i = begin;
  while (i != end) {
    if (auto* b = std::get_if<Block>(i)) {
      out.push_back(std::move(*b));
      ++i;
      continue;
    }
    auto& h = std::get<RawHeading>(*i);
    RawBlock* j = i + 1;
    if (!h.leaf) {
      while (j != end) {
        auto* next = std::get_if<RawHeading>(j);
        if (next && next->level <= h.level) break;
        ++j;
      }
    }
    Section s;
    s.attrs.id = std::move(h.id);
    s.title = std::move(h.inlines);
    s.children = group_headings_from_refs(i + 1, j);
    out.push_back(make_block(std::move(s)));
    i = j;
  }
  return out;
}

vyr_core::Vector<vyr_core::Block> group_headings_into_sections(std::vector<RawBlock> raw) {
  return group_headings_from_refs(raw.data(), raw.data() + raw.size());
}

// ---------------------------------------------------------------- import

namespace {

bool has_own_marker(std::string_view source) {
  return source.find("class=\"vyr-") != std::string_view::npos || source.find("class='vyr-") != std::string_view::npos;
}

}  // namespace

Document import_html(std::string_view source, bool strip_chrome) {
  detail::Page page(source);
  const GumboNode* doc = page.document();
  const bool own = has_own_marker(source);
  Document out;

  if (const GumboNode* title = detail::select_first(doc, Sel::Title)) {
    std::string text = detail::text_content(title);
    std::string_view t = unicode::trim(text);
    if (!t.empty()) out.metadata.set("title", std::string(t));
  }
  if (const GumboNode* meta = detail::select_first(doc, Sel::MetaDescription)) {
    if (const char* content = detail::attribute(meta, "content")) {
      std::string_view t = unicode::trim(content);
      if (!t.empty()) out.metadata.set("summary", std::string(t));
    }
  }

  const GumboNode* body = detail::select_first(doc, Sel::Body);
  const GumboNode* root = page.root();
  if (!strip_chrome) {
    const GumboNode* from = body ? body : root;
    if (from) out.blocks = parse_children(from, own, 0);
  } else {
    readability::ContentRoot cr = readability::find_content_root(doc);
    switch (cr.kind) {
      case readability::ContentRoot::Kind::Element:
        out.blocks = parse_children(cr.element, own, 0);
        break;
      case readability::ContentRoot::Kind::Body:
        if (body) out.blocks = group_headings_into_sections(collect_body_without_chrome(body, own));
        break;
      case readability::ContentRoot::Kind::Root:
        if (root) out.blocks = parse_children(root, own, 0);
        break;
    }
  }

  out.metadata.set("_vyr_source_format", "html");
  out.metadata.set("_vyr_import_mode", own ? "vyr-roundtrip" : strip_chrome ? "readability" : "generic");
  return out;
}

}  // namespace vyr_html::importer
