// Lint's failures as findings of the findings model, each placed in the VYR
// source it came from: a block's failure at the directive line that declares
// its id, a broken reference at its "@ref[...]" (the n-th failure for a
// target at the target's n-th reference), an undefined term at its first
// use in a claim, and a failure with no place at the start of the file.
// Rule ids are the registry's VYR001-VYR010; Error is High, Warning Medium.
#pragma once

#include <string>
#include <string_view>

#include "vyr_core/model.hpp"

namespace vyr_analysis {

// The findings JSON of lint_document(doc) for `source` shown as `path`.
std::string lint_findings_json(const vyr_core::Document& doc, std::string_view source, std::string_view path);

}  // namespace vyr_analysis
