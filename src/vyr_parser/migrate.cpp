// One pass over the lines with a stack of the skill blocks left open. A
// directive of one of the seventeen skill names opens one; "@end" closes the
// innermost: a container's becomes "@/name", a leaf's disappears, since v2
// leaves end at the next directive. Names are read as the directive parser
// reads them.
#include "vyr_parser/migrate.hpp"

#include <vector>

#include "vyr_core/unicode.hpp"
#include "vyr_parser/parse.hpp"

namespace vyr_parser {

namespace u = vyr_core::unicode;

std::string migrate_v1_to_v2(std::string_view source) {
  std::string out;
  if (source.empty()) return out;
  out.reserve(source.size());
  const bool final_line_feed = source.back() == '\n';
  if (final_line_feed) source.remove_suffix(1);

  std::vector<vyr_core::SkillBlockType> open;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = source.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    std::string_view line = source.substr(pos, last ? std::string_view::npos : nl - pos);
    const bool line_feed = !last || final_line_feed;
    std::string_view left = u::trim_start(line);

    if (u::trim_end(left) == "@end" && !open.empty()) {
      vyr_core::SkillBlockType type = open.back();
      open.pop_back();
      if (vyr_core::is_container(type)) {
        out.append(line.substr(0, line.size() - left.size()));
        out += "@/";
        out += vyr_core::directive_name(type);
        if (line_feed) out += '\n';
      }
    } else {
      if (left.size() > 1 && left[0] == '@' && left[1] != '/') {
        if (auto type = is_skill_block_type(directive_name_of(left))) open.push_back(*type);
      }
      out.append(line);
      if (line_feed) out += '\n';
    }
    if (last) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace vyr_parser
