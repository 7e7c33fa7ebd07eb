// Attribute lists: "id, key=value, key='quoted value'". Parts are split at
// every comma (quotes do not protect commas); a bare first part is the id; a
// later "id=" replaces it; other bare parts are ignored.
#include "vyr_core/unicode.hpp"
#include "vyr_parser/parse.hpp"

namespace vyr_parser {

using namespace vyr_core;

namespace {

// One layer of matching double or single quotes. A lone quote character both
// starts and ends with itself but has no inner text; it is kept as it is.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

Attrs parse_attrs(std::string_view text) {
  Attrs attrs;
  std::string_view t = unicode::trim(text);
  if (t.empty()) return attrs;
  std::vector<OrderedMap::Entry> pairs;
  bool first = true;
  for (std::size_t start = 0;;) {
    std::size_t comma = t.find(',', start);
    std::string_view part =
        unicode::trim(t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = unicode::trim(part.substr(0, eq));
      std::string_view value = unquote(unicode::trim(part.substr(eq + 1)));
      if (key == "id")
        attrs.id = std::string(value);
      else
        pairs.emplace_back(std::string(key), std::string(value));
    } else if (first) {
      attrs.id = std::string(unquote(part));
    }
    first = false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  attrs.pairs = OrderedMap::from_entries(std::move(pairs));
  return attrs;
}

}  // namespace vyr_parser
