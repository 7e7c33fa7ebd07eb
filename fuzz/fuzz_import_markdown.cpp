// Markdown: import, check that the JSON IR reads back unchanged, then render
// it in the format the option byte chooses; every output is UTF-8, whatever
// bytes the text held. The text sits right before an
// unreadable page, so a read past its end faults (see GuardedText).
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  vyr_fuzz::GuardedText guarded(in.text);
  in.text = guarded.view();
  auto ir = vyr_api::import_markdown(in.text);
  vyr_fuzz::expect_sane(ir);
  vyr_fuzz::expect_utf8(ir);
  if (!ir.has_value()) vyr_fuzz::fail("Markdown import failed");
  vyr_fuzz::expect_json_round_trip(*ir);
  std::string_view format = vyr_fuzz::format_for(in.options);
  if (format != "json") {
    auto out = vyr_api::render(*ir, format);
    vyr_fuzz::expect_sane(out);
    vyr_fuzz::expect_utf8(out);
  }
  return 0;
}
