#include "vyr_api/dispatch.hpp"

#include "vyr_core/json_ir.hpp"

namespace vyr_api {

namespace {

using Writer = std::string (*)(const vyr_core::Document&);

struct Format {
  std::string_view name;
  Writer write;  // null: not built yet
};

const Format kFormats[] = {
    {"html", nullptr},
    {"markdown", nullptr},
    {"md", nullptr},
    {"lml", nullptr},
    {"lml-conservative", nullptr},
    {"lml-moderate", nullptr},
    {"lml-aggressive", nullptr},
    {"lml-compact", nullptr},
    {"json", vyr_core::write_document_json},
};

}  // namespace

ApiResult<std::string> render_document(const vyr_core::Document& doc, std::string_view format) {
  for (const Format& f : kFormats) {
    if (f.name != format) continue;
    if (!f.write)
      return vyr_core::unexpected(
          Error{ErrorKind::NotImplemented, "the \"" + std::string(format) + "\" writer is not built yet"});
    return f.write(doc);
  }
  return vyr_core::unexpected(Error{ErrorKind::Value, "Unknown format: " + std::string(format)});
}

}  // namespace vyr_api
