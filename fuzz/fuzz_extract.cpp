// Main-content extraction: the option byte's low four bits switch comments,
// tables, images and links; the next two choose favor (the fourth value is
// unknown and must be refused); bit 6 gives a base URL; bit 7 renders the
// result as Markdown as well. The JSON IR must read back unchanged, and
// every output is UTF-8 whatever bytes the page held. The text
// sits right before an unreadable page, so a read past its end faults (see
// GuardedText).
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  vyr_fuzz::GuardedText guarded(in.text);
  in.text = guarded.view();
  static constexpr std::string_view kFavor[] = {"precision", "balanced", "recall", "quick"};
  vyr_api::ExtractOptions opt;
  opt.include_comments = in.options & 1;
  opt.include_tables = in.options & 2;
  opt.include_images = in.options & 4;
  opt.include_links = in.options & 8;
  opt.favor = kFavor[(in.options >> 4) & 3];
  if (in.options & 64) opt.base_url = "https://example.com/a/b/page.html?q=1#top";
  auto ir = vyr_api::extract(in.text, opt);
  vyr_fuzz::expect_sane(ir);
  vyr_fuzz::expect_utf8(ir);
  if (opt.favor == "quick") {
    if (ir.has_value()) vyr_fuzz::fail("extract accepted an unknown favor");
    return 0;
  }
  if (!ir.has_value()) vyr_fuzz::fail("extract failed");
  vyr_fuzz::expect_json_round_trip(*ir);
  if (in.options & 128) {
    auto md = vyr_api::render(*ir, "markdown");
    vyr_fuzz::expect_sane(md);
    vyr_fuzz::expect_utf8(md);
  }
  return 0;
}
