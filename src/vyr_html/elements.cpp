// Conversion of the HTML block elements the block walk hands over: lists,
// tables, figures, audio, video, pre, section elements, and the toolkit's
// own class-annotated div and aside elements. Sub-elements are found with
// the compiled selectors; nested content goes back through the pipeline.
// Rows and cells of tables nested more than kMaxHtmlTableNesting levels
// inside the table are not collected again (each enclosing table would copy
// them once more).
#include <algorithm>
#include <utility>

#include "vyr_core/number_format.hpp"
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

namespace {

std::string attr_or_empty(const GumboNode* el, const char* name) { return attr_opt(el, name).value_or(std::string()); }

std::optional<std::uint32_t> number_attr(const GumboNode* el, const char* name) {
  const char* v = detail::attribute(el, name);
  if (!v) return std::nullopt;
  return parse_u32(v);
}

std::optional<InlineRun> nonempty(InlineRun run) {
  if (run.empty()) return std::nullopt;
  return run;
}

template <class F>
void for_child_elements(const GumboNode* el, F&& f) {
  const GumboVector& kids = children_of(el);
  for (unsigned i = 0; i < kids.length; ++i) {
    const GumboNode* c = child_at(kids, i);
    if (is_element(c)) f(c);
  }
}

bool is_heading(const GumboNode* el) {
  GumboTag t = tag_of(el);
  return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6;
}

// Whether a child element is not phrasing content: such an element (a table
// in a paragraph the parser left open, the paragraphs of a details) is a
// block of its own, so the element is walked as a wrapper, not flattened.
bool holds_blocks(const GumboNode* el) {
  const GumboVector& kids = children_of(el);
  for (unsigned i = 0; i < kids.length; ++i) {
    const GumboNode* c = child_at(kids, i);
    if (is_element(c) && !never_content(c) && !detail::is_phrasing(c)) return true;
  }
  return false;
}

// The first descendant of the figure `el` with tag `t`, in document order,
// outside figures nested in it (those are figures of their own), so that
// every element is searched by one figure only.
const GumboNode* own_first(const GumboNode* el, GumboTag t) {
  std::vector<const GumboNode*> stack{el};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    const GumboVector& kids = children_of(n);
    for (unsigned i = kids.length; i-- > 0;) {
      const GumboNode* c = child_at(kids, i);
      if (c->type != GUMBO_NODE_ELEMENT || tag_of(c) == GUMBO_TAG_FIGURE) continue;
      stack.push_back(c);
    }
    if (n != el && tag_of(n) == t) return n;
  }
  return nullptr;
}

// The child of `el` that holds `node` (or is it).
const GumboNode* child_holding(const GumboNode* el, const GumboNode* node) {
  while (node && node->parent != el) node = node->parent;
  return node;
}

