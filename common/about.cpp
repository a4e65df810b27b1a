/*
 * Builds the ABOUT reply from the shared constants as comma-separated key="value" fields, with the
 * variant field between build and author only when one is given.
 */
#include "common/about.h"

namespace varnix {

std::string about_line(std::string_view variant) {
  std::string line = std::string("name=\"") + ABOUT_NAME + "\", version=\"" + ABOUT_VERSION + "\", build=\"" +
                     ABOUT_BUILD + "\", ";
  if (!variant.empty()) line += "variant=\"" + std::string(variant) + "\", ";
  return line + "author=\"" + ABOUT_AUTHOR + "\", country=\"" + ABOUT_COUNTRY + "\"";
}

}  // namespace varnix
