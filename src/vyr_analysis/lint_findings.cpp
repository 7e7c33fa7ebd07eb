// One pass over the source lines gathers where each id is declared (the
// first directive line whose attribute list carries it) and where each
// "@ref[...]" stands; the failures then look their places up.
#include "vyr_analysis/lint_findings.hpp"

#include <unordered_map>
#include <vector>

#include "vyr_analysis/finding.hpp"
#include "vyr_analysis/lint.hpp"
#include "vyr_parser/parse.hpp"

namespace vyr_analysis {

namespace {

struct Places {
  std::unordered_map<std::string, std::size_t> declared;                 // id -> its directive line
  std::unordered_map<std::string, std::vector<std::size_t>> references;  // target -> each "@ref["
};

// Two scans of the source. The first records the byte offset of each "@ref[" whose target closes
// with ']' before any line break; the second looks at each line that starts, after spaces or tabs,
// with '@', and parses the bracketed attribute list right after the directive name.
Places gather(std::string_view s) {
  Places out;
  // 5 is the length of "@ref["; searching again from past it moves on to the next occurrence.
  for (std::size_t at = s.find("@ref["); at != std::string_view::npos; at = s.find("@ref[", at + 5)) {
    const std::size_t close = s.find_first_of("]\n", at + 5);
    // A target cut by a line break, or never closed, is skipped.
    if (close == std::string_view::npos || s[close] != ']') continue;
    // The target is taken as written, unparsed: "@ref[fig1]" files the offset of its '@' under
    // "fig1".
    out.references[std::string(s.substr(at + 5, close - at - 5))].push_back(at);
  }
  for (std::size_t begin = 0; begin < s.size();) {
    std::size_t end = s.find('\n', begin);
    if (end == std::string_view::npos) end = s.size();
    std::size_t i = begin;
    while (i < end && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < end && s[i] == '@') {
      std::size_t open = i + 1;
      while (open < end && s[open] != '[' && s[open] != ' ' && s[open] != ':') ++open;
      const std::size_t close = open < end && s[open] == '[' ? s.find(']', open) : std::string_view::npos;
      if (close != std::string_view::npos && close < end) {
        const vyr_core::Attrs attrs = vyr_parser::parse_attrs(s.substr(open + 1, close - open - 1));
        // emplace keeps the first declaration of an id; the stored offset is that of the '@', not
        // of the line start.
        if (attrs.id) out.declared.emplace(std::string(*attrs.id), i);
      }
    }
    begin = end + 1;
  }
  return out;
}

}  // namespace

// begin and end are byte offsets into source; a failure with no place keeps 0 and 0, the start of
// the file.
std::string lint_findings_json(const vyr_core::Document& doc, std::string_view source, std::string_view path) {
  using vyr_core::lint::DocLintCheck;
  // Indexed by the check's enumeration value, so the ids must follow DocLintCheck's order, VYR001
  // first.
  static constexpr RuleRef kRules[] = {rule_ref("VYR001"), rule_ref("VYR002"), rule_ref("VYR003"), rule_ref("VYR004"),
                                       rule_ref("VYR005"), rule_ref("VYR006"), rule_ref("VYR007"), rule_ref("VYR008"),
                                       rule_ref("VYR009"), rule_ref("VYR010")};
  const std::vector<vyr_core::lint::DocLintResult> records = vyr_core::lint::lint_document(doc);
  const Places places = gather(source);
  std::unordered_map<std::string, std::size_t> seen;  // target -> failures placed so far
  std::vector<Finding> findings;
  for (const auto& r : records) {
    if (r.passed) continue;
    std::size_t begin = 0, end = 0;
    auto at_declaration = [&](const std::optional<std::string>& id) {
      if (!id) return false;
      auto it = places.declared.find(*id);
      if (it == places.declared.end()) return false;
      begin = it->second;
      end = source.find('\n', begin);
      if (end == std::string_view::npos) end = source.size();
      return true;
    };
    if (r.check == DocLintCheck::BrokenReferences && r.subject) {
      auto it = places.references.find(*r.subject);
      if (it != places.references.end()) {
        // Counts failures per target: the n-th failure for "x" goes to the n-th "@ref[x]", and any
        // beyond the last occurrence all stay on the last one.
        const std::size_t n = seen[*r.subject]++;
        begin = it->second[std::min(n, it->second.size() - 1)];
        // Spans "@ref[", the target and "]": 5 plus the target's length plus 1.
        end = begin + 6 + r.subject->size();
      }
    } else if (r.check == DocLintCheck::UndefinedTerms && r.subject && !at_declaration(r.block_id)) {
      // The first occurrence anywhere in the source, matched in the case the term was written; it
      // need not lie inside the claim.
      const std::size_t used = source.find(*r.subject);
      if (used != std::string_view::npos) {
        begin = used;
        end = used + r.subject->size();
      }
    } else {
      at_declaration(r.block_id);
    }
    const RuleRef ref = kRules[static_cast<std::size_t>(r.check)];
    std::string message = r.message;
    // For example "Table has no headers or no data rows [t1]".
    if (r.block_id) message += " [" + *r.block_id + "]";
    // For the ten lint rules this agrees with the table's defaults: the Error checks are the High
    // rules and the Warning checks the Medium ones.
    const Severity severity = r.severity == vyr_core::lint::DocLintSeverity::Error ? Severity::High : Severity::Medium;
    findings.push_back(Finding{ref, severity, std::move(message), 0, begin, end, {}, {}});
  }
  return write_findings({FileEntry{path, source, "linted"}}, std::move(findings));
}

}  // namespace vyr_analysis
