// parse, compile and render: VYR source or JSON IR in, one format out.
#include "vyr_api/api.hpp"
#include "vyr_api/dispatch.hpp"
#include "vyr_api/source.hpp"
#include "vyr_core/arena.hpp"
#include "vyr_core/json_ir.hpp"

namespace vyr_api {

ApiResult<std::string> parse(std::string_view source) {
  vyr_core::ArenaScope arena;
  VYR_TRY(doc, parse_source(source));
  return vyr_core::write_document_json(*doc, source.size() * vyr_core::kJsonIrBytesPerSourceByte);
}

ApiResult<std::string> compile(std::string_view source, std::string_view format) {
  vyr_core::ArenaScope arena;
  VYR_TRY(doc, parse_source(source));
  return render_document(*doc, format, source.size());
}

ApiResult<std::string> render(std::string_view json_ir, std::string_view format) {
  vyr_core::ArenaScope arena;
  auto doc = vyr_core::read_document_json(without_bom(json_ir));
  if (!doc) return vyr_core::unexpected(Error{"Invalid JSON IR: " + doc.error()});
  // Only the size of the JSON IR is known; the spans inside it are the
  // document's own data, not to be trusted.
  return render_document(*doc, format, json_ir.size() / vyr_core::kJsonIrBytesPerSourceByte);
}

}  // namespace vyr_api
