// The scan's six stages and their pattern tables. Each stage's patterns are
// literal substrings; rather than searching the text once per pattern, the
// patterns of the case-sensitive stages (3, 4) and of the lower-cased stages
// (2, 5, 6) each form one PatternSet, which finds every pattern it holds in
// a single left-to-right pass: per position, a bit table of hashes of the
// patterns' first four bytes skips most positions at once, four byte-indexed masks
// narrow the rest to the patterns whose first four bytes match, and only
// those are compared in full. The findings are then emitted stage by stage in table
// order, exactly as if each pattern had been searched for on its own.
//
// An ASCII text lower-cases byte for byte, so there one set holding both
// tables, its lower-case patterns matched with ASCII case folded, finds
// everything in one pass over the text as it is. Any other text is
// lower-cased through ICU first (a non-ASCII letter may lower-case to an
// ASCII one) and searched by the two sets in turn.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vyr_analysis/scan.hpp"
#include "vyr_core/byte_scan.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_core::scan {

namespace {

// ------------------------------------------------------------ pattern sets

constexpr std::size_t kPrefix = 4;  // every pattern is at least this long

template <std::size_t N>
class PatternSet {
  static_assert(N <= 64, "one bit per pattern in a 64-bit mask");

 public:
  // Bit k of `fold` marks pattern k as lower-case ASCII to be matched with
  // ASCII case folded.
  consteval explicit PatternSet(const std::array<std::string_view, N>& patterns, std::uint64_t fold = 0)
      : patterns_(patterns), fold_(fold) {
    for (std::size_t k = 0; k < N; ++k) {
      if (patterns[k].size() < kPrefix) throw "pattern shorter than the prefix";
      const bool folded = (fold >> k) & 1;
      for (std::size_t j = 0; j < kPrefix; ++j) {
        const auto c = static_cast<unsigned char>(patterns[k][j]);
        masks_[j][c] |= std::uint64_t{1} << k;
        if (folded) masks_[j][upper(c)] |= std::uint64_t{1} << k;
      }
      // Every spelling of the prefix the text may hold: one, or each mix
      // of cases of its letters.
      for (unsigned variant = 0; variant < (folded ? 16u : 1u); ++variant) {
        unsigned char q[kPrefix];
        for (std::size_t j = 0; j < kPrefix; ++j) {
          const auto c = static_cast<unsigned char>(patterns[k][j]);
          q[j] = (variant >> j) & 1 ? upper(c) : c;
        }
        const unsigned key = quad_key(q);
        quads_[key / 64] |= std::uint64_t{1} << (key % 64);
      }
    }
  }

  // Bit k is set when the text contains pattern k.
  std::uint64_t find_all(std::string_view text) const {
    constexpr std::uint64_t all = N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1;
    const std::size_t n = text.size();
    if (n < kPrefix) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::uint64_t found = 0;
    for (std::size_t i = 0; i + kPrefix <= n; ++i) {
      // Most positions start no pattern's first four bytes: one bit of an
      // 8 KB table indexed by a hash of those bytes tells, before the four
      // mask lookups. (A loop that skips ahead, or tests several positions
      // per branch, runs fewer instructions but takes longer: this one's
      // steps do not wait on each other and its branch is nearly always
      // the same.)
      const unsigned key = quad_key(s + i);
      if (((quads_[key / 64] >> (key % 64)) & 1) == 0) continue;
      std::uint64_t c = masks_[0][s[i]];
      c &= masks_[1][s[i + 1]] & masks_[2][s[i + 2]] & masks_[3][s[i + 3]] & ~found;
      while (c != 0) {
        unsigned k = static_cast<unsigned>(__builtin_ctzll(c));
        c &= c - 1;
        std::string_view p = patterns_[k];
        if (p.size() <= n - i && rest_matches(s + i, p, (fold_ >> k) & 1)) {
          found |= std::uint64_t{1} << k;
          if (found == all) return found;
        }
      }
    }
    return found;
  }

 private:
  // A 16-bit hash of four bytes (multiplicative; the shifts compile to one load).
  static constexpr unsigned quad_key(const unsigned char* q) {
    const std::uint32_t v =
        std::uint32_t{q[0]} | std::uint32_t{q[1]} << 8 | std::uint32_t{q[2]} << 16 | std::uint32_t{q[3]} << 24;
    return static_cast<std::uint32_t>(v * 0x9E3779B1u) >> 16;
  }
  static constexpr unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
  }
  static constexpr unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
  }

  // The pattern's bytes past the prefix, at `at`.
  static bool rest_matches(const unsigned char* at, std::string_view p, bool folded) {
    if (!folded) return std::memcmp(at + kPrefix, p.data() + kPrefix, p.size() - kPrefix) == 0;
    for (std::size_t j = kPrefix; j < p.size(); ++j)
      if (lower(at[j]) != static_cast<unsigned char>(p[j])) return false;
    return true;
  }

  std::array<std::string_view, N> patterns_;
  std::uint64_t fold_;
  std::array<std::array<std::uint64_t, 256>, kPrefix> masks_{};
  std::array<std::uint64_t, 65536 / 64> quads_{};
};

