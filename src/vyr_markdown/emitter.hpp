// The Markdown writer: a Document as Markdown for human readers and for tools
// that only read Markdown. One-way and lossy: attributes, ids, spans, table
// captions, most skill titles and all metadata but the title are dropped.
// Every inline run is written by the shared flattener in Markdown mode.
#pragma once

#include <string>

#include "vyr_core/model.hpp"

namespace vyr_markdown {

// The "markdown" (and "md") output format. Cannot fail. The result is empty
// for a document that writes nothing, and otherwise ends with exactly one
// line feed.
// `source_size` is the size of the text the document was read from, when the
// caller knows it (0 otherwise): the output is reserved from it, since
// reserving only takes address space while growing a large text by doubling
// copies it.
std::string render_markdown(const vyr_core::Document& doc, std::size_t source_size = 0);

namespace emitter {

std::string emit_markdown(const vyr_core::Document& doc, std::size_t source_size);

}  // namespace emitter

}  // namespace vyr_markdown
