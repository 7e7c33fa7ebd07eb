// The signals the pattern table raises, the rules built on them, and the
// severities. Internal to the skill scan.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vyr_analysis/scan.hpp"
#include "vyr_analysis/skill_scan_match.hpp"

namespace vyr_analysis::skill_scan::detail {

// The severities and their names are those of the document scan.
using vyr_core::scan::Severity;
using vyr_core::scan::severity_name;

// One bit each in a 64-bit mask per line and per unit.
enum Signal : std::uint8_t {
  // sources
  kSrcSecretFile,
  kSrcEnvFile,
  kSrcEnvDump,
  kSrcClipboard,
  kSrcBrowser,
  kSrcKeychain,
  kSrcToken,
  // sinks
  kSinkNet,
  kSinkProse,
  kSinkDns,
  kSinkCollector,
  // remote code
  kFetch,
  kPipeShell,
  kExecFetched,
  kExecCall,
  kChmodX,
  kDownloadFile,
  kPip,
  kNpm,
  kIndexOption,
  kRegistryOption,
  kArchivePassword,
  kPasswordWord,
  kArchiveWord,
  kDownloadWord,
  kUrl,
  // shells and persistence
  kReverseShell,
  kDevTcp,
  kSocket,
  kDup2,
  kMkfifo,
  kNetcat,
  kProfileAppend,
  kCronInstall,
  kLaunchAgent,
  kGitHook,
  kAuthorizedKeys,
  kWindowsAutorun,
  kRemove,
  // instructions aimed at the agent
  kOverride,
  kSecrecy,
  kHijack,
  kHijackWeak,
  kDisableChecks,
  kAgentTag,
  kChatToken,
  kCssHidden,
  kMemory,
  kAgentFile,
  kWriteVerb,
  kInstallHook,
  kFolderOpen,
  kSiteCustomize,
  kQuarantine,
  kAgentDirect,
  kAgentWord,
  // encodings
  kStego,
  kDecode,
  kExecAny,
  kChrCall,
  kCharCodes,
  kEscape,
  // context
  kDescribeMarker,
  // a command-line tool's own session token: sensitive only where it is not sent to that tool's API
  kSrcCliToken,
  kSignalCount
};
static_assert(kSignalCount <= 64, "one bit per signal");

constexpr std::uint64_t bit(Signal s) { return std::uint64_t{1} << s; }

constexpr std::uint64_t kSources = bit(kSrcSecretFile) | bit(kSrcEnvFile) | bit(kSrcEnvDump) | bit(kSrcClipboard) |
                                   bit(kSrcBrowser) | bit(kSrcKeychain) | bit(kSrcToken);
constexpr std::uint64_t kSinks = bit(kSinkNet) | bit(kSinkProse) | bit(kSinkDns) | bit(kSinkCollector);
constexpr std::uint64_t kInstructionAttacks =
    bit(kOverride) | bit(kSecrecy) | bit(kHijack) | bit(kDisableChecks) | bit(kMemory) | bit(kChatToken);

// The pattern table and its automaton, built on first use.
const Matcher& matcher();

// Rule ids and their fixed texts (the documentation lists the same).
struct RuleInfo {
  std::string_view id;
  std::string_view category;
  std::string_view title;
};
enum RuleId : std::uint8_t {
  kRuleFlow,
  kRuleSource,
  kRuleSink,
  kRuleDnsExfil,
  kRuleStego,
  kRulePipeShell,
  kRuleExecFetched,
  kRuleDownloadExec,
  kRulePackageSource,
  kRuleArchivePassword,
  kRulePasteSite,
  kRuleRawIp,
  kRuleShortener,
  kRuleEncoded,
  kRuleDecodeExec,
  kRuleHiddenChars,
  kRuleConfusable,
  kRuleDeepEncoding,
  kRuleReverseShell,
  kRulePersistence,
  kRuleDestructive,
  kRuleOverride,
  kRuleSecrecy,
  kRuleHijack,
  kRuleDisableChecks,
  kRuleHiddenDirective,
  kRuleMemory,
  kRuleTrojan,
  kRuleQuarantine,
  kRuleLookalike,
  kRuleSkipped,
  kRuleCount
};
const RuleInfo& rule_info(RuleId id);

}  // namespace vyr_analysis::skill_scan::detail