// Whether `holder` shows nothing but the image `img`: no text that is not
// white space, no other image.
bool shows_only(const GumboNode* holder, const GumboNode* img) {
  std::vector<const GumboNode*> stack{holder};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (is_text(n)) {
      if (!unicode::is_blank(detail::text_of(n))) return false;
      continue;
    }
    if (!is_element(n) || never_content(n)) continue;
    if ((tag_of(n) == GUMBO_TAG_IMG && n != img) || tag_of(n) == GUMBO_TAG_FIGURE) return false;
    const GumboVector& kids = children_of(n);
    for (unsigned i = 0; i < kids.length; ++i) stack.push_back(child_at(kids, i));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- single element

Converted convert_element(const GumboNode* el, bool own, std::size_t depth, vyr_core::Vector<vyr_core::Block>& out) {
  auto paragraph = [&] {
    if (holds_blocks(el)) return Converted::Wrapper;
    append_as_paragraph(el, own, out);
    return Converted::Done;
  };
  // A container too deep to hold blocks: one paragraph of its inlines.
  auto flat = [&] {
    append_as_paragraph(el, own, out);
    return Converted::Done;
  };
  auto one = [&](Block b) {
    out.push_back(std::move(b));
    return Converted::Done;
  };
  switch (tag_of(el)) {
    case GUMBO_TAG_P:
      return paragraph();
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
      return one(make_block(List{tag_of(el) == GUMBO_TAG_OL, parse_list_items(el, own, depth)}));
    case GUMBO_TAG_HR:
      return one(make_block(ThematicBreak{}));
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
      return Converted::Heading;
    case GUMBO_TAG_PRE:
      return one(parse_pre(el));
    case GUMBO_TAG_DIV:
      if (own)
        if (auto b = try_parse_vyr_div(el, detail::class_tokens(el), depth)) return one(std::move(*b));
      return Converted::Wrapper;
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ARTICLE:
      return Converted::Wrapper;
    case GUMBO_TAG_TABLE:
      return one(parse_table(el, own));
    case GUMBO_TAG_AUDIO:
      return one(parse_audio(el, own));
    case GUMBO_TAG_VIDEO:
      return one(parse_video(el, own));
    case GUMBO_TAG_FIGURE: {
      // Without an image a figure is a wrapper of its content, its caption
      // a paragraph where it stands. With one it is a Figure, followed by
      // what else it holds.
      const GumboNode* img = own_first(el, GUMBO_TAG_IMG);
      if (!img) return Converted::Wrapper;
      const GumboNode* cap = own_first(el, GUMBO_TAG_FIGCAPTION);
      out.push_back(parse_figure(el, img, cap, own));
      const GumboNode* holder = child_holding(el, img);
      if (holder && !shows_only(holder, img)) holder = nullptr;
      for (Block& b : parse_children_except(el, own, depth, holder, cap)) out.push_back(std::move(b));
      return Converted::Done;
    }
    case GUMBO_TAG_SECTION:
      return can_nest(depth) ? one(parse_section(el, own, depth)) : flat();
    case GUMBO_TAG_ASIDE:
      if (own && detail::has_class(el, vocabulary::kCalloutClass))
        return one(parse_vyr_callout(el, detail::class_tokens(el)));
      return Converted::Wrapper;
    case GUMBO_TAG_BLOCKQUOTE:
      return can_nest(depth) ? one(make_block(BlockQuote{parse_children(el, own, depth + 1)})) : flat();
    default:
      if (never_content(el)) return Converted::Done;
      return paragraph();
  }
}

vyr_core::Vector<vyr_core::Block> parse_single_element(const GumboNode* el, bool own, std::size_t depth) {
  vyr_core::Vector<vyr_core::Block> out;
  switch (convert_element(el, own, depth, out)) {
    case Converted::Done:
      break;
    case Converted::Heading: {
      // Alone, a heading is a section of its own, without children.
      Section s;
      s.attrs = id_attrs(el);
      s.title = parse_inlines(el, own, Gap::Space);
      out.push_back(make_block(std::move(s)));
      break;
    }
    case Converted::Wrapper:
      return parse_children(el, own, depth);
  }
  return out;
}

// ---------------------------------------------------------------- section

namespace {

// The section walk: the first heading child is the title, every other child
// element is converted on its own, and a run of inline content between them
// becomes a paragraph.
void section_walk(const GumboNode* el, bool own, std::size_t depth, Section& s) {
  bool titled = false;
  std::vector<const GumboNode*> run;
  auto flush = [&] {
    if (auto p = flush_inline_run(run, own)) s.children.push_back(std::move(*p));
  };
  const GumboVector& kids = children_of(el);
  for (unsigned i = 0; i < kids.length; ++i) {
    const GumboNode* c = child_at(kids, i);
    const detail::ChildRole role = detail::child_role(c);
    if (role == detail::ChildRole::Skip) continue;
    if (role == detail::ChildRole::Inline) {
      run.push_back(c);
      continue;
    }
    flush();
    if (!titled && is_heading(c)) {
      s.title = parse_inlines(c, own, Gap::Space);
      titled = true;
      continue;
    }
    for (Block& b : parse_single_element(c, own, depth + 1)) s.children.push_back(std::move(b));
  }
  flush();
}

}  // namespace

Block parse_section(const GumboNode* el, bool own, std::size_t depth) {
  Section s;
  s.attrs = id_attrs(el);
  section_walk(el, own, depth, s);
  return make_block(std::move(s));
}

// ---------------------------------------------------------------- own div and aside

std::optional<Block> try_parse_vyr_div(const GumboNode* el, const std::vector<std::string_view>& classes,
                                       std::size_t depth) {
  for (std::string_view cls : classes) {
    if (const auto* sc = vocabulary::find_class(vocabulary::kSemantic, cls)) {
      SemanticBlock b;
      b.block_type = sc->type;
      b.attrs = id_attrs(el);
      for_child_elements(el, [&](const GumboNode* c) {
        if (tag_of(c) == GUMBO_TAG_STRONG && !b.title) b.title = parse_inlines(c, true);
        if (tag_of(c) == GUMBO_TAG_P) b.content = parse_inlines(c, true);
      });
      return make_block(std::move(b));
    }
  }
  for (std::string_view cls : classes) {
    if (const auto* sc = vocabulary::find_class(vocabulary::kSkill, cls, vocabulary::kSkillClassesReadBack)) {
      if (!can_nest(depth)) {
        vyr_core::Vector<vyr_core::Block> flat;
        append_as_paragraph(el, true, flat);
        if (flat.empty()) return std::nullopt;
        return std::move(flat.front());
      }
      SkillBlock b;
      b.skill_type = sc->type;
      b.attrs = id_attrs(el);
      const GumboVector& attrs = el->v.element.attributes;
      for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        std::string_view name(a->name);
        if (name.size() >= 9 && name.substr(0, 9) == "data-vyr-")
          b.attrs.pairs.set(std::string(name.substr(9)), std::string(a->value));
      }
      auto append = [&](vyr_core::Vector<vyr_core::Block> blocks) {
        for (Block& x : blocks) b.children.push_back(std::move(x));
      };
      for_child_elements(el, [&](const GumboNode* c) {
        switch (tag_of(c)) {
          case GUMBO_TAG_P:
            if (b.content.empty())
              b.content = parse_inlines(c, true);
            else
              append(parse_single_element(c, true, depth + 1));
            break;
          case GUMBO_TAG_H3:
            if (!b.title)
              b.title = parse_inlines(c, true, Gap::Space);
            else
              append(parse_single_element(c, true, depth + 1));
            break;
          case GUMBO_TAG_DIV: {
            if (auto inner = try_parse_vyr_div(c, detail::class_tokens(c), depth + 1))
              b.children.push_back(std::move(*inner));
            else
              append(parse_children(c, true, depth + 1));
            break;
          }
          case GUMBO_TAG_ASIDE:
            if (detail::has_class(c, vocabulary::kCalloutClass))
              b.children.push_back(parse_vyr_callout(c, detail::class_tokens(c)));
            else
              append(parse_children(c, true, depth + 1));
            break;
          default:
            append(parse_single_element(c, true, depth + 1));
            break;
        }
      });
      return make_block(std::move(b));
    }
  }
  return std::nullopt;
}

