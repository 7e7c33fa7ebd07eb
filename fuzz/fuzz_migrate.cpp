// Syntax migration: any text in. A text without "@end" lines comes back
// unchanged, so an output whose "@end" lines were all rewritten migrates to
// itself. (Surplus "@end" lines that close nothing stay in the output, and a
// second run may pair them with the closers the first run wrote; that is the
// rewrite's defined line-by-line behaviour, not a fault.)
#include <cstdint>

#include "fuzz_common.hpp"
#include "vyr_core/unicode.hpp"

namespace {

bool has_end_line(std::string_view s) {
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (vyr_core::unicode::trim(line) == "@end") return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto once = vyr_api::migrate_syntax(s);
  vyr_fuzz::expect_sane(once);
  if (!once.has_value()) return 0;
  if (!has_end_line(s) && *once != s) std::abort();
  if (has_end_line(*once)) return 0;
  auto twice = vyr_api::migrate_syntax(*once);
  if (!twice.has_value() || *twice != *once) std::abort();
  return 0;
}
