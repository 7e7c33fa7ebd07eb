// Flattening an inline run to one string: the visible words (Plain), or
// inline Markdown syntax (Markdown). Plain text is copied byte for byte.
// Markdown escapes only what would read back as something else: a "<" that
// opens raw HTML, and inline code fenced by a longer backtick run where it
// holds backticks. Nothing is trimmed or collapsed.
#pragma once

#include <string>

#include "vyr_core/model.hpp"

namespace vyr_core {

enum class TextMode { Plain, Markdown };

std::string inlines_to_text(const InlineRun& inlines, TextMode mode);
// Appends to `out` instead of returning a new string.
void append_inlines_text(std::string& out, const InlineRun& inlines, TextMode mode);

}  // namespace vyr_core
