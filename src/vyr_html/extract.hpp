// Main-content extraction: the text of a web page that a reader came for,
// without the navigation, teasers, share bars, comment threads and footers
// around it, plus the page's metadata (title, author, date, site name,
// language, canonical URL, summary). The page goes through the same parser
// and the same element conversion as import_html; extraction only decides
// which subtree is converted and which elements inside it are left out,
// then tidies the result for machine readers (white space collapsed as a
// browser renders it, no empty blocks, no inline data images, URLs made
// absolute).
#pragma once

#include <string>
#include <string_view>

#include "vyr_core/model.hpp"

namespace vyr_html {

namespace extract {

enum class Favor { Precision, Balanced, Recall };

struct Options {
  bool include_comments = false;
  bool include_tables = true;
  bool include_images = true;
  bool include_links = true;
  Favor favor = Favor::Balanced;
  std::string base_url;  // empty: <base href>, else the canonical URL
};

// Never fails: every text parses into a page. Throws only std::bad_alloc.
vyr_core::Document extract(std::string_view source, const Options& options);

}  // namespace extract

}  // namespace vyr_html
