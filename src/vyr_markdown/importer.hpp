// Markdown import: CommonMark text (with GFM pipe tables, no other
// extension) into a Document. Headings become sections that hold only their
// title; a leading level-1 heading becomes the document title.
#pragma once

#include <string>
#include <string_view>

#include "vyr_core/model.hpp"

namespace vyr_markdown {

namespace importer {

// Never fails. Throws only std::bad_alloc.
vyr_core::Document import(std::string_view source);

// Visible text of a run: text, code, image alt text and the content of
// emphasis, strong and links; a break is one space; references and
// footnotes give nothing. Used for image alt text and the title.
std::string inlines_to_plain_text(const vyr_core::InlineRun& inlines);

}  // namespace importer

inline vyr_core::Document import_markdown(std::string_view source) { return importer::import(source); }

}  // namespace vyr_markdown
