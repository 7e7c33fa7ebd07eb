// The format dispatch shared by compile and render: one table from format
// name to writer. Names are matched exactly.
#pragma once

#include <string>
#include <string_view>

#include "vyr_api/api.hpp"
#include "vyr_core/model.hpp"

namespace vyr_api {

// Errors: "Unknown format: <format>".
ApiResult<std::string> render_document(const vyr_core::Document& doc, std::string_view format);

}  // namespace vyr_api
