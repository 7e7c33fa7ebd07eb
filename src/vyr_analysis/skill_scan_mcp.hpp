// The command lines an MCP configuration (.mcp.json, mcp.json,
// claude_desktop_config.json, ...) or an agent's settings file makes the
// agent run: every JSON object with a "command" string, its "env" pairs
// before it and its "args" strings after it, joined by spaces as a shell
// would see them. The reader is tolerant (comments, trailing commas, any
// layout) and keeps an explicit stack, so any bytes are read once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_analysis/skill_scan_text.hpp"

namespace vyr_analysis::skill_scan::detail {

struct CommandLine {
  std::string text;
  std::size_t begin = 0, end = 0;                // the "command" value in the file
  std::size_t object_begin = 0, object_end = 0;  // the object that holds it
};

std::vector<CommandLine> command_lines(std::string_view json);

// Whether the file at `path` is one agents read servers or hooks from.
bool is_agent_config(std::string_view path);

// The findings of such a file: its text scanned as code, and each command
// line scanned as one, placed on its "command" value.
std::vector<LocalFinding> scan_agent_config(std::string_view json);

}  // namespace vyr_analysis::skill_scan::detail
