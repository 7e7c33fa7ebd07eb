// The VYR source parser: source text to Document.
//
// parse() rejects legacy v1 sources (any line that trims to "@end") and
// otherwise never fails: constructs it does not recognise degrade to text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vyr_core/error.hpp"
#include "vyr_core/model.hpp"
#include "vyr_core/result.hpp"

namespace vyr_parser {

using vyr_core::Document;
using vyr_core::ParseError;

// The one error: "legacy v1 syntax (@end) is no longer supported; run
// 'vyr migrate-syntax <path>' to convert to v2", span 0..0.
vyr_core::Result<Document, std::vector<ParseError>> parse(std::string_view source);

// A piece of running text to an inline run (strong, emphasis, code, links,
// images, references, footnotes, escapes). Never fails.
vyr_core::InlineRun parse_inlines(std::string_view text);

// The text between the brackets of an attribute list to Attrs.
vyr_core::Attrs parse_attrs(std::string_view text);

// The name of the directive on `line`, which starts with "@": the text after
// the "@" up to the first space, ":", "[" or other white space.
std::string_view directive_name_of(std::string_view line);

// The skill type a directive name stands for ("step" -> Step), if any.
std::optional<vyr_core::SkillBlockType> is_skill_block_type(std::string_view name);

// Moves "alt", "width", "height", "duration", "mime" and "poster" out of
// `attrs.pairs` into a MediaMeta; values that do not parse leave the field
// absent but are removed all the same.
vyr_core::MediaMeta extract_media_meta(vyr_core::Attrs& attrs);

// "#key: value" with a key of letters, digits and "_".
bool is_metadata_line(std::string_view line);
// Digits, then ". ", after optional leading white space.
bool is_ordered_list_line(std::string_view line);

}  // namespace vyr_parser
