// import_markdown, import_html and clean_html: foreign text to JSON IR.
#include "vyr_api/api.hpp"
#include "vyr_api/source.hpp"

namespace vyr_api {

ApiResult<std::string> import_markdown(std::string_view) {
  return vyr_core::unexpected(not_implemented("import_markdown"));
}

ApiResult<std::string> import_html(std::string_view, bool) {
  return vyr_core::unexpected(not_implemented("import_html"));
}

ApiResult<std::string> clean_html(std::string_view) {
  return vyr_core::unexpected(not_implemented("clean_html"));
}

}  // namespace vyr_api
