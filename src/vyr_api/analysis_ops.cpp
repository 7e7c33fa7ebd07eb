// lint, scan and infer: parse the source, run one analysis over the document,
// and write its result as pretty JSON (the records, the findings, or the
// annotated document as JSON IR).
#include "vyr_analysis/infer.hpp"
#include "vyr_analysis/lint.hpp"
#include "vyr_analysis/lint_findings.hpp"
#include "vyr_analysis/scan.hpp"
#include "vyr_analysis/scan_locations.hpp"
#include "vyr_api/api.hpp"
#include "vyr_api/source.hpp"
#include "vyr_core/arena.hpp"
#include "vyr_core/json_ir.hpp"
#include "vyr_skill/skill_md_import.hpp"

namespace vyr_api {

ApiResult<std::string> lint(std::string_view source) {
  // Opened first and held until the return, so parsing and writing both run inside this call's
  // arena scope.
  vyr_core::ArenaScope arena;
  VYR_TRY(doc, parse_source(source));
  return vyr_core::lint::write_lint_json(vyr_core::lint::lint_document(*doc));
}

ApiResult<std::string> lint_findings(std::string_view source, std::string_view path) {
  vyr_core::ArenaScope arena;
  VYR_TRY(doc, parse_source(source));
  // Takes the source as well as the document, so that each failure can be placed in it and shown
  // under `path`.
  return vyr_analysis::lint_findings_json(*doc, source, path);
}

ApiResult<std::string> scan(std::string_view source) {
  vyr_core::ArenaScope arena;
  VYR_TRY(doc, parse_source(source));
  return vyr_core::scan::write_scan_json(vyr_core::scan::scan_document(*doc));
}

ApiResult<std::string> scan_locations(std::string_view source, std::string_view kind) {
  vyr_core::ArenaScope arena;
  // Locations are measured in the text without its byte order mark, while the vyr branch still
  // hands the raw source to parse_source.
  const std::string_view text = without_bom(source);
  if (kind == "vyr") {
    VYR_TRY(doc, parse_source(source));
    return vyr_core::scan::scan_locations_json(*doc, text, vyr_core::scan::LocateOptions{0, true});
  }
  if (kind == "skill-md") {
    // A SKILL.md never fails here: its imported skill becomes the single block of a fresh
    // document, and its body offset takes the place of the vyr branch's 0.
    vyr_core::Document doc;
    doc.blocks.push_back(vyr_skill::skill_md_import::import_skill_md(text).block);
    const std::size_t body = vyr_skill::skill_md_import::body_offset(text);
    return vyr_core::scan::scan_locations_json(doc, text, vyr_core::scan::LocateOptions{body, false});
  }
  // Reached only for an unknown kind, before anything is parsed.
  return vyr_core::unexpected(Error{"Unknown kind: " + std::string(kind) + " (vyr or skill-md)"});
}

ApiResult<std::string> infer(std::string_view source, double min_confidence) {
  vyr_core::ArenaScope arena;
  VYR_TRY(doc, parse_source(source));
  // Annotates the parsed document in place under min_confidence, then writes the annotated tree as
  // JSON IR, reserving kJsonIrBytesPerSourceByte bytes per source byte.
  vyr_core::infer::annotate_semantics(*doc, vyr_core::infer::InferConfig{min_confidence});
  return vyr_core::write_document_json(*doc, source.size() * vyr_core::kJsonIrBytesPerSourceByte);
}

}  // namespace vyr_api
