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

}  // namespace

// ---------------------------------------------------------------- single element

Converted convert_element(const GumboNode* el, bool own, std::size_t depth, std::vector<Block>& out) {
  auto paragraph = [&] {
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
    case GUMBO_TAG_FIGURE:
      return one(parse_figure(el, own));
    case GUMBO_TAG_SECTION:
      return can_nest(depth) ? one(parse_section(el, own, depth)) : paragraph();
    case GUMBO_TAG_ASIDE:
      if (own && detail::has_class(el, vocabulary::kCalloutClass))
        return one(parse_vyr_callout(el, detail::class_tokens(el)));
      return Converted::Wrapper;
    case GUMBO_TAG_BLOCKQUOTE:
      return can_nest(depth) ? one(make_block(BlockQuote{parse_children(el, own, depth + 1)})) : paragraph();
    default:
      if (never_content(el)) return Converted::Done;
      return paragraph();
  }
}

std::vector<Block> parse_single_element(const GumboNode* el, bool own, std::size_t depth) {
  std::vector<Block> out;
  switch (convert_element(el, own, depth, out)) {
    case Converted::Done:
      break;
    case Converted::Heading: {
      // Alone, a heading is a section of its own, without children.
      Section s;
      s.attrs = id_attrs(el);
      s.title = parse_inlines(el, own);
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
      s.title = parse_inlines(c, own);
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
        std::vector<Block> flat;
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
      auto append = [&](std::vector<Block> blocks) {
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
              b.title = parse_inlines(c, true);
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

std::vector<ListItem> parse_list_items(const GumboNode* el, bool own, std::size_t depth) {
  std::vector<ListItem> items;
  for_child_elements(el, [&](const GumboNode* li) {
    if (tag_of(li) != GUMBO_TAG_LI) return;
    ListItem item;
    const GumboVector& kids = children_of(li);
    for (unsigned i = 0; i < kids.length; ++i) {
      const GumboNode* c = child_at(kids, i);
      if (is_text(c)) {
        std::string_view t = detail::text_of(c);
        if (!unicode::is_blank(t)) item.content.push_back(Text{std::string(t)});
        continue;
      }
      if (!is_element(c)) continue;
      GumboTag t = tag_of(c);
      if ((t == GUMBO_TAG_UL || t == GUMBO_TAG_OL) && can_nest(depth)) {
        item.children.push_back(make_block(List{t == GUMBO_TAG_OL, parse_list_items(c, own, depth + 1)}));
        continue;
      }
      // Past the cap a nested list hands its items' inlines up into the item.
      parse_inline_node(c, own, 0, item.content);
    }
    items.push_back(std::move(item));
  });
  return items;
}

// ---------------------------------------------------------------- tables

Block parse_table(const GumboNode* el, bool own) {
  // Rows and cells are found among all descendants, so those of nested
  // tables are collected again by every enclosing table; the nesting budget
  // counts from this table, for rows and their cells together.
  constexpr std::size_t kNest = kMaxHtmlTableNesting;
  Table t;
  t.attrs = id_attrs(el);
  if (const GumboNode* cap = detail::select_first(el, Sel::Caption)) t.caption = nonempty(parse_inlines(cap, own));
  if (const GumboNode* thead = detail::select_first(el, Sel::Thead)) {
    if (const GumboNode* tr = detail::select_first(thead, Sel::Tr)) {
      detail::select_all(
          tr, Sel::Th, [&](const GumboNode* th, std::size_t) { t.headers.push_back(parse_inlines(th, own)); }, kNest);
    }
  }
  auto row_of = [&](const GumboNode* tr, std::size_t nesting) {
    std::vector<InlineRun> row;
    detail::select_all(
        tr, Sel::Td, [&](const GumboNode* td, std::size_t) { row.push_back(parse_inlines(td, own)); },
        kNest - std::min(nesting, kNest));
    return row;
  };
  if (const GumboNode* tbody = detail::select_first(el, Sel::Tbody)) {
    detail::select_all(
        tbody, Sel::Tr, [&](const GumboNode* tr, std::size_t n) { t.rows.push_back(row_of(tr, n)); }, kNest);
  } else {
    detail::select_all(
        el, Sel::Tr,
        [&](const GumboNode* tr, std::size_t n) {
          const GumboNode* parent = tr->parent;
          if (parent && is_element(parent) && tag_of(parent) == GUMBO_TAG_THEAD) return;
          std::vector<InlineRun> row = row_of(tr, n);
          if (!row.empty()) t.rows.push_back(std::move(row));
        },
        kNest);
  }
  return make_block(std::move(t));
}

// ---------------------------------------------------------------- media

Block parse_figure(const GumboNode* el, bool own) {
  Figure f;
  f.attrs = id_attrs(el);
  if (const GumboNode* img = detail::select_first(el, Sel::Img)) {
    f.src = attr_or_empty(img, "src");
    f.meta.alt = attr_opt(img, "alt");
    f.meta.width = number_attr(img, "width");
    f.meta.height = number_attr(img, "height");
  }
  if (const GumboNode* cap = detail::select_first(el, Sel::Figcaption)) f.caption = nonempty(parse_inlines(cap, own));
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
    cb.code = detail::text_content(code);
  } else {
    cb.code = detail::text_content(el);
  }
  return make_block(std::move(cb));
}

}  // namespace vyr_html::importer
