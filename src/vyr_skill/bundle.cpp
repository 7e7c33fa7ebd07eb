// The bundle manifest, its fingerprint, and the signature file around it.
// Building a manifest checks every path, normalises it to NFC, drops what
// the fixed rules and the ignore file leave out, sorts by bytes and writes
// one line per entry; SKILL.md is also imported and its content fingerprint
// written on the line after the header. A check parses the signature file,
// compares the manifest it carries with the folder's and verifies the
// signature over a domain-separated message, so a bundle signature can never
// pass for a skill signature or the other way round.
#include "vyr_skill/bundle.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_set>

#include "vyr_core/json_writer.hpp"
#include "vyr_core/limits.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_skill/base64.hpp"
#include "vyr_skill/hash.hpp"
#include "vyr_skill/sign.hpp"
#include "vyr_skill/skill_md_import.hpp"
#include "vyr_skill/sodium_ready.hpp"

namespace vyr_skill::bundle {

namespace {

using vyr_core::unexpected;

// The digits in lower case; the manifest and signature parsers accept only lower-case hex.
constexpr char kHex[] = "0123456789abcdef";
// Put in front of the fingerprint before signing and verifying, so a bundle signature never covers
// the same message as another kind of signature.
constexpr std::string_view kSignedPrefix = "vyr-bundle-signature 1 ";

void append_hex(std::string& out, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
}

// Upper-case digits are rejected, so every digest has exactly one accepted spelling.
bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) { return vyr_core::unicode::first_invalid_utf8(s) == std::string_view::npos; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// NFC of valid UTF-8. ASCII is its own NFC, which spares ICU almost always.
std::optional<std::string> to_nfc(std::string_view s) {
  // An ICU failure gives nullopt, and every caller turns that into its own "cannot be normalised"
  // error or into "not excluded".
  if (is_ascii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  nfc->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

// Why `path` cannot name a file in the bundle, or nothing when it can.
std::optional<std::string> path_problem(std::string_view path) {
  // Emptiness is checked before UTF-8, so the message for it never quotes anything.
  if (path.empty()) return std::string("Bundle path \"\": empty path");
  if (!valid_utf8(path)) return std::string("Bundle path is not valid UTF-8");
  const std::string head = "Bundle path " + quoted(path) + ": ";
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Both control bytes and backslashes are rejected anywhere in the path, before any component
    // is looked at.
    if (c < 0x20 || c == 0x7F) return head + "control characters are not allowed";
    if (c == '\\') return head + "\"\\\" is not allowed (the separator is \"/\")";
  }
  if (path.front() == '/') return head + "absolute paths are not allowed";
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // This also catches "a//b" and a trailing "/", both of which produce an empty component.
    if (part.empty()) return head + "empty path component";
    if (part == "." || part == "..") return head + quoted(part) + " components are not allowed";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// ------------------------------------------------------------ ignore rules

// '*' is any run of characters and '?' one character, both within one path
// component. The classic matcher: on a mismatch, retry from the last '*'
// one character further on; never worse than pattern times name.
bool glob_match(std::string_view pattern, std::string_view name) {
  // star is the position of the last '*' in the pattern; resume is where in the name that '*'
  // currently stops matching.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  // Length of the UTF-8 character at i, taken from its lead byte and clamped to the end of the
  // name, so '?' and a '*' retry step over a whole character.
  auto char_len = [&](std::size_t i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(len, name.size() - i);
  };
  while (n < name.size()) {
    // Example "*.md" against "a.md": the '*' first matches nothing, '.' fails on 'a', so the '*'
    // takes "a" and the rest matches.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += char_len(n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      resume += char_len(resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "a/b" gives {"a", "b"}; "a" gives {"a"}; an empty string gives one empty part.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// A rule is anchored when its pattern began with "/" or has more than one component; parts holds
// the NFC components.
struct Rule {
  bool anchored = false;
  std::vector<std::string> parts;
};

struct IgnoreRules {
  std::vector<Rule> rules;

  bool matches(const std::vector<std::string_view>& parts) const {
    for (const Rule& rule : rules) {
      // An unanchored rule has one component and excludes a path when any of its components
      // matches, at any depth.
      if (!rule.anchored) {
        for (std::string_view part : parts)
          if (glob_match(rule.parts[0], part)) return true;
        continue;
      }
      // An anchored rule only compares leading components, so "/build" excludes "build/out/x"
      // together with everything else under that folder.
      if (parts.size() < rule.parts.size()) continue;
      bool all = true;
      for (std::size_t i = 0; i < rule.parts.size() && all; ++i) all = glob_match(rule.parts[i], parts[i]);
      if (all) return true;
    }
    return false;
  }
};

vyr_core::Result<IgnoreRules, std::string> parse_ignore(std::string_view text) {
  const std::string head = std::string(kIgnoreFile) + ": ";
  if (!valid_utf8(text)) return unexpected(head + "not valid UTF-8");
  IgnoreRules out;
  std::size_t line_no = 0, start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = head + "line " + std::to_string(line_no) + ": ";
    if (line.size() > vyr_core::kMaxIgnorePatternBytes)
      return unexpected(where + "longer than " + std::to_string(vyr_core::kMaxIgnorePatternBytes) + " bytes");
    // The count is checked only when a further pattern line appears, so exactly kMaxIgnorePatterns
    // patterns are accepted.
    if (out.rules.size() == vyr_core::kMaxIgnorePatterns)
      return unexpected(head + "more than " + std::to_string(vyr_core::kMaxIgnorePatterns) + " patterns");
    Rule rule;
    if (line.front() == '/') {
      rule.anchored = true;
      line.remove_prefix(1);
    }
    while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    if (line.empty()) return unexpected(where + "the pattern names no file");
    for (char ch : line) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7F || c == '\\')
        return unexpected(where + "control characters and \"\\\" are not allowed");
    }
    // Patterns are normalised as the paths are, so a decomposed and a composed spelling match each
    // other.
    auto nfc = to_nfc(line);
    if (!nfc) return unexpected(where + "cannot be normalised");
    for (std::string_view part : split_path(*nfc)) {
      if (part.empty() || part == "." || part == "..")
        return unexpected(where + "empty, \".\" and \"..\" components are not allowed");
      rule.parts.emplace_back(part);
    }
    if (rule.parts.size() > 1) rule.anchored = true;
    out.rules.push_back(std::move(rule));
  }
  return out;
}

// The fixed rules: the signature file beside SKILL.md and anything in a
// ".git" folder are never part of the bundle; SKILL.md and the ignore file
// always are.
bool is_excluded(std::string_view path, const IgnoreRules& rules) {
  // The signature file is always left out, and SKILL.md and the ignore file are always kept,
  // whatever the ignore rules say.
  if (path == kSignatureFile) return true;
  if (path == kSkillFile || path == kIgnoreFile) return false;
  auto parts = split_path(path);
  for (std::string_view part : parts)
    if (part == ".git") return true;
  return rules.matches(parts);
}

// ------------------------------------------------------------ manifest lines

struct Line {
  std::string kind;  // "file" or "link"
  std::string digest;
  std::uint64_t size = 0;
  std::string path;
  // The path is left out of the comparison because it is the map key the entries are looked up by.
  bool operator==(const Line& o) const { return kind == o.kind && digest == o.digest && size == o.size; }
};

struct ParsedManifest {
  std::string skill;
  // A std::map keeps the entries in path order, so the added, changed and removed lists built from
  // it come out sorted.
  std::map<std::string, Line> lines;
};

vyr_core::Result<ParsedManifest, std::string> parse_manifest(std::string_view text) {
  if (text.substr(0, kManifestHeader.size()) != kManifestHeader)
    return unexpected(std::string("the manifest does not start with \"vyr-bundle 1\""));
  ParsedManifest out;
  std::size_t start = kManifestHeader.size(), line_no = 1;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return unexpected(std::string("the manifest does not end with a line feed"));
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    ++line_no;
    const std::string where = "manifest line " + std::to_string(line_no) + ": ";
    if (line_no == 2) {
      if (line.substr(0, 13) != "skill sha256:" || line.size() != 13 + 64 || !is_lower_hex(line.substr(13)))
        return unexpected(where + "expected \"skill sha256:\" and 64 hex digits");
      // Drops "skill ", keeping "sha256:" and the hex digits, the same form the build writes after
      // "skill ".
      out.skill = std::string(line.substr(6));
      continue;
    }
    Line entry;
    if (line.substr(0, 5) == "file ")
      entry.kind = "file";
    else if (line.substr(0, 5) == "link ")
      entry.kind = "link";
    else
      return unexpected(where + "expected \"file\" or \"link\"");
    line.remove_prefix(5);
    // After "file " or "link ", "sha256:" (7 bytes) and 64 hex digits fill bytes 0 to 70, and byte
    // 71 must be the space before the size.
    if (line.substr(0, 7) != "sha256:" || line.size() < 7 + 64 + 1 || !is_lower_hex(line.substr(7, 64)) ||
        line[71] != ' ')
      return unexpected(where + "expected \"sha256:\" and 64 hex digits");
    // The stored digest keeps its "sha256:" prefix, as Line::operator== compares it.
    entry.digest = std::string(line.substr(0, 71));
    line.remove_prefix(72);
    std::size_t space = line.find(' ');
    std::string_view size = line.substr(0, space);
    auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
    // Leading zeros are rejected, so "0" is accepted but "07" is not, and each size has one
    // spelling; a missing space after the size is rejected too.
    if (space == std::string_view::npos || size.empty() || ec != std::errc() || end != size.data() + size.size() ||
        (size.size() > 1 && size[0] == '0'))
      return unexpected(where + "expected a size in decimal");
    entry.path = std::string(line.substr(space + 1));
    if (auto problem = path_problem(entry.path)) return unexpected(where + *problem);
    std::string path = entry.path;
    // emplace does not insert a second entry for an existing key, and that case is reported as a
    // repeated path.
    if (!out.lines.emplace(path, std::move(entry)).second) return unexpected(where + "a path given twice");
  }
  if (line_no < 2) return unexpected(std::string("the manifest has no skill line"));
  return out;
}

}  // namespace

// ------------------------------------------------------------ public

std::string fingerprint(std::string_view manifest) {
  (void)detail::sodium_ready();
  // Hashes the exact bytes given, so any change in whitespace or line order changes the
  // fingerprint.
  const sha256::Digest d = sha256::digest(manifest);
  std::string out = "sha256:";
  append_hex(out, d.data(), d.size());
  return out;
}

vyr_core::Result<std::vector<bool>, std::string> excluded(const std::vector<std::string_view>& paths,
                                                          std::string_view ignore_text) {
  auto rules = parse_ignore(ignore_text);
  if (!rules) return unexpected(std::move(rules).error());
  std::vector<bool> out;
  out.reserve(paths.size());
  for (std::string_view path : paths) {
    // A path that is not valid UTF-8 or cannot be normalised is reported as not excluded instead
    // of as an error.
    auto nfc = valid_utf8(path) ? to_nfc(path) : std::nullopt;
    out.push_back(nfc ? is_excluded(*nfc, *rules) : false);
  }
  return out;
}

// Paths are checked as given first, so every error quotes the caller's spelling and not the NFC
// form.
vyr_core::Result<std::string, std::string> build_manifest(std::vector<Entry> entries, bool for_check) {
  for (const Entry& e : entries)
    if (auto problem = path_problem(e.path)) return unexpected(std::move(*problem));

  // Normalise, keeping the name as given for the messages.
  std::vector<std::pair<std::string, std::size_t>> order;  // (NFC path, index)
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto nfc = to_nfc(entries[i].path);
    if (!nfc) return unexpected("Bundle path " + quoted(entries[i].path) + ": cannot be normalised");
    order.emplace_back(std::move(*nfc), i);
  }
  // Pairs sort by NFC path, which is a byte order; equal paths end up next to each other, which
  // the duplicate check below relies on.
  std::sort(order.begin(), order.end());
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (order[k].first != order[k - 1].first) continue;
    const std::string& a = entries[order[k - 1].second].path;
    const std::string& b = entries[order[k].second].path;
    if (a == b) return unexpected("Bundle path " + quoted(a) + " is given twice");
    return unexpected("Bundle paths " + quoted(std::min(a, b)) + " and " + quoted(std::max(a, b)) +
                      " are the same after NFC normalisation");
  }
  // A file cannot also be a folder: its entries would sort into the range
  // that starts with "name/".
  for (const auto& [path, index] : order) {
    std::string below = path + "/";
    // lower_bound is needed because siblings can sort in between: "a.txt" comes after "a" but
    // before "a/b", since '.' sorts before '/'.
    auto it = std::lower_bound(order.begin(), order.end(), std::make_pair(below, std::size_t{0}));
    if (it != order.end() && it->first.compare(0, below.size(), below) == 0)
      return unexpected("Bundle path " + quoted(entries[index].path) + " is both a file and a folder");
  }

  IgnoreRules rules;
  // A binary search over the sorted NFC paths; it is only used before excluded entries are erased,
  // so order still holds every entry.
  auto find = [&](std::string_view path) -> const Entry* {
    auto it = std::lower_bound(order.begin(), order.end(), std::make_pair(std::string(path), std::size_t{0}));
    return it != order.end() && it->first == path ? &entries[it->second] : nullptr;
  };
  // The ignore file is read before anything is excluded; without one the rules are empty and only
  // the fixed rules apply.
  if (const Entry* ignore = find(kIgnoreFile)) {
    if (ignore->kind != EntryKind::File || !ignore->bytes)
      return unexpected(std::string(kIgnoreFile) + ": must be a regular file given by its bytes");
    auto parsed = parse_ignore(*ignore->bytes);
    if (!parsed) return unexpected(std::move(parsed).error());
    rules = std::move(*parsed);
  }
  // From here on, order holds only the entries that will be written to the manifest.
  std::erase_if(order, [&](const auto& item) { return is_excluded(item.first, rules); });

  if (order.empty()) return unexpected(std::string("The bundle has no files"));
  const Entry* skill_md = find(kSkillFile);
  if (!skill_md) return unexpected(std::string("The bundle has no SKILL.md"));
  if (skill_md->kind != EntryKind::File || !skill_md->bytes)
    return unexpected(std::string("SKILL.md must be a regular file given by its bytes"));
  // The UTF-8 check on SKILL.md is skipped when the manifest is built for a check, so such a
  // bundle can still be compared with its signature.
  if (!for_check && !valid_utf8(*skill_md->bytes)) return unexpected(std::string("SKILL.md is not valid UTF-8"));

  for (const auto& [path, index] : order) {
    const Entry& e = entries[index];
    if (e.kind != EntryKind::Link) continue;
    const std::string head = "Symbolic link " + quoted(e.path);
    if (!e.bytes || e.bytes->empty()) return unexpected(head + " has no target");
    std::string_view target = *e.bytes;
    if (!valid_utf8(target) || target.find('\0') != std::string_view::npos)
      return unexpected(head + " has a target that is not a UTF-8 path");
    // Resolved by the text alone, from the folder the link sits in; where
    // the links it passes through lead is the walker's to check.
    std::ptrdiff_t depth = static_cast<std::ptrdiff_t>(std::count(path.begin(), path.end(), '/'));
    // depth starts at the number of folders above the link: for "docs/x" with target "../../y",
    // the first ".." gives 0 and the second -1, which is outside the bundle.
    bool outside = target.front() == '/';
    for (std::string_view part : split_path(target)) {
      if (outside) break;
      if (part.empty() || part == ".") continue;
      if (part == "..")
        outside = --depth < 0;
      else
        ++depth;
    }
    if (outside) return unexpected(head + " points outside the bundle: " + quoted(target));
  }

  (void)detail::sodium_ready();
  std::string manifest(kManifestHeader);
  manifest.reserve(kManifestHeader.size() + 80 + order.size() * 100);
  manifest += "skill ";
  manifest += hash::compute_skill_hash(skill_md_import::import_skill_md(*skill_md->bytes).block);
  manifest += '\n';
  // A 64-bit size has at most 20 decimal digits, so to_chars always has room here and its error
  // code can be ignored.
  char number[24];
  for (const auto& [path, index] : order) {
    const Entry& e = entries[index];
    sha256::Digest digest = e.digest;
    std::uint64_t size = e.size;
    // Entries given by their bytes are hashed and sized here; otherwise the digest and size the
    // caller supplied are written as they are.
    if (e.bytes) {
      digest = sha256::digest(*e.bytes);
      size = e.bytes->size();
    }
    manifest += e.kind == EntryKind::File ? "file sha256:" : "link sha256:";
    append_hex(manifest, digest.data(), digest.size());
    manifest += ' ';
    auto [end, ec] = std::to_chars(number, number + sizeof number, size);
    (void)ec;
    manifest.append(number, end);
    manifest += ' ';
    manifest += path;
    manifest += '\n';
  }
  return manifest;
}

