// lint_skill: the format checks of a skill folder over (path, bytes) pairs.
#include <algorithm>

#include "vyr_analysis/skill_format.hpp"
#include "vyr_api/api.hpp"
#include "vyr_core/arena.hpp"

namespace vyr_api {

ApiResult<std::string> lint_skill(const std::vector<std::pair<std::string_view, std::string_view>>& files,
                                  std::string_view folder, std::optional<bool> complete) {
  vyr_core::ArenaScope arena;
  std::vector<vyr_analysis::skill_format::SkillFile> in;
  in.reserve(files.size());
  bool skill_md = false;
  for (const auto& [path, data] : files) {
    if (path.empty()) return vyr_core::unexpected(Error{"Empty path"});
    skill_md = skill_md || path == "SKILL.md";
    in.push_back({path, data});
  }
  if (!skill_md) return vyr_core::unexpected(Error{"No SKILL.md among the files"});
  std::sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < in.size(); ++i)
    if (in[i].path == in[i - 1].path) return vyr_core::unexpected(Error{"Duplicate path: " + std::string(in[i].path)});
  // A lone SKILL.md says nothing about the folder around it, so its links
  // are checked only when told that the files are the whole folder.
  const bool check_links = complete.value_or(in.size() > 1);
  return vyr_analysis::skill_format::lint_skill(std::move(in), folder, check_links);
}

}  // namespace vyr_api
