// extract: the main content of a web page, with its metadata, as JSON IR.
#include "vyr_api/api.hpp"
#include "vyr_core/arena.hpp"
#include "vyr_core/json_ir.hpp"
#include "vyr_html/extract.hpp"

namespace vyr_api {

ApiResult<std::string> extract(std::string_view source, const ExtractOptions& options) {
  vyr_core::ArenaScope arena;
  vyr_html::extract::Options opt;
  if (options.favor == "precision") {
    opt.favor = vyr_html::extract::Favor::Precision;
  } else if (options.favor == "balanced") {
    opt.favor = vyr_html::extract::Favor::Balanced;
  } else if (options.favor == "recall") {
    opt.favor = vyr_html::extract::Favor::Recall;
  } else {
    return vyr_core::unexpected(
        Error{"Unknown favor: " + std::string(options.favor) + " (expected precision, balanced or recall)"});
  }
  opt.include_comments = options.include_comments;
  opt.include_tables = options.include_tables;
  opt.include_images = options.include_images;
  opt.include_links = options.include_links;
  opt.base_url = std::string(options.base_url);
  // The main content is a fraction of the page; its JSON IR is seldom
  // larger than the page itself.
  return vyr_core::write_document_json(vyr_html::extract::extract(source, opt), source.size());
}

}  // namespace vyr_api
