// scan_skill: the whole-skill scan over (path, bytes) pairs; rules: the
// table of every rule any analysis reports.
#include <algorithm>

#include "vyr_analysis/rules.hpp"
#include "vyr_analysis/skill_scan.hpp"
#include "vyr_api/api.hpp"
#include "vyr_core/arena.hpp"

namespace vyr_api {

// Every path must be non-empty. The files are sorted by path, so the scan always sees them in the
// same order and equal paths end up side by side. For example, paths "b", "a", "b" sort to "a",
// "b", "b", and the call returns "Duplicate path: b" before any scanning.
ApiResult<std::string> scan_skill(const std::vector<std::pair<std::string_view, std::string_view>>& files) {
  // Opened before `in` and before anything the scan builds, so those values are destroyed before
  // the arena is released.
  vyr_core::ArenaScope arena;
  std::vector<vyr_analysis::skill_scan::SkillFile> in;
  in.reserve(files.size());
  for (const auto& [path, data] : files) {
    if (path.empty()) return vyr_core::unexpected(Error{"Empty path"});
    in.push_back({path, data});
  }
  std::sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  // After the sort, any duplicate path sits next to its twin, so one pass over neighbouring pairs
  // finds it.
  for (std::size_t i = 1; i < in.size(); ++i)
    if (in[i].path == in[i - 1].path) return vyr_core::unexpected(Error{"Duplicate path: " + std::string(in[i].path)});
  return vyr_analysis::skill_scan::scan_skill_json(std::move(in));
}

// Opens a scope like every entry point; what leaves the call is the plain JSON text.
ApiResult<std::string> rules() {
  vyr_core::ArenaScope arena;
  return vyr_analysis::rules_json();
}

// Severity names from most to least severe, in the order of the list below.
std::vector<std::string_view> severity_scale() {
  using vyr_analysis::Severity;
  std::vector<std::string_view> out;
  for (Severity s : {Severity::Critical, Severity::High, Severity::Medium, Severity::Low, Severity::Info})
    out.push_back(vyr_analysis::severity_name(s));
  return out;
}

}  // namespace vyr_api
