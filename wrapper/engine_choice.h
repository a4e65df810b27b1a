// Which engine the wrapper runs and how it starts it: the rule announced in
// the handshake picks the engine build, whose file lies next to the wrapper's
// own and is named after it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

struct RuleSuffix {
  std::uint32_t rule;
  const char* suffix;
};

// Engine-build suffix per rule; every rule not listed (negative ones
// included, since rules are looked up unsigned) runs the freestyle build.
inline constexpr std::array<RuleSuffix, 5> RULE_SUFFIXES{{
    {0, "_f"}, {1, "_s"}, {4, "_r"}, {8, "_c6"}, {9, "_c5"},
}};
inline constexpr const char* DEFAULT_RULE_SUFFIX = "_f";

const char* rule_suffix(std::int32_t rule);

// The engine's file for the rule: the wrapper's file name with the suffix put
// before its extension, in the wrapper's folder. Only the file name can have
// an extension ("/a.b/varnix" names "/a.b/varnix_r").
std::string engine_path(std::string_view wrapper_path, std::int32_t rule);

// The engine's argument vector: its path, "COMMANDS" and the packed text, one
// argument, "WRAPPER$" followed by the collected handshake lines.
std::vector<std::string> engine_arguments(const std::string& path, std::string_view packed_lines);

}  // namespace varnix