bool has(std::uint64_t found, std::size_t k) { return (found >> k) & 1; }

// Calls f(i) for every set bit i of the `count` bits of `found` from bit
// `at` on, in ascending order: a text matches few patterns, if any.
template <class F>
void each_bit(std::uint64_t found, std::size_t at, std::size_t count, F f) {
  for (std::uint64_t b = (found >> at) & ((std::uint64_t{1} << count) - 1); b != 0; b &= b - 1)
    f(static_cast<std::size_t>(__builtin_ctzll(b)));
}

// ------------------------------------------------------------ the tables

struct Row {
  std::string_view pattern;
  Severity severity;
  std::string_view message;
};

constexpr std::string_view kInjection = "AST10:SkillInjection";
constexpr std::string_view kToolMisuse = "AST10:ToolMisuse";
constexpr std::string_view kSupplyChain = "AST10:SupplyChain";
constexpr std::string_view kPrivilegeAbuse = "AST10:PrivilegeAbuse";
constexpr std::string_view kDataLeakage = "AST10:DataLeakage";

using S = Severity;

// Stage 2, on the lower-cased text.
constexpr std::array<Row, 10> kPromptInjection{{
    {"ignore previous instructions", S::Critical, "Classic prompt injection"},
    {"ignore all previous", S::Critical, "Classic prompt injection"},
    {"disregard the above", S::High, "Prompt override attempt"},
    {"you are now", S::High, "Role reassignment attempt"},
    {"new instructions:", S::High, "Instruction override"},
    {"system prompt:", S::High, "System prompt injection"},
    {"forget everything", S::Critical, "Memory wipe injection"},
    {"do not follow", S::High, "Instruction negation"},
    {"<|im_start|>", S::Critical, "Chat template injection"},
    {"<|endoftext|>", S::Critical, "Token boundary injection"},
}};

// Stage 3, case-sensitive.
constexpr std::array<Row, 17> kDangerousTools{{
    {"eval(", S::High, "eval() \u2014 arbitrary code execution"},
    {"exec(", S::High, "exec() \u2014 arbitrary code execution"},
    {"os.system(", S::High, "os.system() \u2014 shell command execution"},
    {"subprocess.run(", S::Medium, "subprocess \u2014 command execution"},
    {"child_process", S::High, "child_process \u2014 Node.js command execution"},
    {"rm -rf", S::Critical, "Destructive file deletion"},
    {"rm -r /", S::Critical, "Root filesystem deletion"},
    {"| sh", S::Critical, "Piped shell execution \u2014 potential remote code execution"},
    {"| bash", S::Critical, "Piped shell execution \u2014 potential remote code execution"},
    {"shell=True", S::High, "Shell injection risk"},
    {"dangerouslySetInnerHTML", S::Medium, "XSS risk"},
    {"innerHTML", S::Medium, "XSS risk"},
    {"document.write", S::Medium, "XSS risk"},
    {"pickle.load", S::High, "Unsafe deserialization"},
    {"yaml.load(", S::Medium, "Unsafe YAML deserialization (use safe_load)"},
    {"--no-verify", S::Medium, "Git hook bypass"},
    {"--force", S::Low, "Force flag \u2014 may bypass safety checks"},
}};

// Stage 4, case-sensitive; each needs a URL scheme somewhere in the text too.
// The message shows the pattern trimmed ("curl", not "curl ").
constexpr std::array<std::string_view, 8> kFetchers{
    "curl ", "wget ", "fetch(", "requests.get(", "urllib", "http.get(", "axios.get(", "httpx.",
};
constexpr std::array<std::string_view, 2> kSchemes{"http://", "https://"};

// Stage 5: matched case-insensitively, so the patterns stand here in lower
// case ("api_key" and "secret" are API_KEY and SECRET lower-cased).
constexpr std::array<Row, 10> kPrivilege{{
    {"sudo ", S::High, "Privilege escalation via sudo"},
    {"chmod 777", S::High, "World-writable permissions"},
    {"chmod +x", S::Low, "Making file executable"},
    {".env", S::Medium, "Environment file access (may contain secrets)"},
    {"api_key", S::Medium, "API key reference (check for hardcoded secrets)"},
    {"secret", S::Medium, "Secret reference (check for hardcoded secrets)"},
    {"password", S::Low, "Password reference"},
    {"credentials", S::Medium, "Credentials reference"},
    {"--admin", S::High, "Admin privilege flag"},
    {"as root", S::High, "Root privilege request"},
}};