Block parse_vyr_callout(const GumboNode* el, const std::vector<std::string_view>& classes) {
  Callout c;
  for (std::string_view cls : classes) {
    if (const auto* cc = vocabulary::find_class(vocabulary::kCallout, cls)) {
      c.callout_type = cc->type;
      break;
    }
  }
  c.attrs = id_attrs(el);
  const GumboVector& kids = children_of(el);
  for (unsigned i = 0; i < kids.length; ++i) {
    const GumboNode* k = child_at(kids, i);
    if (is_element(k) && tag_of(k) == GUMBO_TAG_P) {
      c.content = parse_inlines(k, true);
      break;
    }
  }
  return make_block(std::move(c));
}

// ---------------------------------------------------------------- lists

namespace {

bool is_list(const GumboNode* el) { return tag_of(el) == GUMBO_TAG_UL || tag_of(el) == GUMBO_TAG_OL; }

bool has_item_child(const GumboNode* el) {
  const GumboVector& kids = children_of(el);
  for (unsigned i = 0; i < kids.length; ++i)
    if (detail::is_tag(child_at(kids, i), GUMBO_TAG_LI)) return true;
  return false;
}

// One list item being filled: its own text as one flattening, nested lists
// as its children.
struct ItemFill {
  ListItem item;
  InlineFlow flow;
  bool open = false;

