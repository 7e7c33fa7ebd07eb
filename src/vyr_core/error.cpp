/*
 * Renders a list of parse errors as one bracketed text, entries separated by ", ", each with its
 * message and span start and end; an empty list gives "[]".
 */
#include "vyr_core/error.hpp"

namespace vyr_core {

std::string format_parse_errors(const std::vector<ParseError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += "ParseError { message: \"";
    out += errors[i].message;
    out += "\", span: Span { start: ";
    out += std::to_string(errors[i].span.start);
    out += ", end: ";
    out += std::to_string(errors[i].span.end);
    out += " } }";
  }
  out += "]";
  return out;
}

}  // namespace vyr_core
