// Parse errors: the one error value the source parser can return, and the
// textual form of a list of them that the module puts in its exception.
#pragma once

#include <string>
#include <vector>

#include "vyr_core/model.hpp"

namespace vyr_core {

struct ParseError {
  std::string message;
  Span span;
  // Where in the source the parser met the error (for a legacy source, its
  // first "@end" line), whatever the span of the textual form says.
  std::size_t at = 0;
  bool operator==(const ParseError&) const = default;
};

// "[ParseError { message: \"...\", span: Span { start: 0, end: 0 } }, ...]"
std::string format_parse_errors(const std::vector<ParseError>& errors);

}  // namespace vyr_core