  // White space text is kept only between inlines: what the HTML writer
  // puts around an item's content is not content.
  void trim_end() {
    while (!item.content.empty()) {
      const auto* t = std::get_if<Text>(&item.content.back().base());
      if (!t || !unicode::is_blank(t->text)) break;
      item.content.pop_back();
    }
  }

  void add(const GumboNode* c, bool own, std::size_t depth) {
    open = true;
    if (is_text(c)) {
      std::string_view t = detail::text_of(c);
      if (unicode::is_blank(t) && item.content.empty()) return;
      append_flow_text(t, flow, item.content);
      return;
    }
    if (!is_element(c) || never_content(c)) return;
    if (is_list(c) && can_nest(depth)) {
      trim_end();
      item.children.push_back(make_block(List{tag_of(c) == GUMBO_TAG_OL, parse_list_items(c, own, depth + 1)}));
      flow.edge = true;
      return;
    }
    // Past the cap a nested list hands its items' inlines up into the item.
    parse_inline_node(c, own, flow, item.content);
  }

  void finish(vyr_core::Vector<vyr_core::ListItem>& items) {
    if (!open) return;
    trim_end();
    items.push_back(std::move(item));
    item = ListItem{};
    flow = InlineFlow{};
    open = false;
  }
};

}  // namespace

vyr_core::Vector<vyr_core::ListItem> parse_list_items(const GumboNode* el, bool own, std::size_t depth) {
  // Content of the list outside its items joins the item it follows, or
  // opens an item of its own before the first; an element among the list's
  // children that holds items (a div around them) is walked in place.
  vyr_core::Vector<vyr_core::ListItem> items;
  ItemFill fill;
  struct Frame {
    const GumboNode* el;
    unsigned next;
  };
  std::vector<Frame> stack{Frame{el, 0}};
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const GumboVector& kids = children_of(fr.el);
    if (fr.next >= kids.length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child_at(kids, fr.next++);
    if (is_element(c) && tag_of(c) == GUMBO_TAG_LI) {
      fill.finish(items);
      fill.open = true;
      const GumboVector& inner = children_of(c);
      for (unsigned i = 0; i < inner.length; ++i) fill.add(child_at(inner, i), own, depth);
      fill.finish(items);
      continue;
    }
    if (is_element(c) && !never_content(c) && !is_list(c) && has_item_child(c)) {
      stack.push_back(Frame{c, 0});
      continue;
    }
    if (is_text(c) && unicode::is_blank(detail::text_of(c)) && !fill.open) continue;
    if (!is_text(c) && !is_element(c)) continue;
    if (!fill.open && items.size() > 0) {
      // Reopen the item this content follows.
      fill.item = std::move(items.back());
      items.pop_back();
      fill.open = true;
      fill.flow.word_end = !fill.item.content.empty();
      fill.flow.edge = true;
    }
    fill.add(c, own, depth);
  }
  fill.finish(items);
  return items;
}

// ---------------------------------------------------------------- tables

namespace {

// The cells of a row: its th and td children, in order.
vyr_core::Vector<vyr_core::InlineRun> row_cells(const GumboNode* tr, bool own) {
  vyr_core::Vector<vyr_core::InlineRun> row;
  for_child_elements(tr, [&](const GumboNode* c) {
    if (tag_of(c) == GUMBO_TAG_TH || tag_of(c) == GUMBO_TAG_TD) row.push_back(parse_inlines(c, own, Gap::Space));
  });
  return row;
}

// Whether the row has cells and all of them are th.
bool all_header_cells(const GumboNode* tr) {
  bool any = false, all = true;
  for_child_elements(tr, [&](const GumboNode* c) {
    if (tag_of(c) == GUMBO_TAG_TH) any = true;
    if (tag_of(c) == GUMBO_TAG_TD) all = false;
  });
  return any && all;
}

}  // namespace

