// One pass over the JSON text with a stack of open containers. Each object
// remembers its last key, its command and the args and env its child
// containers hand up; an object that closes with a command yields its
// command line. Strings are decoded (escapes included) so that a command
// spelled with \u escapes is read as the agent reads it.
#include "vyr_analysis/skill_scan_mcp.hpp"

#include <algorithm>

#include "vyr_core/json_string.hpp"

namespace vyr_analysis::skill_scan::detail {

namespace {

enum class Role : unsigned char { None, Args, Env };

struct Frame {
  bool object = false;
  Role role = Role::None;
  bool expect_key = true;
  std::string key;
  std::size_t begin = 0;
  bool has_command = false;
  std::string command;
  std::size_t command_begin = 0, command_end = 0;
  std::vector<std::string> args, env;
};

void join(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  if (!out.empty()) out += ' ';
  out += piece;
}

}  // namespace

std::vector<CommandLine> command_lines(std::string_view s) {
  std::vector<CommandLine> out;
  std::vector<Frame> stack;
  std::string str;
  std::size_t i = 0;
  auto value_string = [&](std::size_t b, std::size_t e) {
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.object) {
      if (top.expect_key) {
        top.key = str;
        top.expect_key = false;
        return;
      }
      if (top.key == "command" && !top.has_command) {
        top.has_command = true;
        top.command = str;
        top.command_begin = b;
        top.command_end = e;
      } else if (top.role == Role::Env && stack.size() >= 2) {
        stack[stack.size() - 2].env.push_back(top.key + "=" + str);
      }
    } else if (top.role == Role::Args && stack.size() >= 2) {
      stack[stack.size() - 2].args.push_back(str);
    }
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const std::size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t close = s.find("*/", i + 2);
      i = close == std::string_view::npos ? s.size() : close + 2;
    } else if (c == '{' || c == '[') {
      Frame f;
      f.object = c == '{';
      f.begin = i;
      if (!stack.empty() && stack.back().object && !stack.back().expect_key) {
        const std::string& k = stack.back().key;
        if (!f.object && k == "args") f.role = Role::Args;
        if (f.object && k == "env") f.role = Role::Env;
      }
      stack.push_back(std::move(f));
      ++i;
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.object && f.has_command) {
          CommandLine line;
          for (const std::string& e : f.env) join(line.text, e);
          join(line.text, f.command);
          for (const std::string& a : f.args) join(line.text, a);
          line.begin = f.command_begin;
          line.end = f.command_end;
          line.object_begin = f.begin;
          line.object_end = i + 1;
          out.push_back(std::move(line));
        }
        if (!stack.empty() && stack.back().object) stack.back().expect_key = false;
      }
      ++i;
    } else if (c == '"') {
      const std::size_t b = i;
      const std::size_t next = vyr_core::json_string::read(s, i, str);
      if (next == std::string_view::npos) break;  // a string the text cuts short ends the reading
      i = next;
      value_string(b, i);
    } else if (c == ',') {
      if (!stack.empty() && stack.back().object) stack.back().expect_key = true;
      ++i;
    } else {
      // Numbers, true, false, null, colons and white space say nothing here;
      // a bare key of a lenient file is read as no key at all.
      ++i;
    }
  }
  return out;
}

bool is_agent_config(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (std::string_view name :
       {".mcp.json", "mcp.json", "mcp_config.json", "mcp_settings.json", "cline_mcp_settings.json",
        "claude_desktop_config.json", "settings.json", "settings.local.json"})
    if (base == name) return true;
  return false;
}

std::vector<LocalFinding> scan_agent_config(std::string_view json) {
  std::vector<LocalFinding> out = scan_text(json, TextKind::Code, 0);
  // The file's own findings by rule and place, for telling whether a command
  // line adds anything: a binary search each, so a file of many servers
  // stays linear.
  std::vector<std::pair<RuleId, std::size_t>> raw;
  raw.reserve(out.size());
  for (const LocalFinding& f : out) raw.emplace_back(f.rule, f.begin);
  std::sort(raw.begin(), raw.end());
  for (const CommandLine& line : command_lines(json)) {
    for (LocalFinding& f : scan_text(line.text, TextKind::Code, 0)) {
      // What the file's own text already shows inside this object is not
      // reported twice.
      auto it = std::lower_bound(raw.begin(), raw.end(), std::make_pair(f.rule, line.object_begin));
      if (it != raw.end() && it->first == f.rule && it->second < line.object_end) continue;
      LocalFinding g{f.rule,     f.severity, f.message + " (in the command line of an agent's server or hook)",
                     line.begin, line.end,   {}};
      g.evidence.push_back(
          LocalEvidence{line.begin, line.end, "command line", excerpt(line.text, f.begin, f.end), {}, 0, 0});
      out.push_back(std::move(g));
    }
  }
  return out;
}

}  // namespace vyr_analysis::skill_scan::detail
