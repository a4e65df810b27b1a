// The ABOUT line, shared by the engine builds and the wrapper: a manager may
// ask the wrapper before any engine runs, and must then get the same name,
// version, author and country as from the engine itself.
#pragma once

#include <string>
#include <string_view>

namespace varnix {

inline constexpr const char* ABOUT_NAME = "Varnix";
inline constexpr const char* ABOUT_VERSION = "1.2.0-dev-20261214";
inline constexpr const char* ABOUT_BUILD = "Kestrel";
inline constexpr const char* ABOUT_AUTHOR = "Varnix developers";
inline constexpr const char* ABOUT_COUNTRY = "NL";

// The ABOUT line naming the rule variant; an empty variant leaves the field
// out (the wrapper, before the rule picks an engine build).
std::string about_line(std::string_view variant);

}  // namespace varnix