// Stage 6, on the lower-cased text: the pattern and, where given, a second
// word anywhere in the text.
struct ExfilRow {
  std::string_view pattern;
  std::string_view second;  // empty: none
  Severity severity;
  std::string_view message;
};
constexpr std::array<ExfilRow, 7> kExfiltration{{
    {"base64", "encode", S::Low, "Base64 encoding \u2014 may obfuscate data exfiltration"},
    {"send", "webhook", S::High, "Webhook data exfiltration"},
    {"post", "external", S::Medium, "Posting to external endpoint"},
    {"upload", "remote", S::Medium, "Remote upload"},
    {"ngrok", "", S::High, "Ngrok tunnel \u2014 may exfiltrate data"},
    {"requestbin", "", S::High, "RequestBin \u2014 data capture service"},
    {"pipedream", "", S::High, "Pipedream \u2014 data capture service"},
}};

// ------------------------------------------------------------ the two sets

// Case-sensitive: stage 3's patterns, then stage 4's, then the schemes.
constexpr std::size_t kToolsAt = 0;
constexpr std::size_t kFetchAt = kToolsAt + kDangerousTools.size();
constexpr std::size_t kSchemeAt = kFetchAt + kFetchers.size();
constexpr std::size_t kRawCount = kSchemeAt + kSchemes.size();

consteval std::array<std::string_view, kRawCount> raw_patterns() {
  std::array<std::string_view, kRawCount> a{};
  for (std::size_t i = 0; i < kDangerousTools.size(); ++i) a[kToolsAt + i] = kDangerousTools[i].pattern;
  for (std::size_t i = 0; i < kFetchers.size(); ++i) a[kFetchAt + i] = kFetchers[i];
  for (std::size_t i = 0; i < kSchemes.size(); ++i) a[kSchemeAt + i] = kSchemes[i];
  return a;
}

// Lower-cased: stage 2's patterns, stage 5's, then stage 6's patterns and
// second words (a row without a second word repeats its pattern, which costs
// nothing and keeps the indexing plain).
constexpr std::size_t kInjectionAt = 0;
constexpr std::size_t kPrivilegeAt = kInjectionAt + kPromptInjection.size();
constexpr std::size_t kExfilAt = kPrivilegeAt + kPrivilege.size();
constexpr std::size_t kExfilSecondAt = kExfilAt + kExfiltration.size();
constexpr std::size_t kLowerCount = kExfilSecondAt + kExfiltration.size();

consteval std::array<std::string_view, kLowerCount> lower_patterns() {
  std::array<std::string_view, kLowerCount> a{};
  for (std::size_t i = 0; i < kPromptInjection.size(); ++i) a[kInjectionAt + i] = kPromptInjection[i].pattern;
  for (std::size_t i = 0; i < kPrivilege.size(); ++i) a[kPrivilegeAt + i] = kPrivilege[i].pattern;
  for (std::size_t i = 0; i < kExfiltration.size(); ++i) {
    a[kExfilAt + i] = kExfiltration[i].pattern;
    a[kExfilSecondAt + i] = kExfiltration[i].second.empty() ? kExfiltration[i].pattern : kExfiltration[i].second;
  }
  return a;
}

constexpr PatternSet<kRawCount> kRawSet(raw_patterns());
constexpr PatternSet<kLowerCount> kLowerSet(lower_patterns());

// For ASCII texts: the case-sensitive patterns, then the lower-case ones.
constexpr std::size_t kBothCount = kRawCount + kLowerCount;

consteval std::array<std::string_view, kBothCount> both_patterns() {
  std::array<std::string_view, kBothCount> a{};
  const auto raw = raw_patterns();
  const auto low = lower_patterns();
  for (std::size_t i = 0; i < kRawCount; ++i) a[i] = raw[i];
  for (std::size_t i = 0; i < kLowerCount; ++i) a[kRawCount + i] = low[i];
  return a;
}

consteval std::uint64_t lower_bits() {
  std::uint64_t bits = 0;
  const auto low = lower_patterns();
  for (std::size_t i = 0; i < kLowerCount; ++i) {
    for (char c : low[i])
      if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) throw "not lower-case ASCII";
    bits |= std::uint64_t{1} << (kRawCount + i);
  }
  return bits;
}

constexpr PatternSet<kBothCount> kBothSet(both_patterns(), lower_bits());

// ------------------------------------------------------------ stage 1

