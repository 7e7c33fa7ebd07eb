// The rule table's look-up by id at run time and its JSON form.
#include "vyr_analysis/rules.hpp"

#include "vyr_core/json_writer.hpp"

namespace vyr_analysis {

// Every enumerator has a case; the final return gives an empty name only to a value outside the
// enumeration.
std::string_view family_name(RuleFamily f) {
  switch (f) {
    case RuleFamily::SkillScan:
      return "skill-scan";
    case RuleFamily::SkillFormat:
      return "skill-format";
    case RuleFamily::Lint:
      return "lint";
    case RuleFamily::DocumentScan:
      return "document-scan";
    case RuleFamily::Suppression:
      return "suppression";
  }
  return "";
}

// A linear scan in table order with an exact, case-sensitive match; the first row with the id
// wins, and nullptr comes back when none matches.
const Rule* find_rule(std::string_view id) {
  for (const Rule& r : all_rules())
    if (r.id == id) return &r;
  return nullptr;
}

std::string rules_json() {
  std::string out;
  vyr_core::JsonWriter w(out);
  w.begin_array();
  for (const Rule& r : all_rules()) {
    w.begin_object();
    w.member("id", r.id);
    w.member("family", family_name(r.family));
    w.member("name", r.name);
    w.member("category", r.category);
    w.member("title", r.title);
    w.member("help", r.help);
    // Uses the scan's severity names, brought in by the header's using declaration.
    w.member("severity", severity_name(r.severity));
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace vyr_analysis
