// The HTML writer: a Document as one complete HTML5 page, plain markup with
// a fixed "vyr-" class vocabulary for what HTML has no element of its own
// (callouts, semantic and skill blocks, references, footnotes), so that the
// HTML importer can read the page back into the same kinds of blocks.
// Link and media addresses that would run script are written empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vyr_core/model.hpp"

namespace vyr_html {

// The page for `doc`; the "html" output format. Cannot fail.
// `source_size` is the size of the text the document was read from, when the
// caller knows it (0 otherwise): the output is reserved from it, since
// reserving only takes address space while growing a large text by doubling
// copies it.
std::string render_html(const vyr_core::Document& doc, std::size_t source_size = 0);

namespace emitter {

// The whole page: head with title and description, then every block at
// level 2.
std::string emit_html(const vyr_core::Document& doc, std::size_t source_size);

// Appends one block. `level` picks the heading of a section (h2 at level 2,
// never deeper than h6); only sections raise it for their children.
void emit_block(std::string& out, const vyr_core::Block& block, std::uint8_t level);

// Appends a run of inlines.
void emit_inlines(std::string& out, const vyr_core::InlineRun& inlines);

// `text` with "&", "<", ">" and the double quote replaced by their
// character references; every other byte is copied. Serves element text and
// attribute values alike.
std::string escape_html(std::string_view text);
// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

// Whether a link or media address would run script or reach local files if
// followed or loaded. The address is read as a browser reads it: leading
// U+0000..U+0020 skipped, tabs and line breaks removed anywhere, the scheme
// compared without regard to case. True for "javascript:", "vbscript:",
// "file:", and "data:" other than "data:image/png", "data:image/gif",
// "data:image/jpeg" and "data:image/webp".
bool is_unsafe_url(std::string_view url);

}  // namespace emitter

}  // namespace vyr_html
