// JSON IR text: the option byte chooses the output format. A text the reader
// accepts must come back from the JSON writer as a fixed point, and the
// chosen writer must give the same output for the text and for its rewritten
// form (both read into the same document). Every output is UTF-8 when the
// text is.
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  std::string_view format = vyr_fuzz::format_for(in.options);
  auto out = vyr_api::render(in.text, format);
  vyr_fuzz::expect_sane(out);
  const bool utf8 = vyr_fuzz::valid_utf8(in.text);
  vyr_fuzz::expect_utf8(out, utf8);
  if (!out.has_value()) {
    // Reading fails before the format is looked at.
    if (out.error().message.rfind("Invalid JSON IR: ", 0) != 0) vyr_fuzz::fail("unexpected render error");
    return 0;
  }
  auto json = format == "json" ? out : vyr_api::render(in.text, "json");
  if (!json.has_value()) vyr_fuzz::fail("JSON IR reads for one format and not for another");
  vyr_fuzz::expect_utf8(json, utf8);
  vyr_fuzz::expect_json_round_trip(*json);
  vyr_fuzz::expect_same_output(out, *json, format);
  return 0;
}