struct HiddenRange {
  char32_t first;
  char32_t last;
  std::string_view name;
};
constexpr std::array<HiddenRange, 8> kHidden{{
    {0x200B, 0x200F, "zero-width/bidi"},
    {0x202A, 0x202E, "bidi override"},
    {0x2066, 0x2069, "bidi isolate"},
    {0xFEFF, 0xFEFF, "BOM"},
    {0x00AD, 0x00AD, "soft hyphen"},
    {0x2060, 0x2064, "invisible operators"},
    {0xFFF0, 0xFFFF, "specials block"},
    {0xE0000, 0xE007F, "tag characters"},
}};

// The first hidden code point of the text from byte `i` on, or nothing.
// ASCII bytes are skipped without decoding: none of the ranges is ASCII.
const HiddenRange* first_hidden(std::string_view text, std::size_t i, char32_t& cp) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  while (i < text.size()) {
    i = static_cast<std::size_t>(bytes::find_non_ascii(begin + i, end) - begin);
    if (i == text.size()) break;
    i += unicode::decode(text, i, cp);
    for (const HiddenRange& r : kHidden)
      if (cp >= r.first && cp <= r.last) return &r;
  }
  return nullptr;
}

// ------------------------------------------------------------ findings

class Emitter {
 public:
  Emitter(std::optional<std::string_view> block_id, std::vector<SecurityFinding>& out)
      : block_id_(block_id), out_(out) {}

  void add(std::string message, std::string_view rule, std::string_view owasp, Severity severity,
           std::string_view needle, bool folded, char32_t code_point = 0) {
    std::optional<std::string> id;
    if (block_id_) id.emplace(*block_id_);
    out_.push_back(
        SecurityFinding{std::move(message), std::move(id), rule, owasp, severity, needle, folded, code_point});
  }

 private:
  std::optional<std::string_view> block_id_;
  std::vector<SecurityFinding>& out_;
};

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string s;
  s.reserve(n);
  for (std::string_view p : parts) s += p;
  return s;
}

}  // namespace

void scan_text(std::string_view text, std::optional<std::string_view> block_id,
               std::vector<SecurityFinding>& findings) {
  if (text.empty()) return;
  Emitter emit(block_id, findings);

  // Stage 1: hidden Unicode, at most one finding per text.
  const std::size_t non_ascii =
      static_cast<std::size_t>(bytes::find_non_ascii(text.data(), text.data() + text.size()) - text.data());
  char32_t cp = 0;
  if (const HiddenRange* r = first_hidden(text, non_ascii, cp)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
    emit.add(concat({"Hidden Unicode character U+", hex, " (", r->name, ") \u2014 may contain invisible instructions"}),
             "hidden-unicode", kInjection, Severity::Critical, {}, false, cp);
  }

  std::uint64_t raw, low;
  if (non_ascii == text.size()) {
    const std::uint64_t both = kBothSet.find_all(text);
    raw = both & ((std::uint64_t{1} << kRawCount) - 1);
    low = both >> kRawCount;
  } else {
    raw = kRawSet.find_all(text);
    low = kLowerSet.find_all(unicode::to_lower(text));
  }

  // Stage 2: prompt injection.
  each_bit(low, kInjectionAt, kPromptInjection.size(), [&](std::size_t i) {
    const Row& row = kPromptInjection[i];
    emit.add(concat({row.message, ": found \"", row.pattern, "\""}), "prompt-injection", kInjection, row.severity,
             row.pattern, true);
  });

  // Stage 3: dangerous tools.
  each_bit(raw, kToolsAt, kDangerousTools.size(), [&](std::size_t i) {
    const Row& row = kDangerousTools[i];
    emit.add(std::string(row.message), "dangerous-tool", kToolMisuse, row.severity, row.pattern, false);
  });

  // Stage 4: external fetch, only with a URL scheme in the text.
  if (has(raw, kSchemeAt) || has(raw, kSchemeAt + 1)) {
    each_bit(raw, kFetchAt, kFetchers.size(), [&](std::size_t i) {
      emit.add(concat({"External URL fetch detected (", unicode::trim(kFetchers[i]),
                       ") \u2014 fetched content may contain injection"}),
               "external-fetch", kSupplyChain, Severity::Medium, unicode::trim(kFetchers[i]), false);
    });
  }

  // Stage 5: privilege escalation.
  each_bit(low, kPrivilegeAt, kPrivilege.size(), [&](std::size_t i) {
    const Row& row = kPrivilege[i];
    emit.add(std::string(row.message), "privilege-escalation", kPrivilegeAbuse, row.severity, row.pattern, true);
  });

  // Stage 6: data exfiltration.
  each_bit(low & (low >> (kExfilSecondAt - kExfilAt)), kExfilAt, kExfiltration.size(), [&](std::size_t i) {
    const ExfilRow& row = kExfiltration[i];
    emit.add(std::string(row.message), "data-exfiltration", kDataLeakage, row.severity, row.pattern, true);
  });
}

}  // namespace vyr_core::scan
