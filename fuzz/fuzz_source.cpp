// VYR source: parse, check that the JSON IR reads back unchanged, then run
// one more operation, chosen by the option byte so that an input costs two
// parses rather than one per operation. Low four bits: 0-8 compile to that
// format (and compare with rendering the parsed JSON IR), 9 lint and its placed findings, 10 scan and
// scan_locations, 11 infer, 12 hash, 13 SKILL.md export, 14 sign and verify
// with a fixed key, 15 our own HTML and Markdown output through the importers
// (the HTML one removing chrome when the threshold is below one half). High four bits:
// infer's threshold (0-12 as twelfths, then -0.5, 1.5 and NaN, which callers
// may pass too). Every string handed back is UTF-8 when the source is.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_common.hpp"

namespace {

using vyr_fuzz::fail;

bool source_is_utf8 = true;  // the input of the run under way

template <class T>
void expect_sane(const vyr_api::ApiResult<T>& r) {
  vyr_fuzz::expect_sane(r);
  vyr_fuzz::expect_utf8(r, source_is_utf8);
}

// RFC 8032's first test key: any source whose skill block signs with it must
// verify with its public key.
constexpr std::string_view kPrivate = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
constexpr std::string_view kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

double threshold_for(unsigned nibble) {
  if (nibble <= 12) return nibble / 12.0;
  if (nibble == 13) return -0.5;
  if (nibble == 14) return 1.5;
  return std::nan("");
}

bool is_fingerprint(std::string_view h) {
  if (h.size() != 71 || h.substr(0, 7) != "sha256:") return false;
  for (char c : h.substr(7))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void run(unsigned op, double threshold, std::string_view s, const std::string& parsed) {
  if (op < vyr_fuzz::kFormatCount) {
    std::string_view format = vyr_fuzz::kFormats[op];
    auto out = vyr_api::compile(s, format);
    expect_sane(out);
    if (!out.has_value()) fail("compile fails on a source that parses");
    vyr_fuzz::expect_same_output(out, parsed, format);
    return;
  }
  switch (op) {
    case 9: {
      auto out = vyr_api::lint(s);
      expect_sane(out);
      if (!out.has_value()) fail("lint fails on a source that parses");
      auto placed = vyr_api::lint_findings(s, "doc.vyr");
      expect_sane(placed);
      if (!placed.has_value()) fail("lint_findings fails on a source that parses");
      return;
    }
    case 10: {
      auto plain = vyr_api::scan(s);
      expect_sane(plain);
      if (!plain.has_value()) fail("scan fails on a source that parses");
      auto located = vyr_api::scan_locations(s, "vyr");
      expect_sane(located);
      if (!located.has_value()) fail("scan_locations fails on a source that parses");
      // The same findings: as many records, one "rule" line each (a string
      // never holds a raw line feed).
      auto records = [](std::string_view j) {
        std::size_t n = 0;
        for (std::size_t at = j.find("\n    \"rule\": "); at != std::string_view::npos;
             at = j.find("\n    \"rule\": ", at + 1))
          ++n;
        return n;
      };
      if (records(*located) != records(*plain)) fail("scan_locations does not give the findings of scan");
      return;
    }
    case 11: {
      auto out = vyr_api::infer(s, threshold);
      expect_sane(out);
      if (!out.has_value()) fail("infer fails on a source that parses");
      vyr_fuzz::expect_json_round_trip(*out);
      return;
    }
    case 12: {
      auto h = vyr_api::hash_skill(s);
      expect_sane(h);
      if (h.has_value() && !is_fingerprint(*h)) fail("hash is not a fingerprint");
      return;
    }
    case 13: {
      auto md = vyr_api::export_skill_md(s);
      expect_sane(md);
      if (!md.has_value()) return;
      auto h = vyr_api::hash_skill(s);
      // The fingerprint is written under the front matter's metadata.
      if (!h.has_value() || md->find("\n  hash: " + *h + "\n") == std::string::npos)
        fail("exported SKILL.md lacks the skill's hash");
      expect_sane(vyr_api::import_skill_md(*md));
      return;
    }
    case 14: {
      auto sig = vyr_api::sign_skill(s, kPrivate);
      expect_sane(sig);
      if (!sig.has_value()) return;
      auto ok = vyr_api::verify_skill(s, *sig, kPublic);
      expect_sane(ok);
      if (!ok.has_value() || !*ok) fail("a fresh signature does not verify");
      return;
    }
    default: {
      // The HTML importer reads our own classes back; the Markdown importer
      // reads whatever our writer made. Both must accept it and write JSON IR
      // that reads back.
      auto html = vyr_api::compile(s, "html");
      auto md = vyr_api::compile(s, "markdown");
      expect_sane(html);
      expect_sane(md);
      if (!html.has_value() || !md.has_value()) fail("compile fails on a source that parses");
      auto from_html = vyr_api::import_html(*html, threshold < 0.5);
      auto from_md = vyr_api::import_markdown(*md);
      vyr_fuzz::expect_utf8(from_html);
      vyr_fuzz::expect_utf8(from_md);
      if (!from_html.has_value() || !from_md.has_value()) fail("an importer fails on our own output");
      vyr_fuzz::expect_json_round_trip(*from_html);
      vyr_fuzz::expect_json_round_trip(*from_md);
      // Written VYR source always parses again: no line of it reads "@end".
      auto vyr = vyr_api::compile(s, "vyr");
      expect_sane(vyr);
      if (!vyr.has_value() || !vyr_api::parse(*vyr).has_value()) fail("written VYR source does not parse");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  source_is_utf8 = vyr_fuzz::valid_utf8(in.text);
  auto parsed = vyr_api::parse(in.text);
  expect_sane(parsed);
  if (!parsed.has_value()) {
    // A legacy source: every operation reports the parse error before it
    // looks at its other arguments.
    const std::string& message = parsed.error().message;
    auto c = vyr_api::compile(in.text, "no-such-format");
    auto v = vyr_api::verify_skill(in.text, "!", "!");
    expect_sane(c);
    expect_sane(v);
    if (c.has_value() || c.error().message != message || v.has_value() || v.error().message != message)
      fail("a legacy source is not reported first");
    return 0;
  }
  vyr_fuzz::expect_json_round_trip(*parsed);
  run(in.options & 15u, threshold_for(in.options >> 4), in.text, *parsed);
  return 0;
}
