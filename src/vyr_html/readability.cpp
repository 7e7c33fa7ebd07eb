// Chrome removal: where a page's main content is, and which elements around
// it are page chrome. The content root is the first article, else the first
// main, else the first element whose role is main (first in document order
// over the whole page); without one, the body's children are imported with
// navigation, headers, footers and asides among them left out.
#include "vyr_html/convert.hpp"
#include "vyr_html/page.hpp"
#include "vyr_html/selectors.hpp"
#include "vyr_html/vocabulary.hpp"

namespace vyr_html::readability {

using detail::Sel;

ContentRoot find_content_root(const GumboNode* document) {
  for (Sel s : {Sel::Article, Sel::Main, Sel::RoleMain}) {
    if (const GumboNode* el = detail::select_first(document, s)) return ContentRoot{ContentRoot::Kind::Element, el};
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
