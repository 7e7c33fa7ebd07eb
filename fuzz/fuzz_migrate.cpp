// Syntax migration: any text in. A text without "@end" lines comes back
// unchanged, so an output whose "@end" lines were all rewritten migrates to
// itself. (Surplus "@end" lines that close nothing stay in the output, and a
// second run may pair them with the closers the first run wrote; that is the
// rewrite's defined line-by-line behaviour, not a fault.) The parser rejects
// exactly the texts with an "@end" line, before and after migration.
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

// Like every entry point, the parser reads the text after a leading byte
// order mark.
std::string_view after_bom(std::string_view s) { return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s; }

void expect_parse_verdict(std::string_view s, bool legacy) {
  auto parsed = vyr_api::parse(s);
  vyr_fuzz::expect_sane(parsed);
  vyr_fuzz::expect_utf8(parsed, vyr_fuzz::valid_utf8(s));
  if (parsed.has_value() == legacy) vyr_fuzz::fail("the parser's legacy check disagrees with the line rule");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto once = vyr_api::migrate_syntax(s);
  vyr_fuzz::expect_sane(once);
  vyr_fuzz::expect_utf8(once, vyr_fuzz::valid_utf8(s));
  if (!once.has_value()) vyr_fuzz::fail("migration failed");
  bool legacy = has_end_line(after_bom(s));
  expect_parse_verdict(s, legacy);
  if (!legacy) {
    if (*once != s) vyr_fuzz::fail("a text without @end lines changed");
    return 0;
  }
  bool still_legacy = has_end_line(after_bom(*once));
  expect_parse_verdict(*once, still_legacy);
  if (still_legacy) return 0;
  auto twice = vyr_api::migrate_syntax(*once);
  if (!twice.has_value() || *twice != *once) vyr_fuzz::fail("migrated text is not a fixed point");
  return 0;
}
