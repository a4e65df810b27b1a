/*
 * Picks the engine build from the handshake rule, derives the engine's path from the wrapper's
 * own, and packs the engine's argument vector.
 */
#include "wrapper/engine_choice.h"

#include <filesystem>

namespace varnix {

const char* rule_suffix(std::int32_t rule) {
  // A negative rule such as -1 becomes 4294967295, matches no entry and gets the default suffix.
  const auto key = static_cast<std::uint32_t>(rule);
  for (const RuleSuffix& entry : RULE_SUFFIXES)
    if (entry.rule == key) return entry.suffix;
  return DEFAULT_RULE_SUFFIX;
}

std::string engine_path(std::string_view wrapper_path, std::int32_t rule) {
  const std::filesystem::path wrapper(wrapper_path);
  std::string name = wrapper.stem().string() + rule_suffix(rule) + wrapper.extension().string();
  return (wrapper.parent_path() / name).string();
}

std::vector<std::string> engine_arguments(const std::string& path, std::string_view packed_lines) {
  return {path, "COMMANDS", "WRAPPER$" + std::string(packed_lines)};
}

}  // namespace varnix
