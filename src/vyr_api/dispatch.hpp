// The format dispatch shared by compile and render: one table from format
// name to writer. Names are matched exactly.
#pragma once

#include <string>
#include <string_view>

#include "vyr_api/api.hpp"
#include "vyr_core/model.hpp"

namespace vyr_api {

// Errors: "Unknown format: <format>". `source_size`: the size of the VYR
// text the document was read from, or an estimate of it; the writers
// reserve their output from it.
ApiResult<std::string> render_document(const vyr_core::Document& doc, std::string_view format, std::size_t source_size);

}  // namespace vyr_api
