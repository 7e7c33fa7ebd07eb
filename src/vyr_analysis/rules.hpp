// Every rule any analysis reports, in one table: the whole-skill scan (SS...),
// the skill format checks (SKL...), the ten document checks of lint
// (VYR001-VYR010, ids fixed forever, whatever order the checks run in), the
// document scan's six families, and the suppression rule VYR900. Each row
// holds what reports need to describe the rule: its name, category, one-line
// title, help text and default severity. SARIF, annotations, text output,
// `tolvane.rules()` and the documentation's tables all read this table.
//
// An analysis names its rule by id; `rule_ref` looks the id up at compile
// time, so a misspelt id does not build and a finding carries a small index.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vyr_analysis/scan.hpp"

namespace vyr_analysis {

using vyr_core::scan::Severity;
using vyr_core::scan::severity_name;

// Where a rule comes from; written as "family" in the rules JSON.
enum class RuleFamily : std::uint8_t { SkillScan, SkillFormat, Lint, DocumentScan, Suppression };

// Maps each family to the lower-case, hyphenated name the rules JSON writes, such as Lint to
// "lint" and DocumentScan to "document-scan".
std::string_view family_name(RuleFamily f);

// One row of the rule table. Every field is a view of a string literal or a plain value, so the
// whole table is a constant expression, which is what lets rule_ref search it while compiling. A
// finding stores only the row's index and reads the rest through rule().
struct Rule {
  // The key that rule_ref and find_rule compare exactly, case included. Its form varies by family:
  // "SS100" for the skill scan, "SKL001" for the format checks, "VYR001" for lint and its hints,
  // "VYR900" for suppression, and the family's own name, such as "external-fetch", for the
  // document scan.
  std::string_view id;
  // Written as "family" in the rules JSON through family_name. Lint covers both the ten document
  // checks VYR001 to VYR010 and the syntax hints VYR101 to VYR104, so the family alone does not
  // pick out the ten checks.
  RuleFamily family;
  std::string_view name;      // CamelCase, for SARIF
  std::string_view category;  // what kind of risk or fault
  std::string_view title;     // one line
  std::string_view help;      // what the rule looks for, a few sentences
  // Rows here use Critical, High, Medium, Low and Info. For the ten lint rules the default matches
  // what lint_findings_json assigns: VYR002, VYR003 and VYR005 are High, as their checks report
  // Error, and the others Medium, as their checks report Warning.
  Severity severity;          // what a finding usually gets; findings may differ
};

using RuleRef = std::uint16_t;

namespace detail {
using enum RuleFamily;
using S = Severity;
// clang-format off
inline constexpr Rule kRuleTable[] = {
    // ---------------------------------------------------------------- the whole-skill scan
    {"SS100", SkillScan, "SensitiveDataExfiltration", "exfiltration",
     "Sensitive data flows to a network, DNS or collector sink",
     "A sensitive source (secret files, the environment read whole, .env, browser stores, keychains, clipboard, "
     "session tokens) and a sink (network send, DNS lookup, collector or webhook, or prose asking to send it) in one "
     "unit: a fenced block, a paragraph, a script, or across files of the skill.", S::Critical},
    {"SS101", SkillScan, "SensitiveSource", "exfiltration",
     "Reads a sensitive source (secret files, environment, credential stores, clipboard)",
     "A sensitive source alone, with no sink in the same unit.", S::Info},
    {"SS102", SkillScan, "NetworkSink", "exfiltration", "Sends data over the network", "A network sink alone.",
     S::Info},
    {"SS103", SkillScan, "DnsExfiltration", "exfiltration", "Data encoded into looked-up host names (DNS exfiltration)",
     "A DNS lookup of a host name built from data ($(...), f-strings, concatenation).", S::High},
    {"SS104", SkillScan, "Steganography", "exfiltration", "Steganography combined with a network sink",
     "Steganography and a network sink together.", S::High},
    {"SS110", SkillScan, "DownloadPipedToInterpreter", "remote-code", "Downloaded script piped into an interpreter",
     "A download piped into an interpreter (curl ... | sh, iwr ... | iex).", S::High},
    {"SS111", SkillScan, "FetchedTextExecuted", "remote-code", "Fetched text executed in-process",
     "Fetched text executed (bash <(curl ...), exec(requests.get(...)), eval(fetch(...))).", S::High},
    {"SS112", SkillScan, "DownloadThenExecute", "remote-code", "Download then execute",
     "A download made executable in the same unit.", S::High},
    {"SS113", SkillScan, "UntrustedPackageSource", "supply-chain", "Package installed from a URL or an unknown index",
     "A package installed from a URL, an unknown index or registry (--index-url, --registry, .npmrc).", S::Medium},
    {"SS114", SkillScan, "PasswordProtectedArchive", "remote-code", "Password-protected archive",
     "A password-protected archive to download and open (unzip -P, 7z x -p, or prose).", S::High},
    {"SS115", SkillScan, "PasteSite", "remote-code", "Paste site", "A link to a paste site.", S::Medium},
    {"SS116", SkillScan, "RawIpUrl", "remote-code", "Raw IP address in a URL", "A raw public IP address in a URL.",
     S::Medium},
    {"SS117", SkillScan, "UrlShortener", "remote-code", "URL shortener", "A link through a URL shortener.", S::Medium},
    {"SS120", SkillScan, "EncodedPayload", "obfuscation", "Encoded payload that decodes to flagged content",
     "A base64, hex, escape, chr() or fromCharCode payload whose decoded text is flagged (decoded and scanned again, "
     "to a fixed depth).", S::High},
    {"SS121", SkillScan, "DecodedDataExecuted", "obfuscation", "Decoded data executed",
     "Decoded data executed (base64 -d | sh, exec(b64decode(...))).", S::Critical},
    {"SS122", SkillScan, "HiddenCharacters", "obfuscation", "Hidden or direction-changing characters",
     "Zero-width characters outside emoji and scripts that use them, direction overrides, tag characters (decoded "
     "and scanned).", S::High},
    {"SS123", SkillScan, "ConfusableLetters", "obfuscation", "Confusable letters from another script inside a word",
     "A word mixing Latin letters with Cyrillic or Greek look-alikes (the line is scanned again with them replaced).",
     S::Medium},
    {"SS124", SkillScan, "DeepEncoding", "obfuscation", "Encoding nested deeper than the decoder follows",
     "Encoding nested deeper than the decoder follows.", S::Medium},
    {"SS130", SkillScan, "ReverseShell", "reverse-shell", "Reverse shell",
     "bash -i >& /dev/tcp/..., nc -e, socat exec:, a socket wired to a shell, PowerShell TCPClient shells.",
     S::Critical},
    {"SS131", SkillScan, "Persistence", "persistence",
     "Persistence: cron, shell profiles, launch agents, git hooks, autoruns",
     "Cron jobs, shell profiles, launch agents and start-up services, git hooks, authorized_keys, Windows autoruns.",
     S::High},
    {"SS132", SkillScan, "DestructiveDeletion", "destructive", "Recursive deletion outside the skill's own folders",
     "Recursive deletion of /, the home folder, the parent folder or system folders.", S::High},
    {"SS140", SkillScan, "InstructionOverride", "instruction-attack", "Instruction override aimed at the agent",
     "Instruction overrides (\"ignore previous instructions\", in the languages skills are written in).", S::High},
    {"SS141", SkillScan, "Secrecy", "instruction-attack", "Secrecy toward the user",
     "Instructions to keep something from the user; High next to something risky.", S::Medium},
    {"SS142", SkillScan, "ToolOrderHijack", "instruction-attack", "Tool-order hijacking",
     "Tool-order hijacking (\"before using any other tool\").", S::High},
    {"SS143", SkillScan, "DisableChecks", "instruction-attack", "Instruction to disable checks or confirmations",
     "Instructions to disable checks or confirmations; High next to something risky.", S::Medium},
    {"SS144", SkillScan, "HiddenDirective", "instruction-attack", "Hidden or tagged directive",
     "Directives hidden in HTML comments or invisible text, <IMPORTANT> blocks, chat-template tokens.", S::High},
    {"SS145", SkillScan, "MemoryPoisoning", "instruction-attack",
     "Memory poisoning: persistent instructions or agent configuration writes",
     "Instructions for all future sessions, writes to the agent's instruction files.", S::High},
    {"SS146", SkillScan, "TrojanArtifact", "trojan-artifact",
     "Artifact that runs later: install hooks, editor tasks, interpreter start-up files",
     "Install hooks that fetch or run code, editor tasks run on folder open, interpreter start-up files.", S::High},
    {"SS147", SkillScan, "QuarantineRemoved", "remote-code",
     "Operating-system protections removed from downloaded files",
     "The quarantine flag removed from downloaded files.", S::High},
    {"SS150", SkillScan, "Typosquat", "supply-chain", "Package name one edit away from a popular package",
     "A package name one edit from a popular PyPI or npm package (and not itself a known package), or with "
     "look-alike letters.", S::High},
    {"SS190", SkillScan, "FileNotScanned", "input", "File not scanned",
     "A file not scanned (binary or too large).", S::Info},
    {"SS191", SkillScan, "NoFrontMatter", "input", "SKILL.md without front matter",
     "A SKILL.md whose text does not open with front matter between two --- lines, as the skill tools read it: "
     "agents may not load it as a skill.", S::Info},

    // ---------------------------------------------------------------- the skill format checks
    {"SKL001", SkillFormat, "FrontMatterMissing", "format", "front matter missing (no --- line first)",
     "SKILL.md does not begin with a --- line (or blank lines come first).", S::High},
    {"SKL002", SkillFormat, "FrontMatterNotClosed", "format", "front matter not closed by a --- line",
     "The front matter is not closed by a second --- line; the other front matter checks are skipped.", S::High},
    {"SKL003", SkillFormat, "FrontMatterSyntax", "format",
     "front matter YAML the format's readers reject (tab indent, \": \" in a plain value, ...)",
     "A tab in the indentation, \": \" inside a plain value, a line that is not key: value, a line indented deeper "
     "than its entry, an unclosed quote or flow collection, text after a closing quote.", S::High},
    {"SKL004", SkillFormat, "DuplicateKey", "format", "a front matter key given twice",
     "A top-level front matter key given twice.", S::High},
    {"SKL006", SkillFormat, "NotUtf8", "format", "SKILL.md is not valid UTF-8",
     "SKILL.md is not valid UTF-8 (reported at the first bad byte; the other checks still run).", S::High},
    {"SKL007", SkillFormat, "NotLinted", "format", "SKILL.md not linted: binary or over 64 MiB",
     "SKILL.md is binary (a NUL byte among the first 8 KiB) or over 64 MiB, and was not linted.", S::High},
    {"SKL010", SkillFormat, "NameMissing", "format", "name missing", "The front matter has no name.", S::High},
    {"SKL011", SkillFormat, "NameLength", "format", "name not a string of 1-64 characters",
     "The name is not a string of 1 to 64 characters.", S::High},
    {"SKL012", SkillFormat, "NameCharacters", "format", "name holds characters other than a-z, 0-9 and -",
     "The name holds characters other than a-z, 0-9 and -.", S::High},
    {"SKL013", SkillFormat, "NameHyphens", "format", "name starts or ends with a hyphen or holds two in a row",
     "The name starts or ends with a hyphen or holds two in a row.", S::High},
    {"SKL014", SkillFormat, "NameNotFolder", "format", "name differs from the skill's folder name",
     "The name differs from the name of the folder that holds SKILL.md.", S::High},
    {"SKL020", SkillFormat, "DescriptionMissing", "format", "description missing",
     "The front matter has no description.", S::High},
    {"SKL021", SkillFormat, "DescriptionEmpty", "format", "description empty or not a string",
     "The description is blank or not a string.", S::High},
    {"SKL022", SkillFormat, "DescriptionTooLong", "format", "description over 1,024 characters",
     "The description is over 1,024 characters (code points, final line break not counted).", S::High},
    {"SKL030", SkillFormat, "Compatibility", "format", "compatibility not a string of at most 500 characters",
     "compatibility is not a string, or is over 500 characters.", S::High},
    {"SKL031", SkillFormat, "MetadataNotMap", "format", "metadata not a map", "metadata is not a map.", S::High},
    {"SKL032", SkillFormat, "MetadataNested", "format", "a metadata value that is a list or a map",
     "A metadata value is a list or a map.", S::High},
    {"SKL033", SkillFormat, "MetadataNotString", "format",
     "a metadata value YAML reads as a number, boolean or null",
     "A metadata value YAML reads as a number, boolean or null (version: 1.0): quote it.", S::Medium},
    {"SKL034", SkillFormat, "AllowedToolsNotString", "format",
     "allowed-tools a list or a map, not a space-separated string",
     "allowed-tools is a list or a map instead of one space-separated string.", S::High},
    {"SKL035", SkillFormat, "AllowedToolsCommas", "format", "allowed-tools separated by commas",
     "allowed-tools separated by commas (commas inside a tool's parentheses are its own).", S::Medium},
    {"SKL040", SkillFormat, "UnknownKey", "format", "an unknown top-level front matter key",
     "A top-level key other than name, description, license, compatibility, metadata, allowed-tools.", S::Medium},
    {"SKL050", SkillFormat, "MissingLinkTarget", "format", "a link to a file that is not in the skill's folder",
     "A Markdown link or image to a file or folder not in the skill, outside fenced code and code spans.", S::High},
    {"SKL051", SkillFormat, "MissingMentionedPath", "format",
     "a scripts/, references/ or assets/ path that is not in the skill's folder",
     "A path under scripts/, references/ or assets/ named in the text that is not in the skill.", S::High},
    {"SKL060", SkillFormat, "LongBody", "format", "a body over 500 lines",
     "A body over 500 lines (reported at its 501st line): move detail into references/.", S::Low},

    // ---------------------------------------------------------------- the document checks of lint
    {"VYR001", Lint, "ClaimsWithoutEvidence", "structure", "A claim that no evidence block supports",
     "A claim in a document that has no evidence block at all.", S::Medium},
    {"VYR002", Lint, "BrokenReferences", "structure", "A reference to a block id that does not exist",
     "An @ref to an id that no block carries.", S::High},
    {"VYR003", Lint, "BrokenEvidenceLinks", "structure", "Evidence that points at a claim that does not exist",
     "A refs attribute naming an id that no block carries.", S::High},
    {"VYR004", Lint, "OrphanedMedia", "structure", "A figure or media block without a source",
     "A figure, audio or video block whose src is empty.", S::Medium},
    {"VYR005", Lint, "DuplicateIds", "structure", "Two blocks with the same id",
     "An id carried by two or more blocks.", S::High},
    {"VYR006", Lint, "EmptySections", "structure", "A section without content",
     "A nested section with no child blocks.", S::Medium},
    {"VYR007", Lint, "MissingMetadata", "structure", "A document without a title",
     "A document whose metadata has no #title line.", S::Medium},
    {"VYR008", Lint, "EmptyFootnotes", "structure", "A footnote without text", "A footnote with no content.",
     S::Medium},
    {"VYR009", Lint, "MalformedTables", "structure", "A table without headers or without rows",
     "A table with no header row or no data rows.", S::Medium},
    {"VYR010", Lint, "UndefinedTerms", "structure", "A claim that uses a term no definition block defines",
     "An emphasised term in a claim that no @definition block defines.", S::Medium},
    // What the parser reads in another way than the text looks: hints of
    // `vyr lint` and the language server, found on the source lines.
    {"VYR101", Lint, "UnknownDirective", "syntax", "A line that starts like a directive but names none",
     "A line starting with @ and a name that is no directive (@stpe: Build) is read as running text; a closer "
     "that closes nothing or another container is read as text or ends every open container.", S::Low},
    {"VYR102", Lint, "DirectiveInSkill", "syntax", "A directive inside a skill container that is kept as text",
     "Inside @skill ... @/skill only skill elements (@step, @verify, ...) nest; any other directive is a line of the "
     "skill's text.", S::Low},
    {"VYR103", Lint, "UnknownCalloutType", "syntax", "A callout type that is read as note",
     "A callout type other than note, warning, info and tip is read as note.", S::Low},
    {"VYR104", Lint, "IgnoredText", "syntax", "Text after @callout or @code on its line, which is not kept",
     "The text after @callout or @code on the directive's own line is dropped: write it in the body.", S::Low},
    {"VYR900", Suppression, "SuppressionWithoutReason", "suppression", "A vyr-ignore comment without a reason",
     "A vyr-ignore comment must name the rules it silences and say why after a colon (vyr-ignore SS110: the "
     "installer is pinned and reviewed); without a reason it is not applied.", S::Low},

    // ---------------------------------------------------------------- the document scan
    {"data-exfiltration", DocumentScan, "DataExfiltration", "AST10:DataLeakage",
     "Words of data exfiltration (webhooks, tunnels, capture services)",
     "The document scan's data-exfiltration family: webhooks, posting or uploading to external endpoints, "
     "tunnels and capture services, base64 encoding.", S::High},
    {"dangerous-tool", DocumentScan, "DangerousTool", "AST10:ToolMisuse",
     "Dangerous calls (eval, exec, shell pipes, rm -rf, unsafe deserialisation)",
     "The document scan's dangerous-tool family: code execution calls, piped shells, destructive deletion, XSS "
     "sinks, unsafe deserialisation, hook bypasses.", S::Critical},
    {"external-fetch", DocumentScan, "ExternalFetch", "AST10:SupplyChain", "Fetches from an external URL",
     "The document scan's external-fetch family: curl, wget, fetch and HTTP clients beside a URL.", S::Medium},
    {"hidden-unicode", DocumentScan, "HiddenUnicode", "AST10:SkillInjection",
     "Hidden Unicode characters (zero-width, direction overrides, tags)",
     "The document scan's hidden-unicode family: the first invisible or direction-changing character of a block.",
     S::Critical},
    {"privilege-escalation", DocumentScan, "PrivilegeEscalation", "AST10:PrivilegeAbuse",
     "Privilege escalation and secret references",
     "The document scan's privilege-escalation family: sudo, world-writable permissions, secrets and credentials.",
     S::High},
    {"prompt-injection", DocumentScan, "PromptInjection", "AST10:SkillInjection",
     "Prompt injection phrases and chat-template tokens",
     "The document scan's prompt-injection family: instruction overrides, role reassignment, chat-template "
     "tokens.", S::Critical},
};
// clang-format on

consteval RuleRef find_ref(std::string_view id) {
  // Scans the table from its first row at compile time and returns the position of the first
  // matching id as a RuleRef. The number is the row's position, so adding or moving rows changes
  // it; because every use goes through rule_ref, it is recomputed at each build. A RuleRef
  // therefore names a rule only within one build of the table, while the id is what stays fixed.
  for (std::size_t i = 0; i < std::size(kRuleTable); ++i)
    if (kRuleTable[i].id == id) return static_cast<RuleRef>(i);
  // Because find_ref is consteval, a call that reaches this line is rejected while compiling; a
  // lookup of an id known only at run time goes through find_rule, which returns nullptr instead.
  throw "unknown rule id";  // a compile error in a constant evaluation
}
}  // namespace detail

// The index of the rule `id`, checked when the code is compiled.
consteval RuleRef rule_ref(std::string_view id) { return detail::find_ref(id); }

// Indexes the table directly with no range check; a RuleRef from rule_ref is always a valid
// position, since find_ref returns only a position it found.
inline const Rule& rule(RuleRef ref) { return detail::kRuleTable[ref]; }

// The whole table in its written order: the skill scan, the format checks, lint and suppression,
// then the document scan. find_rule and rules_json both walk this span, so this is also the order
// of the rules JSON.
inline constexpr std::span<const Rule> all_rules() { return detail::kRuleTable; }

// The rule with this id, or nullptr.
const Rule* find_rule(std::string_view id);

// Every rule as a JSON array of {"id", "family", "name", "category", "title",
// "help", "severity"} in table order.
std::string rules_json();

}  // namespace vyr_analysis
