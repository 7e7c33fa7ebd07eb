// Chrome removal: where a page's main content is, and which elements around
// it are page chrome. The content root is the first article with visible
// text, else the first such main, else the first such element whose role is
// main (first in document order over the whole page); without one, the body's children are imported with
// navigation, headers, footers and asides among them left out.
#include <vector>

#include "vyr_core/unicode.hpp"
#include "vyr_html/convert.hpp"
#include "vyr_html/page.hpp"
#include "vyr_html/selectors.hpp"
#include "vyr_html/vocabulary.hpp"

namespace vyr_html::readability {

using detail::Sel;

namespace {

// Whether any text that a browser shows (not white space, not inside
// script, style or template) lies below `element`; stops at the first.
bool has_visible_text(const GumboNode* element) {
  std::vector<const GumboNode*> stack{element};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (detail::is_text(n)) {
      if (!vyr_core::unicode::is_blank(detail::text_of(n))) return true;
      continue;
    }
    if (!detail::is_element(n) || detail::never_content(n)) continue;
    const GumboVector& kids = detail::children_of(n);
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(detail::child_at(kids, i));
  }
  return false;
}

bool is_inside(const GumboNode* n, const GumboNode* ancestor) {
  for (const GumboNode* p = n->parent; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

}  // namespace

// A candidate without visible text (an empty landmark, or one holding only
// meta tags) is passed over for the next, so an empty landmark never
// empties a page that has content.
ContentRoot find_content_root(const GumboNode* document) {
  for (Sel s : {Sel::Article, Sel::Main, Sel::RoleMain}) {
    const GumboNode* found = nullptr;
    const GumboNode* last_empty = nullptr;
    detail::select_all(document, s, [&](const GumboNode* el, std::size_t) {
      if (found) return;
      // Inside an empty candidate everything is empty too.
      if (last_empty && is_inside(el, last_empty)) return;
      if (has_visible_text(el))
        found = el;
      else
        last_empty = el;
    });
    if (found) return ContentRoot{ContentRoot::Kind::Element, found};
  }
  if (detail::select_first(document, Sel::Body)) return ContentRoot{ContentRoot::Kind::Body, nullptr};
  return ContentRoot{ContentRoot::Kind::Root, nullptr};
}

bool is_chrome_element(const GumboNode* element) {
  switch (detail::tag_of(element)) {
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
      return true;
    case GUMBO_TAG_ASIDE:
      return !detail::has_class(element, vocabulary::kCalloutClass);
    default:
      return false;
  }
}

}  // namespace vyr_html::readability
