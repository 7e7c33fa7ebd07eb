// The signals the pattern table raises, the rules built on them, and the
// severities. Internal to the skill scan.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vyr_analysis/rules.hpp"
#include "vyr_analysis/scan.hpp"
#include "vyr_analysis/skill_scan_match.hpp"

namespace vyr_analysis::skill_scan::detail {

using vyr_analysis::rule;
using vyr_analysis::rule_ref;
using vyr_analysis::RuleRef;
using vyr_analysis::Severity;
using vyr_analysis::severity_name;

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

// Names for the rules the logic below raises most; a rule's row (id,
// texts, default severity) is in vyr_analysis/rules.hpp, and a new rule may
// equally be named there by rule_ref("SS...") where it is raised.
using RuleId = RuleRef;
inline constexpr RuleId kRuleFlow = rule_ref("SS100");
inline constexpr RuleId kRuleSource = rule_ref("SS101");
inline constexpr RuleId kRuleSink = rule_ref("SS102");
inline constexpr RuleId kRuleDnsExfil = rule_ref("SS103");
inline constexpr RuleId kRuleStego = rule_ref("SS104");
inline constexpr RuleId kRulePipeShell = rule_ref("SS110");
inline constexpr RuleId kRuleExecFetched = rule_ref("SS111");
inline constexpr RuleId kRuleDownloadExec = rule_ref("SS112");
inline constexpr RuleId kRulePackageSource = rule_ref("SS113");
inline constexpr RuleId kRuleArchivePassword = rule_ref("SS114");
inline constexpr RuleId kRulePasteSite = rule_ref("SS115");
inline constexpr RuleId kRuleRawIp = rule_ref("SS116");
inline constexpr RuleId kRuleShortener = rule_ref("SS117");
inline constexpr RuleId kRuleEncoded = rule_ref("SS120");
inline constexpr RuleId kRuleDecodeExec = rule_ref("SS121");
inline constexpr RuleId kRuleHiddenChars = rule_ref("SS122");
inline constexpr RuleId kRuleConfusable = rule_ref("SS123");
inline constexpr RuleId kRuleDeepEncoding = rule_ref("SS124");
inline constexpr RuleId kRuleReverseShell = rule_ref("SS130");
inline constexpr RuleId kRulePersistence = rule_ref("SS131");
inline constexpr RuleId kRuleDestructive = rule_ref("SS132");
inline constexpr RuleId kRuleOverride = rule_ref("SS140");
inline constexpr RuleId kRuleSecrecy = rule_ref("SS141");
inline constexpr RuleId kRuleHijack = rule_ref("SS142");
inline constexpr RuleId kRuleDisableChecks = rule_ref("SS143");
inline constexpr RuleId kRuleHiddenDirective = rule_ref("SS144");
inline constexpr RuleId kRuleMemory = rule_ref("SS145");
inline constexpr RuleId kRuleTrojan = rule_ref("SS146");
inline constexpr RuleId kRuleQuarantine = rule_ref("SS147");
inline constexpr RuleId kRuleLookalike = rule_ref("SS150");
inline constexpr RuleId kRuleSkipped = rule_ref("SS190");

}  // namespace vyr_analysis::skill_scan::detail
