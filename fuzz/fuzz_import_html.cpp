// HTML: the option byte's lowest bit chooses the mode (whole page, or main
// content only); with main content, the next bit also asks clean_html for
// the same page and compares. The remaining bits choose the output format.
// The JSON IR must read back unchanged and every output must be UTF-8,
// whatever bytes the page held. The parser's tree must stay within the
// tree guard's depth: no element deeper than the cap plus html and body.
// The text sits right before an unreadable page, so a read past its end
// faults (see GuardedText).
#include <cstdint>
#include <vector>

#include "fuzz_common.hpp"
#include "vyr_html/page.hpp"

namespace {

std::size_t tree_depth(const GumboNode* document) {
  struct Frame {
    const GumboNode* node;
    std::size_t depth;
  };
  std::vector<Frame> stack{{document, 0}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.node->type != GUMBO_NODE_DOCUMENT && !vyr_html::detail::is_element(f.node)) continue;
    std::size_t d = f.node->type == GUMBO_NODE_DOCUMENT ? 0 : f.depth + 1;
    if (d > deepest) deepest = d;
    const GumboVector& kids = vyr_html::detail::children_of(f.node);
    for (unsigned i = 0; i < kids.length; ++i) stack.push_back({vyr_html::detail::child_at(kids, i), d});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  vyr_fuzz::GuardedText guarded(in.text);
  in.text = guarded.view();
  bool strip = in.options & 1;
  auto ir = vyr_api::import_html(in.text, strip);
  vyr_fuzz::expect_sane(ir);
  vyr_fuzz::expect_utf8(ir);
  if (!ir.has_value()) vyr_fuzz::fail("HTML import failed");
  if (strip && (in.options & 2)) {
    auto cleaned = vyr_api::clean_html(in.text);
    if (!cleaned.has_value() || *cleaned != *ir)
      vyr_fuzz::fail("clean_html differs from import_html with strip_chrome");
  }
  vyr_fuzz::expect_json_round_trip(*ir);
  std::string_view format = vyr_fuzz::format_for(in.options >> 2);
  if (format != "json") {
    auto out = vyr_api::render(*ir, format);
    vyr_fuzz::expect_sane(out);
    vyr_fuzz::expect_utf8(out);
  }
  vyr_html::detail::Page page(in.text);
  if (tree_depth(page.document()) > vyr_core::kMaxHtmlTreeDepth + 2)
    vyr_fuzz::fail("the parser's tree is deeper than the tree guard's cap");
  return 0;
}
