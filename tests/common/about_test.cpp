/*
 * Checks that about_line writes name, version, build, variant, author and country in that order,
 * separated by ", ". The variant field appears only for a non-empty variant, and the version,
 * author and country come from the ABOUT_ macros.
 */
#include "common/about.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(About, FieldsInOrderWithTheVariantOnlyWhenKnown) {
  const std::string head = std::string("name=\"Varnix\", version=\"") + ABOUT_VERSION + "\", build=\"Kestrel\", ";
  const std::string tail = std::string("author=\"") + ABOUT_AUTHOR + "\", country=\"" + ABOUT_COUNTRY + "\"";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Renju", head + "variant=\"Renju\", " + tail},
      {"FreeStyle", head + "variant=\"FreeStyle\", " + tail},
      {"", head + tail},
  };
  for (const auto& [variant, line] : cases) EXPECT_EQ(about_line(variant), line) << variant;
}

}  // namespace
}  // namespace varnix
