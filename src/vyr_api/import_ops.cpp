// import_markdown, import_html and clean_html: foreign text to JSON IR; and
// import_to, foreign text to any output format. The importers accept any
// text; only running out of memory can stop them.
#include "vyr_api/api.hpp"
#include "vyr_api/dispatch.hpp"
#include "vyr_api/source.hpp"
#include "vyr_core/arena.hpp"
#include "vyr_core/json_ir.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_html/importer.hpp"
#include "vyr_markdown/importer.hpp"
#include "vyr_skill/skill_md_import.hpp"

namespace vyr_api {

namespace {

std::size_t expected_json(std::string_view source) { return source.size() * vyr_core::kJsonIrBytesPerSourceByte; }

}  // namespace

// The Markdown parser hands its input's bytes over as they are: a byte
// that is not UTF-8 becomes U+FFFD before it starts.
ApiResult<std::string> import_markdown(std::string_view source) {
  vyr_core::ArenaScope arena;
  std::string storage;
  std::string_view text = vyr_core::unicode::well_formed_utf8(without_bom(source), storage);
  return vyr_core::write_document_json(vyr_markdown::import_markdown(text), expected_json(source));
}

ApiResult<std::string> import_html(std::string_view source, bool strip_chrome) {
  vyr_core::ArenaScope arena;
  return vyr_core::write_document_json(vyr_html::import_html(without_bom(source), strip_chrome), expected_json(source));
}

ApiResult<std::string> import_to(std::string_view source, std::string_view kind, std::string_view format,
                                 bool strip_chrome) {
  vyr_core::ArenaScope arena;
  vyr_core::Document doc;
  std::string storage;
  if (kind == "html") {
    doc = vyr_html::import_html(without_bom(source), strip_chrome);
  } else if (kind == "markdown") {
    doc = vyr_markdown::import_markdown(vyr_core::unicode::well_formed_utf8(without_bom(source), storage));
  } else if (kind == "skill-md") {
    std::string_view text = vyr_core::unicode::well_formed_utf8(without_bom(source), storage);
    doc.blocks.push_back(vyr_skill::skill_md_import::import_skill_md(text).block);
  } else {
    return vyr_core::unexpected(Error{"Unknown kind: " + std::string(kind) + " (html, markdown or skill-md)"});
  }
  return render_document(doc, format, source.size());
}

ApiResult<std::string> clean_html(std::string_view source) {
  vyr_core::ArenaScope arena;
  return vyr_core::write_document_json(vyr_html::import_html(without_bom(source), true), expected_json(source));
}

}  // namespace vyr_api
