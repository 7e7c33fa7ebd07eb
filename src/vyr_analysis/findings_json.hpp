// The members of a findings document that the skill scan and the skill
// format checks write alike: the head, each file, each finding's range, and
// the summary of severities, so both documents keep one shape.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "vyr_analysis/scan.hpp"
#include "vyr_core/json_writer.hpp"

namespace vyr_analysis::findings_json {

using vyr_core::scan::Severity;

// The severities of a document's findings.
struct Tally {
  std::array<std::size_t, 5> counts{};
  Severity max = Severity::Info;
  bool any = false;

  void add(Severity s) {
    ++counts[static_cast<std::size_t>(s)];
    if (!any || s > max) max = s;
    any = true;
  }
};

// Opens the document and its "files" array.
inline void begin(vyr_core::JsonWriter& w) {
  w.begin_object();
  w.key("version");
  w.uint(1);
  w.key("files");
  w.begin_array();
}

inline void file(vyr_core::JsonWriter& w, std::string_view path, std::size_t bytes, std::string_view status) {
  w.begin_object();
  w.member("path", path);
  w.key("bytes");
  w.uint(bytes);
  w.member("status", status);
  w.end_object();
}

// Closes "files" and opens "findings".
inline void begin_findings(vyr_core::JsonWriter& w) {
  w.end_array();
  w.key("findings");
  w.begin_array();
}

// A finding's "line", "column", "end_line" and "end_column".
inline void range(vyr_core::JsonWriter& w, std::size_t line, std::size_t column, std::size_t end_line,
                  std::size_t end_column) {
  w.key("line");
  w.uint(line);
  w.key("column");
  w.uint(column);
  w.key("end_line");
  w.uint(end_line);
  w.key("end_column");
  w.uint(end_column);
}

// Closes "findings", writes "summary" and closes the document.
inline void end(vyr_core::JsonWriter& w, std::size_t files, std::size_t findings, const Tally& t) {
  w.end_array();
  w.key("summary");
  w.begin_object();
  w.key("files");
  w.uint(files);
  w.key("findings");
  w.uint(findings);
  w.key("by_severity");
  w.begin_object();
  for (Severity s : {Severity::Critical, Severity::High, Severity::Medium, Severity::Low, Severity::Info}) {
    w.key(vyr_core::scan::severity_name(s));
    w.uint(t.counts[static_cast<std::size_t>(s)]);
  }
  w.end_object();
  w.key("max_severity");
  if (t.any)
    w.string(vyr_core::scan::severity_name(t.max));
  else
    w.null();
  w.key("flagged");
  w.boolean(t.any && t.max >= Severity::High);
  w.end_object();
  w.end_object();
}

}  // namespace vyr_analysis::findings_json
