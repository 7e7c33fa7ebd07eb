/*
 * Maps a format name to the function that writes a document in it, by a linear search of one fixed
 * table where the first exact name match wins. Aliases such as "markdown" and "md" share one
 * writer.
 */
#include "vyr_api/dispatch.hpp"

#include "vyr_core/json_ir.hpp"
#include "vyr_html/emitter.hpp"
#include "vyr_lml/emitter.hpp"
#include "vyr_markdown/emitter.hpp"
#include "vyr_source/emitter.hpp"

namespace vyr_api {

namespace {

using Writer = std::string (*)(const vyr_core::Document&, std::size_t source_size);

struct Format {
  std::string_view name;
  Writer write;
};

// The json entry is a captureless lambda, so it converts to Writer; it scales source_size up to a
// JSON IR estimate by kJsonIrBytesPerSourceByte, as parse and infer do.
const Format kFormats[] = {
    {"html", vyr_html::render_html},
    {"markdown", vyr_markdown::render_markdown},
    {"md", vyr_markdown::render_markdown},
    {"lml", vyr_lml::render_lml},
    {"lml-conservative", vyr_lml::render_lml_conservative},
    {"lml-moderate", vyr_lml::render_lml_moderate},
    {"lml-aggressive", vyr_lml::render_lml_aggressive},
    {"lml-compact", vyr_lml::render_lml_skill_compact},
    {"vyr", vyr_source::render_vyr},
    {"json", [](const vyr_core::Document& doc,
                std::size_t n) { return vyr_core::write_document_json(doc, n * vyr_core::kJsonIrBytesPerSourceByte); }},
};

}  // namespace

ApiResult<std::string> render_document(const vyr_core::Document& doc, std::string_view format,
                                       std::size_t source_size) {
  for (const Format& f : kFormats) {
    if (f.name == format) return f.write(doc, source_size);
  }
  return vyr_core::unexpected(Error{"Unknown format: " + std::string(format)});
}

}  // namespace vyr_api
