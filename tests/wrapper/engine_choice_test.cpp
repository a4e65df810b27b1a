/*
 * Checks that rule_suffix maps 0, 1, 4, 8 and 9 to their own suffixes and every other value to
 * "_f", and that engine_path puts the suffix into the last path part before its extension.
 */
#include "wrapper/engine_choice.h"

#include <gtest/gtest.h>

#include <climits>

namespace varnix {
namespace {

TEST(EngineChoice, RuleSuffixesReadTheRuleUnsigned) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, "_f"}, {1, "_s"}, {4, "_r"}, {8, "_c6"}, {9, "_c5"}, {2, "_f"}, {7, "_f"},
      {-1, "_f"}, {-4, "_f"}, {INT32_MIN, "_f"}, {INT32_MAX, "_f"}, {5, "_f"},
  };
  for (const auto& [rule, suffix] : cases) EXPECT_EQ(rule_suffix(rule), suffix) << rule;
}

TEST(EngineChoice, EnginePathTakesTheExtensionFromTheFileNameOnly) {
  struct Case {
    std::string wrapper;
    std::int32_t rule;
    std::string engine;
  };
  // Dots in folder names such as v1.2 are skipped, only the last dot counts ("wrap.tar.gz" becomes
  // "wrap.tar_c5.gz"), and ".varnix" counts as having no extension.
  const std::vector<Case> cases = {
      {"/usr/games/varnix", 4, "/usr/games/varnix_r"},
      {"/usr/games/varnix", 0, "/usr/games/varnix_f"},
      {"/opt/v1.2/varnix", 4, "/opt/v1.2/varnix_r"},
      {"/opt/v1.2/varnix.exe", 8, "/opt/v1.2/varnix_c6.exe"},
      {"/x/wrap.tar.gz", 9, "/x/wrap.tar_c5.gz"},
      {"/x/.varnix", 1, "/x/.varnix_s"},
      {"varnix", 4, "varnix_r"},
      {"./bin/my wrapper", -1, "./bin/my wrapper_f"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_path(c.wrapper, c.rule), c.engine) << c.wrapper << " " << c.rule;
}

}  // namespace
}  // namespace varnix
