// lint, scan and infer: analyses over a parsed document.
#include "vyr_api/api.hpp"
#include "vyr_api/source.hpp"

namespace vyr_api {

ApiResult<std::string> lint(std::string_view source) {
  auto doc = parse_source(source);
  if (!doc) return vyr_core::unexpected(std::move(doc).error());
  return vyr_core::unexpected(not_implemented("lint"));
}

ApiResult<std::string> scan(std::string_view source) {
  auto doc = parse_source(source);
  if (!doc) return vyr_core::unexpected(std::move(doc).error());
  return vyr_core::unexpected(not_implemented("scan"));
}

ApiResult<std::string> infer(std::string_view source, double min_confidence) {
  (void)min_confidence;
  auto doc = parse_source(source);
  if (!doc) return vyr_core::unexpected(std::move(doc).error());
  return vyr_core::unexpected(not_implemented("infer"));
}

}  // namespace vyr_api
