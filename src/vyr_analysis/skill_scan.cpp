// The whole skill: each file scanned by its kind, flows between a file and a
// script it runs, then byte offsets turned into lines and columns (one sorted
// sweep per file) and the findings JSON written.
#include "vyr_analysis/skill_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "vyr_analysis/findings_json.hpp"
#include "vyr_analysis/skill_scan_rules.hpp"
#include "vyr_analysis/skill_scan_text.hpp"
#include "vyr_core/json_writer.hpp"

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

struct Resolved {
  const FileState* file;
  const LocalFinding* finding;
  Position begin, end;
  std::vector<Position> evidence;
};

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
    } else {
      st.findings = scan_text(f.data, kind_of(f.path), 0);
    }
    states.push_back(std::move(st));
  }
  cross_file_flows(states);

  // Positions, one sweep per file.
  std::vector<Resolved> all;
  for (const FileState& st : states) {
    std::vector<std::size_t> offsets;
    for (const LocalFinding& f : st.findings) {
      offsets.push_back(f.begin);
      offsets.push_back(f.end);
      for (const LocalEvidence& e : f.evidence) offsets.push_back(e.begin);
    }
    std::vector<std::size_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<Position> pos = positions(st.file.data, sorted);
    auto at = [&](std::size_t off) {
      return pos[static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), off) - sorted.begin())];
    };
    for (const LocalFinding& f : st.findings) {
      Resolved r{&st, &f, at(f.begin), at(f.end), {}};
      for (const LocalEvidence& e : f.evidence) r.evidence.push_back(e.line ? Position{e.line, e.column} : at(e.begin));
      all.push_back(std::move(r));
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Resolved& a, const Resolved& b) {
    if (a.file != b.file) return a.file < b.file;  // states are in path order
    if (a.begin.line != b.begin.line) return a.begin.line < b.begin.line;
    if (a.begin.column != b.begin.column) return a.begin.column < b.begin.column;
    return a.finding->rule < b.finding->rule;
  });

  namespace fj = findings_json;
  fj::Tally tally;
  std::string out;
  vyr_core::JsonWriter w(out);
  fj::begin(w);
  for (const FileState& st : states) fj::file(w, st.file.path, st.file.data.size(), st.status);
  fj::begin_findings(w);
  for (const Resolved& r : all) {
    const LocalFinding& f = *r.finding;
    const RuleInfo& info = rule_info(f.rule);
    tally.add(f.severity);
    w.begin_object();
    w.member("rule_id", info.id);
    w.member("severity", severity_name(f.severity));
    w.member("category", info.category);
    w.member("message", valid_text(f.message));
    w.member("file", r.file->file.path);
    fj::range(w, r.begin.line, r.begin.column, r.end.line, r.end.column);
    w.member("snippet", excerpt(r.file->file.data, f.begin, f.end));
    w.key("evidence");
    w.begin_array();
    for (std::size_t k = 0; k < f.evidence.size(); ++k) {
      const LocalEvidence& e = f.evidence[k];
      w.begin_object();
      w.member("note", e.note);
      w.member("file", e.file.empty() ? r.file->file.path : std::string_view(e.file));
      w.key("line");
      w.uint(r.evidence[k].line);
      w.key("column");
      w.uint(r.evidence[k].column);
      w.member("snippet", e.decoded.empty() ? excerpt(r.file->file.data, e.begin, e.end) : valid_text(e.decoded));
      w.key("decoded");
      w.boolean(!e.decoded.empty() && e.file.empty());
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  fj::end(w, states.size(), all.size(), tally);
  return out;
}

std::string skill_rules_json() {
  std::string out;
  vyr_core::JsonWriter w(out);
  w.begin_array();
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const RuleInfo& info = rule_info(static_cast<RuleId>(i));
    w.begin_object();
    w.member("id", info.id);
    w.member("category", info.category);
    w.member("title", info.title);
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace vyr_analysis::skill_scan
