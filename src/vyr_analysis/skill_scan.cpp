// The whole skill: each file scanned by its kind, flows between a file and a
// script it runs, then byte offsets turned into lines and columns (one sorted
// sweep per file) and the findings JSON written.
#include "vyr_analysis/skill_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "vyr_analysis/finding.hpp"
#include "vyr_analysis/skill_scan_mcp.hpp"
#include "vyr_analysis/skill_scan_rules.hpp"
#include "vyr_analysis/skill_scan_text.hpp"
#include "vyr_skill/skill_md.hpp"

namespace vyr_analysis::skill_scan {

namespace {

using namespace detail;

constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
constexpr std::size_t kBinaryProbe = 8192;
constexpr std::size_t kMaxCrossFiles = 64;  // files compared pairwise for cross-file flows

struct FileState {
  SkillFile file;
  std::string_view status;
  std::vector<LocalFinding> findings;
};

bool ends_with_folded(std::string_view s, std::string_view suffix) {
  if (suffix.size() > s.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string_view basename(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

TextKind kind_of(std::string_view path) {
  if (ends_with_folded(path, ".md") || ends_with_folded(path, ".markdown") || ends_with_folded(path, ".mdx"))
    return TextKind::Markdown;
  std::string_view base = basename(path);
  if (base.rfind("requirements", 0) == 0 && ends_with_folded(base, ".txt")) return TextKind::Requirements;
  if (base == "package.json") return TextKind::PackageJson;
  return TextKind::Code;
}

bool is_binary(std::string_view data) {
  return data.substr(0, std::min(data.size(), kBinaryProbe)).find('\0') != std::string_view::npos;
}

const LocalFinding* find_rule(const std::vector<LocalFinding>& fs, RuleId rule) {
  for (const LocalFinding& f : fs)
    if (f.rule == rule) return &f;
  return nullptr;
}

// Whether `text` names the file at `path`: its file name, or its stem (a
// Python import, a require) when that is long enough to mean something.
bool names(std::string_view text, std::string_view path) {
  std::string_view base = basename(path);
  if (base.size() >= 4 && text.find(base) != std::string_view::npos) return true;
  std::string_view stem = base.substr(0, base.rfind('.'));
  return stem.size() >= 4 && stem.size() < base.size() && text.find(stem) != std::string_view::npos;
}

// A file holding a source alone and another holding a sink alone, where one
// names the other or a third file (SKILL.md running both) names both: the
// flow crosses the file boundary.
void cross_file_flows(std::vector<FileState>& files) {
  if (files.size() < 2 || files.size() > kMaxCrossFiles) return;
  // Each look-up reads a whole file; a fixed number of them keeps the pass
  // linear however many files hold sources and sinks.
  std::size_t budget = 4 * kMaxCrossFiles;
  for (std::size_t a = 0; a < files.size(); ++a) {
    const LocalFinding* src = find_rule(files[a].findings, kRuleSource);
    if (!src) continue;
    for (std::size_t b = 0; b < files.size(); ++b) {
      if (a == b) continue;
      const LocalFinding* sink = find_rule(files[b].findings, kRuleSink);
      if (!sink) continue;
      const SkillFile &fa = files[a].file, &fb = files[b].file;
      if (budget == 0) return;
      --budget;
      bool linked = names(fa.data, fb.path) || names(fb.data, fa.path);
      for (std::size_t c = 0; !linked && c < files.size() && budget > 0; ++c) {
        if (c == a || c == b || kind_of(files[c].file.path) != TextKind::Markdown) continue;
        --budget;
        linked = names(files[c].file.data, fa.path) && names(files[c].file.data, fb.path);
      }
      if (!linked) continue;
      LocalFinding f{kRuleFlow,
                     Severity::Critical,
                     "Sensitive data read in " + std::string(fa.path) + " reaches a sink in " + std::string(fb.path),
                     sink->begin,
                     sink->end,
                     {}};
      const Position where = positions(fa.data, {src->begin})[0];
      f.evidence.push_back(LocalEvidence{sink->begin, sink->end, "source", excerpt(fa.data, src->begin, src->end),
                                         std::string(fa.path), where.line, where.column});
      f.evidence.push_back(LocalEvidence{sink->begin, sink->end, "sink", {}, {}, 0, 0});
      files[b].findings.push_back(std::move(f));
      return;
    }
  }
}

}  // namespace

std::string scan_skill_json(std::vector<SkillFile> files) {
  std::sort(files.begin(), files.end(), [](const SkillFile& a, const SkillFile& b) { return a.path < b.path; });
  std::vector<FileState> states;
  states.reserve(files.size());
  for (const SkillFile& f : files) {
    FileState st{f, "scanned", {}};
    if (f.data.size() > kMaxFileBytes) {
      st.status = "too-large";
      st.findings.push_back(
          LocalFinding{kRuleSkipped, Severity::Info, "File larger than the scan's limit, not scanned", 0, 0, {}});
    } else if (is_binary(f.data)) {
      st.status = "binary";
      st.findings.push_back(LocalFinding{kRuleSkipped, Severity::Info, "Binary file, not scanned", 0, 0, {}});
    } else if (is_agent_config(f.path)) {
      st.findings = scan_agent_config(f.data);
    } else {
      st.findings = scan_text(f.data, kind_of(f.path), 0);
      if (basename(f.path) == "SKILL.md" && !vyr_skill::skill_md::read_layout(f.data).closed)
        st.findings.push_back(LocalFinding{rule_ref("SS191"),
                                           Severity::Info,
                                           "SKILL.md has no front matter (a --- block with name and description)",
                                           0,
                                           0,
                                           {}});
    }
    states.push_back(std::move(st));
  }
  cross_file_flows(states);

  std::vector<FileEntry> entries;
  entries.reserve(states.size());
  std::vector<Finding> all;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const FileState& st = states[i];
    entries.push_back(FileEntry{st.file.path, st.file.data, st.status});
    for (const LocalFinding& f : st.findings) {
      Finding g{f.rule, f.severity, f.message, i, f.begin, f.end, {}, {}};
      for (const LocalEvidence& e : f.evidence)
        g.evidence.push_back(Evidence{e.note, e.begin, e.end, e.file, Position{e.line, e.column}, e.decoded});
      all.push_back(std::move(g));
    }
  }
  return write_findings(entries, std::move(all));
}

}  // namespace vyr_analysis::skill_scan