vyr_core::Result<std::string, std::string> key_id(std::string_view public_key_b64) {
  auto key = base64::decode(public_key_b64);
  if (!key) return unexpected("Invalid public key: " + key.error());
  if (key->size() != 32) return unexpected(std::string("Public key must be 32 bytes"));
  (void)detail::sodium_ready();
  // The id is the first 8 bytes of the SHA-256 of the raw 32-byte key, which is 16 hex digits, the
  // length check expects.
  const sha256::Digest d = sha256::digest(std::string_view(reinterpret_cast<const char*>(key->data()), 32));
  std::string out;
  append_hex(out, d.data(), 8);
  return out;
}

vyr_core::Result<std::string, std::string> sign(std::string_view manifest, std::string_view private_key_b64,
                                                std::string_view comment) {
  // Control bytes are rejected, a line feed among them, since the comment has to fit on one line
  // of the signature file.
  if (!valid_utf8(comment) || std::any_of(comment.begin(), comment.end(),
                                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return unexpected(std::string("Comment must be one line of text"));
  const std::string print = fingerprint(manifest);
  std::string public_key;
  // Only the prefixed fingerprint is signed, not the manifest itself; the manifest is tied to it
  // through its hash.
  auto signature = sign::sign_message(std::string(kSignedPrefix) + print, private_key_b64, &public_key);
  if (!signature) return unexpected(std::move(signature).error());
  // The key id is worked out from the public key that comes back from signing, so it names the key
  // that actually signed.
  auto id = key_id(public_key);
  if (!id) return unexpected(std::move(id).error());
  std::string out(kSignatureHeader);
  out += "key-id " + *id + "\n";
  out += "fingerprint " + print + "\n";
  out += "signature " + *signature + "\n";
  if (!comment.empty()) {
    out += "comment ";
    out += comment;
    out += '\n';
  }
  // The blank line ends the fields; check expects it directly before the manifest.
  out += '\n';
  out += manifest;
  return out;
}

vyr_core::Result<Report, std::string> check(std::string_view manifest, std::string_view signature_file,
                                            std::optional<std::string_view> public_key_b64) {
  const std::string bad = "Invalid signature file: ";
  // Line ends folded first: a checkout that turned LF into CRLF keeps the
  // file meaningful, and no manifest line can hold a carriage return.
  std::string text;
  text.reserve(signature_file.size());
  // Only a CR followed by LF is removed; a lone CR stays and then fails the line checks.
  for (std::size_t i = 0; i < signature_file.size(); ++i) {
    if (signature_file[i] == '\r' && i + 1 < signature_file.size() && signature_file[i + 1] == '\n') continue;
    text += signature_file[i];
  }
  std::string_view rest = text;
  if (rest.substr(0, kSignatureHeader.size()) != kSignatureHeader)
    return unexpected(bad + "it does not start with \"vyr-bundle-signature 1\"");
  rest.remove_prefix(kSignatureHeader.size());
  // Consumes one line from rest; a line without a line feed gives nullopt, which each caller
  // reports as malformed.
  auto next_line = [&]() -> std::optional<std::string_view> {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    return line;
  };
  // The field must start with the name followed by a space and a non-empty value; "key-id" alone
  // or "key-idX" is rejected.
  auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    auto line = next_line();
    if (!line || line->substr(0, name.size()) != name || line->size() <= name.size() || (*line)[name.size()] != ' ')
      return std::nullopt;
    return line->substr(name.size() + 1);
  };
  Report report;
  auto id = field("key-id");
  if (!id || id->size() != 16 || !is_lower_hex(*id)) return unexpected(bad + "expected \"key-id\" and 16 hex digits");
  report.key_id = std::string(*id);
  auto print = field("fingerprint");
  if (!print || print->size() != 71 || print->substr(0, 7) != "sha256:" || !is_lower_hex(print->substr(7)))
    return unexpected(bad + "expected \"fingerprint sha256:\" and 64 hex digits");
  report.signed_fingerprint = std::string(*print);
  auto signature = field("signature");
  if (!signature) return unexpected(bad + "expected \"signature\" and the Base64 signature");
  auto line = next_line();
  // The comment line is optional, so when it is absent the line already read must be the blank
  // separator.
  if (line && line->substr(0, 8) == "comment ") {
    if (!valid_utf8(line->substr(8))) return unexpected(bad + "the comment is not valid UTF-8");
    report.comment = std::string(line->substr(8));
    line = next_line();
  }
  if (!line || !line->empty()) return unexpected(bad + "expected a blank line before the manifest");
  // Everything after the blank line is the signed manifest, taken byte for byte.
  const std::string_view signed_manifest = rest;
  auto theirs = parse_manifest(signed_manifest);
  if (!theirs) return unexpected(bad + theirs.error());
  auto ours = parse_manifest(manifest);
  if (!ours) return unexpected("Invalid manifest: " + ours.error());

  report.fingerprint = fingerprint(manifest);
  // The signature itself is checked below against signed_fingerprint, so a valid signature alone
  // does not prove the embedded manifest matches it; this comparison does.
  report.manifest_intact = fingerprint(signed_manifest) == report.signed_fingerprint;
  // A path only in the folder's manifest is added; a path in both whose kind, digest or size
  // differ is changed.
  for (const auto& [path, entry] : ours->lines) {
    auto it = theirs->lines.find(path);
    if (it == theirs->lines.end())
      report.added.push_back(path);
    else if (!(it->second == entry))
      report.changed.push_back(path);
  }
  // Both maps are walked in key order, so every list stays sorted, which the binary_search and
  // upper_bound below rely on.
  for (const auto& [path, entry] : theirs->lines)
    if (!ours->lines.count(path)) report.removed.push_back(path);
  // The same bytes of SKILL.md with a different meaning can only come from
  // a different importer; it still changes what the agent is told.
  if (ours->skill != theirs->skill && ours->lines.count(std::string(kSkillFile)) &&
      !std::binary_search(report.changed.begin(), report.changed.end(), std::string(kSkillFile)))
    report.changed.insert(std::upper_bound(report.changed.begin(), report.changed.end(), std::string(kSkillFile)),
                          std::string(kSkillFile));

  // Without a public key, signature_ok and key_matches stay empty, and valid can only be false.
  if (public_key_b64) {
    auto ok = sign::verify_message(std::string(kSignedPrefix) + report.signed_fingerprint, *signature, *public_key_b64);
    if (!ok) return unexpected(std::move(ok).error());
    auto given = key_id(*public_key_b64);
    if (!given) return unexpected(std::move(given).error());
    report.public_key_id = *given;
    report.key_matches = *given == report.key_id;
    report.signature_ok = *ok;
  }
  // valid needs all of these: an intact embedded manifest, a verified signature, the matching key,
  // and no difference in files.
  report.valid = report.manifest_intact && report.signature_ok.value_or(false) && report.key_matches.value_or(false) &&
                 report.changed.empty() && report.added.empty() && report.removed.empty();
  return report;
}

std::string report_json(const Report& r) {
  std::string out;
  vyr_core::JsonWriter w(out);
  w.begin_object();
  w.key("valid");
  w.boolean(r.valid);
  w.member("fingerprint", r.fingerprint);
  w.member("signed_fingerprint", r.signed_fingerprint);
  w.member("manifest", r.manifest_intact ? "intact" : "damaged");
  w.member("key_id", r.key_id);
  w.member_or_null("public_key_id", r.public_key_id);
  // An empty optional means no key was given, and it is reported as "unchecked" rather than as a
  // mismatch.
  w.member("key", !r.key_matches ? "unchecked" : *r.key_matches ? "match" : "mismatch");
  w.member("signature", !r.signature_ok ? "unchecked" : *r.signature_ok ? "valid" : "invalid");
  w.member("comment", r.comment);
  for (auto [name, list] : {std::pair{"changed", &r.changed}, {"added", &r.added}, {"removed", &r.removed}}) {
    w.key(name);
    w.begin_array();
    for (const std::string& path : *list) w.string(path);
    w.end_array();
  }
  w.end_object();
  return out;
}

}  // namespace vyr_skill::bundle
