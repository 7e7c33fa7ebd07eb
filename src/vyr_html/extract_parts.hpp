// The pieces of extraction, internal to vyr_html: metadata reading
// (extract_metadata.cpp), the tidying of the converted document
// (extract_tidy.cpp) and URL resolution.
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>

#include "vyr_core/model.hpp"
#include "vyr_html/extract.hpp"

namespace vyr_html::extract {

struct PageMeta {
  std::string title;
  std::string author;
  std::string date;  // ISO 8601
  std::string site_name;
  std::string language;
  std::string url;  // canonical link or og:url
  std::string summary;
  std::string base_href;  // <base href>, as written
};

// One walk over the page (without recursion) reads the meta and link
// elements, JSON-LD blocks, time elements and the root's lang attribute.
PageMeta read_metadata(const GumboNode* document);

// Resolves `ref` against the absolute URL `base` (RFC 3986, section 5.2).
// A `ref` with a scheme, or an empty or non-absolute `base`, returns `ref`.
std::string resolve_url(std::string_view base, std::string_view ref);
bool is_absolute_url(std::string_view s);

// Collapses white space as a browser renders it (outside code), drops empty
// blocks and data: images, resolves URLs against `base`, turns links into
// their text when links are not wanted, and drops a first heading that only
// repeats `title`.
void tidy(vyr_core::Document& doc, const Options& options, std::string_view base, std::string_view title);

// The visible text of a block list, for length checks and the summary.
std::string plain_text(const vyr_core::Vector<vyr_core::Block>& blocks, std::size_t limit);

}  // namespace vyr_html::extract
