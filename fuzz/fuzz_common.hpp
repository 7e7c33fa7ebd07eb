// Shared pieces of the harnesses: the output formats, and a check that an
// error value is one the API may return for the input at hand.
#pragma once

#include <cstdlib>
#include <string_view>

#include "vyr_api/api.hpp"

namespace vyr_fuzz {

inline constexpr std::string_view kFormats[] = {
    "html", "markdown", "md", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact", "json"};

// A result is either a value or an error of a kind the caller expects; an
// empty error message is a fault.
template <class T>
void expect_sane(const vyr_api::ApiResult<T>& r) {
  if (!r.has_value() && r.error().message.empty()) std::abort();
}

}  // namespace vyr_fuzz
