// Reading one JSON string leniently, for readers of JSON written by others
// (JSON-LD in web pages, agents' MCP configurations): escapes decoded,
// surrogate pairs joined, a lone surrogate or a bad \u escape turned into
// U+FFFD or dropped rather than refused. The typed JSON IR reader has its
// own strict reading with positions for its messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyr_core::json_string {

// Reads the string whose opening quote is s[i] into `out` (cleared first).
// Returns the index just past the closing quote, or std::string_view::npos
// when the text ends first or a \u escape is cut short.
std::size_t read(std::string_view s, std::size_t i, std::string& out);

}  // namespace vyr_core::json_string
