// The VYR source writer: a Document as VYR text that the parser reads back
// as the same document, spans aside. Output is canonical: one blank line
// between blocks, attributes as "[id, key=value, ...]" with the id first and
// the pairs in key order, "- " and "1. " list markers, fenced code where it
// fits, each paragraph on one line.
//
// What the language cannot say is written in the nearest form that keeps
// every character of text (the README lists these limits): literal text is
// split into more Text nodes where a markup character had to be escaped,
// line breaks become spaces or line feeds, a section keeps only the children
// its body can hold and the rest follow it, and so on.
#pragma once

#include <string>

#include "vyr_core/model.hpp"

namespace vyr_source {

// The "vyr" output format. Cannot fail. Empty for an empty document,
// otherwise ends with exactly one line feed. `source_size` (0 when unknown)
// reserves the output.
std::string render_vyr(const vyr_core::Document& doc, std::size_t source_size = 0);

}  // namespace vyr_source
