// Rewrites a legacy v1 source, which closed every skill block with "@end",
// into v2 text: a container's "@end" becomes "@/skill", "@/scenario" or
// "@/artifact_skill", a leaf's "@end" line is dropped. A line-by-line text
// rewrite against a stack of open blocks, not a parse: every other line is
// copied byte for byte, so a source without "@end" lines comes back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vyr_parser {

// Never fails. "@end" lines with nothing open are kept as they are (the
// parser then rejects them).
std::string migrate_v1_to_v2(std::string_view source);

}  // namespace vyr_parser
