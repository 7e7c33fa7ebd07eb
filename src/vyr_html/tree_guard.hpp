// The tree guard: a linear pre-pass over HTML text that keeps the HTML5
// parser away from the shapes its tree building handles in more than linear
// time or memory. It follows the tags with a simplified model of the
// parser's stack of open elements and list of open formatting elements, and
// leaves out (cuts from the text) start tags past kMaxHtmlTreeDepth or past
// the formatting budget, with their end tags, and attributes past
// kMaxHtmlAttributes. Text is never cut, so content lands in the element
// reached. Ordinary pages come through unchanged and uncopied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyr_html::detail {

// Returns the text to hand to the parser: `source` itself when nothing had
// to be cut, otherwise a view of `storage`, which receives the shortened copy.
std::string_view guard_tree(std::string_view source, std::string& storage);

}  // namespace vyr_html::detail