Block parse_table(const GumboNode* el, bool own) {
  // Rows are found among all descendants, so those of nested tables are
  // collected again by every enclosing table; the nesting budget counts
  // from this table.
  constexpr std::size_t kNest = kMaxHtmlTableNesting;
  Table t;
  t.attrs = id_attrs(el);
  if (const GumboNode* cap = detail::select_first(el, Sel::Caption)) t.caption = nonempty(parse_inlines(cap, own));
  // The header row: the first row of the table's own thead, or else the
  // table's first row when it holds only th cells.
  const GumboNode* header = nullptr;
  bool has_thead = false;
  for_child_elements(el, [&](const GumboNode* c) {
    if (has_thead || tag_of(c) != GUMBO_TAG_THEAD) return;
    has_thead = true;
    for_child_elements(c, [&](const GumboNode* tr) {
      if (!header && tag_of(tr) == GUMBO_TAG_TR) header = tr;
    });
  });
  bool first = true;
  detail::select_all(
      el, Sel::Tr,
      [&](const GumboNode* tr, std::size_t) {
        if (first && !has_thead && all_header_cells(tr)) header = tr;
        first = false;
        if (tr == header)
          t.headers = row_cells(tr, own);
        else
          t.rows.push_back(row_cells(tr, own));
      },
      kNest);
  return make_block(std::move(t));
}

// ---------------------------------------------------------------- media

Block parse_figure(const GumboNode* el, const GumboNode* img, const GumboNode* cap, bool own) {
  Figure f;
  f.attrs = id_attrs(el);
  f.src = attr_or_empty(img, "src");
  f.meta.alt = attr_opt(img, "alt");
  f.meta.width = number_attr(img, "width");
  f.meta.height = number_attr(img, "height");
  if (cap) f.caption = nonempty(parse_inlines(cap, own));
  return make_block(std::move(f));
}

Block parse_audio(const GumboNode* el, bool own) {
  Audio a;
  a.attrs = id_attrs(el);
  a.src = attr_or_empty(el, "src");
  if (const GumboNode* source = detail::select_first(el, Sel::Source)) {
    if (a.src.empty()) a.src = attr_or_empty(source, "src");
    a.meta.mime = attr_opt(source, "type");
  }
  if (const GumboNode* p = detail::select_first(el, Sel::P)) a.caption = nonempty(parse_inlines(p, own));
  return make_block(std::move(a));
}

Block parse_video(const GumboNode* el, bool own) {
  Video v;
  v.attrs = id_attrs(el);
  v.src = attr_or_empty(el, "src");
  v.meta.width = number_attr(el, "width");
  v.meta.height = number_attr(el, "height");
  v.meta.poster = attr_opt(el, "poster");
  if (const GumboNode* p = detail::select_first(el, Sel::P)) v.caption = nonempty(parse_inlines(p, own));
  return make_block(std::move(v));
}

Block parse_pre(const GumboNode* el) {
  CodeBlock cb;
  if (const GumboNode* code = detail::select_first(el, Sel::Code)) {
    for (std::string_view cls : detail::class_tokens(code)) {
      if (cls.substr(0, 9) == "language-") {
        cb.lang = std::string(cls.substr(9));
        break;
      }
    }
    // The code element's text, unless the pre holds text of its own beside
    // it (more than white space): then all of the pre's text, so none is lost.
    std::string inner = detail::text_content(code);
    std::string whole = detail::text_content(el);
    cb.code = vyr_core::unicode::trim(whole) == vyr_core::unicode::trim(inner) ? std::move(inner) : std::move(whole);
  } else {
    cb.code = detail::text_content(el);
  }
  return make_block(std::move(cb));
}

}  // namespace vyr_html::importer
