// Character references in Markdown text. The Markdown parser reports every
// "&name;", "&#digits;" and "&#xhex;" raw; these decode them as CommonMark
// does: named references from the HTML5 table (generated from Python's
// html.entities by gen_entities.py), numeric ones to their code point, with
// U+0000, surrogates and values past U+10FFFF becoming U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyr_markdown::entities {

// The replacement text of a named reference, given without "&" and ";".
std::optional<std::string_view> lookup(std::string_view name);

// Appends the decoded form of one reference written "&...;" to `out`; a
// name the table does not know, or a malformed reference, is kept as written.
void append_decoded(std::string_view reference, std::string& out);

}  // namespace vyr_markdown::entities
