// Look-alike package names: a name one edit (insertion, deletion,
// substitution or swap of neighbours) away from one of the most-downloaded
// PyPI and npm packages, and not itself a known package. The lists come from
// scripts/gen_top_packages.py.
#pragma once

#include <string>
#include <string_view>

namespace vyr_analysis::skill_scan::detail {

// The popular package `name` imitates, or empty. `name` is as written in an
// install command or a requirements file (version and extras stripped).
std::string lookalike_of(std::string_view name);

}  // namespace vyr_analysis::skill_scan::detail
