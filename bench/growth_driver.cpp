// A native driver for the growth and memory checks (bench/growth.py): runs
// one operation of the API layer on a file and prints the input size, the
// output size and the peak resident memory the call added. The call runs
// inside vyr_growth_run, so callgrind can count its instructions alone
// (--collect-atstart=no --toggle-collect=vyr_growth_run); a warm-up call on
// a tiny input first pays the one-time set-up (selectors, ICU, libsodium).
//
//   growth_driver OP FILE     OP: parse, render-FORMAT, compile-FORMAT, lint,
//                             scan, infer, import-html, clean-html,
//                             import-markdown, import-skill-md, migrate,
//                             hash, sign, verify, export-skill-md,
//                             scan-skill (the file as a skill's SKILL.md),
//                             scan-mcp (the file as an MCP configuration),
//                             lint-findings
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "vyr_api/api.hpp"

namespace {

// Fixed keys so that signing and verifying need no randomness; the
// signature does not match, which costs verification the same work.
constexpr std::string_view kPrivate = "7EBIHNQzNV3oNfA+sJqhJ4LWqQZ+v2m4tjCsmYpAFlo=";
constexpr std::string_view kPublic = "SU36wJo2GyJGCkDnS90N3xCKecktkcA2z8Z5sQSbXIY=";
constexpr std::string_view kSignature =
    "+B4tdTKNwG8cBP+ycxhR82Qdarzx+1AYERyFGHWcrlEc8PrJ9iRYDTO12KmuBLkRyTWWQzEK0YxQFAEB73VGDQ==";

std::size_t run(std::string_view op, std::string_view in) {
  using namespace vyr_api;
  auto size = [](const auto& r) -> std::size_t {
    if (!r.has_value()) return r.error().message.size();
    if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, bool>) {
      return 1;
    } else {
      return r.value().size();
    }
  };
  if (op == "parse") return size(parse(in));
  if (op.substr(0, 7) == "render-") return size(render(in, op.substr(7)));
  if (op.substr(0, 8) == "compile-") return size(compile(in, op.substr(8)));
  if (op == "lint") return size(lint(in));
  if (op == "scan") return size(scan(in));
  if (op == "infer") return size(infer(in, 0.5));
  if (op == "import-html") return size(import_html(in, false));
  if (op == "clean-html") return size(clean_html(in));
  if (op == "import-markdown") return size(import_markdown(in));
  if (op == "import-skill-md") return size(import_skill_md(in));
  if (op == "migrate") return size(migrate_syntax(in));
  if (op == "hash") return size(hash_skill(in));
  if (op == "sign") return size(sign_skill(in, kPrivate));
  if (op == "verify") return size(verify_skill(in, kSignature, kPublic));
  if (op == "export-skill-md") return size(export_skill_md(in));
  if (op == "scan-skill") return size(scan_skill({{"SKILL.md", in}}));
  if (op == "scan-mcp") return size(scan_skill({{".mcp.json", in}}));
  if (op == "lint-findings") return size(lint_findings(in, "doc.vyr"));
  std::fprintf(stderr, "unknown operation: %.*s\n", static_cast<int>(op.size()), op.data());
  return static_cast<std::size_t>(-1);
}

// The peak resident size of this process image in KB. Not getrusage's
// ru_maxrss: that one carries the parent's peak across fork and exec.
long peak_kb() {
  long kb = -1;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

}  // namespace

extern "C" __attribute__((noinline)) std::size_t vyr_growth_run(const char* op, const std::string* in) {
  return run(op, *in);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: growth_driver OP FILE\n");
    return 2;
  }
  // Read into a string of the exact size, so that the peak before the call
  // is the input itself and nothing more.
  std::FILE* f = std::fopen(argv[2], "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  std::fseek(f, 0, SEEK_END);
  std::string input(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::fseek(f, 0, SEEK_SET);
  const std::size_t got = std::fread(input.data(), 1, input.size(), f);
  std::fclose(f);
  if (got != input.size()) return 2;
  const std::string op = argv[1];
  const std::string warm = op.substr(0, 7) == "render-" ? std::string(R"({"metadata":{},"blocks":[]})")
                                                        : std::string("@skill\nx\n@/skill\n<p>x</p>\n");
  if (run(op, warm) == static_cast<std::size_t>(-1)) return 2;
  const long before = peak_kb();
  const std::size_t out = vyr_growth_run(op.c_str(), &input);
  const long after = peak_kb();
  std::printf("input %zu output %zu peak_added_kb %ld\n", input.size(), out, after - before);
  return 0;
}
