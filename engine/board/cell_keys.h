// Position keys. A move XORs in CELL_KEYS[move & 0x7FF]: an O stone uses the
// entry of its cell, an X stone and a blocked cell share entry 1024 + cell.
// The key only addresses the hash table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnix {

inline constexpr std::size_t CELL_KEY_COUNT = 2048;
extern const std::array<std::uint64_t, CELL_KEY_COUNT> CELL_KEYS;

// XORed in by a pass of the search and by a copied board with O to move.
inline constexpr std::uint64_t SIDE_KEY = 0x50F3F835FC7B73BC;

inline std::uint64_t cell_key(std::uint32_t move) { return CELL_KEYS[move & 0x7FF]; }

}  // namespace varnix
