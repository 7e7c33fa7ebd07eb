// Number forms the output writers share: unsigned decimals, a repeated
// character, and the two ways a media duration is written (the shortest
// round-tripping decimal, and a whole number of seconds rounded half to
// even). Both duration forms write a value that is not finite as "NaN",
// "inf" or "-inf". Everything appends to the caller's string. Also the one
// unsigned number form the readers accept in attribute values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr_core {

// Hexadecimal digits, lower case: JSON escapes and digests.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Decimal digits of `value`, no sign, no separators.
void append_uint(std::string& out, std::uint64_t value);

// `count` copies of `c`.
inline void append_repeat(std::string& out, char c, std::size_t count) { out.append(count, c); }

// The shortest plain decimal that reads back as the same double: no exponent,
// no decimal point for whole numbers (12.0 gives "12", 2.5 gives "2.5",
// 1e21 gives "1" and 21 zeros). Negative zero gives "-0".
void append_shortest_decimal(std::string& out, double value);

// The value rounded to a whole number, exact ties going to the even
// neighbour (0.5 gives "0", 1.5 and 2.5 give "2", 12.6 gives "13"); the
// sign of a negative value that rounds to zero is kept ("-0").
void append_rounded_whole(std::string& out, double value);

// An optional "+", then one or more ASCII digits and nothing else, at most
// 4294967295 (media width and height, a skill block's order); anything else,
// signs, spaces and leading "-" included, is no number.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace vyr_core
