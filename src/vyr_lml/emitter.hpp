// The LML writer: a Document as the compact, line-oriented markup fed to
// language models. One emitter with five modes, one per output format:
// "lml" (Standard), "lml-compact" (SkillCompact: Standard without worked
// examples), "lml-conservative" and "lml-moderate" (short tags, a legend
// line), and "lml-aggressive" (Markdown-like shorthand, its own block
// writer in aggressive.cpp). Output only; nothing reads LML back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/model.hpp"

namespace vyr_lml {

enum class LmlMode { Standard, SkillCompact, Conservative, Moderate, Aggressive };

// The five format entries; none can fail.
// `source_size` is the size of the text the document was read from, when the
// caller knows it (0 otherwise): the output is reserved from it, since
// reserving only takes address space while growing a large text by doubling
// copies it.
std::string render_lml(const vyr_core::Document& doc, std::size_t source_size = 0);                // "lml"
std::string render_lml_skill_compact(const vyr_core::Document& doc, std::size_t source_size = 0);  // "lml-compact"
std::string render_lml_conservative(const vyr_core::Document& doc, std::size_t source_size = 0);   // "lml-conservative"
std::string render_lml_moderate(const vyr_core::Document& doc, std::size_t source_size = 0);       // "lml-moderate"
std::string render_lml_aggressive(const vyr_core::Document& doc, std::size_t source_size = 0);     // "lml-aggressive"

namespace emitter {

// The document frame (legend line, metadata, "[DOC" ... "[/DOC]" where the
// mode has them) around every top-level block at depth 0.
std::string emit_lml_mode(const vyr_core::Document& doc, LmlMode mode, std::size_t source_size = 0);

// Appends one block in `mode`; Aggressive hands it to emit_block_aggressive.
// `depth` is 0 at top level and one more per level of nesting.
void emit_block_mode(std::string& out, const vyr_core::Block& block, std::size_t depth, LmlMode mode);
void emit_block_aggressive(std::string& out, const vyr_core::Block& block, std::size_t depth);

// key=value, the value wrapped in double quotes when it is empty or holds a
// space, a double quote or "]"; nothing is escaped.
void emit_attr_pair(std::string& out, std::string_view key, std::string_view value);
// The value half of emit_attr_pair, with the same quoting.
void emit_attr_value(std::string& out, std::string_view value);
// " id=..." then " key=value" for every pair in key order.
void emit_attrs(std::string& out, const vyr_core::Attrs& attrs);
// "(id=..., key=value, ...)" with everything raw; nothing for empty attributes.
void emit_attrs_aggressive(std::string& out, const vyr_core::Attrs& attrs);
// " alt=... width=... height=... duration=... mime=... poster=..." for the
// fields present.
void emit_media_meta_attrs(std::string& out, const vyr_core::MediaMeta& meta);
// ", alt=..., w=..., h=..., dur=..., poster=..." for the fields present.
void emit_media_meta_aggressive(std::string& out, const vyr_core::MediaMeta& meta);
// A pipe table: header row, separator row, one line per row.
void emit_table_rows(std::string& out, const vyr_core::Vector<vyr_core::InlineRun>& headers,
                     const vyr_core::Vector<vyr_core::Vector<vyr_core::InlineRun>>& rows);
// Plain text of an inline run: no emphasis markers, "text (url)" for links,
// "@target" for references, "![alt](src)" for images.
void emit_inlines_plain(std::string& out, const vyr_core::InlineRun& inlines);

std::string_view skill_block_tag(vyr_core::SkillBlockType type);        // "SKILL", "STEP", ...
std::string_view skill_block_tag_short(vyr_core::SkillBlockType type);  // "SK", "ST", ...

}  // namespace emitter

}  // namespace vyr_lml
