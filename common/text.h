// Text helpers for protocol lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

// Removes blanks, tabs, vertical tabs, carriage returns and line feeds from
// both ends; form feeds and every other byte stay.
std::string trim_whitespace(std::string_view text);
// Upper-cases ASCII a-z only; bytes 0x80-0xFF pass unchanged.
void upper_case_ascii(std::string& text);
// Splits at any of the delimiters (no empty tokens) and converts the tokens
// as decimal signed 64-bit numbers, saturating; the first token with no
// number at all ends the list ("5x" gives 5).
std::vector<std::int64_t> split_to_integers(std::string_view text, std::string_view delimiters);

}  // namespace varnix
