// HTML: the option byte's lowest bit chooses the mode (whole page, or main
// content only); with main content, the next bit also asks clean_html for
// the same page and compares. The remaining bits choose the output format.
// The JSON IR must read back unchanged. The text sits right before an
// unreadable page, so a read past its end faults (see GuardedText).
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  vyr_fuzz::GuardedText guarded(in.text);
  in.text = guarded.view();
  bool strip = in.options & 1;
  auto ir = vyr_api::import_html(in.text, strip);
  vyr_fuzz::expect_sane(ir);
  if (!ir.has_value()) vyr_fuzz::fail("HTML import failed");
  if (strip && (in.options & 2)) {
    auto cleaned = vyr_api::clean_html(in.text);
    if (!cleaned.has_value() || *cleaned != *ir)
      vyr_fuzz::fail("clean_html differs from import_html with strip_chrome");
  }
  vyr_fuzz::expect_json_round_trip(*ir);
  std::string_view format = vyr_fuzz::format_for(in.options >> 2);
  if (format != "json") vyr_fuzz::expect_sane(vyr_api::render(*ir, format));
  return 0;
}
