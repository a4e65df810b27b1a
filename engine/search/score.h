// The score scale of the search, and how proven wins and losses travel
// through the hash table. A proven score counts plies from the root, so the
// same position reached at another ply needs another score: a value is stored
// as a distance from the storing node and turned back into a distance from
// the root by the node that reads it.
#pragma once

namespace varnix {

// A five standing on the board at ply q scores SCORE_MATE - q for its maker.
inline constexpr int SCORE_MATE = 32000;
// The widest window bound; its negation also marks a score not yet set.
inline constexpr int SCORE_INFINITE = 32001;
// No value: an evaluation field left empty, a hash entry without a value.
inline constexpr int SCORE_NONE = 32002;
// Scores at least this far from 0 are proven wins or losses.
inline constexpr int SCORE_MATE_BOUND = 31600;

// Node-relative value -> the value kept in the hash table, for a node at `ply`.
// No score of a node at ply p lies further from 0 than SCORE_MATE - p, so a
// stored value stays within +-SCORE_MATE and never reads as SCORE_NONE.
constexpr int value_to_hash(int value, int ply) {
  if (value == SCORE_NONE) return value;
  if (value >= SCORE_MATE_BOUND) return value + ply;
  if (value <= -SCORE_MATE_BOUND) return value - ply;
  return value;
}

// The reverse of value_to_hash, for the node at `ply` that reads it.
constexpr int value_from_hash(int stored, int ply) {
  if (stored == SCORE_NONE) return stored;
  if (stored >= SCORE_MATE_BOUND) return stored - ply;
  if (stored <= -SCORE_MATE_BOUND) return stored + ply;
  return stored;
}

}  // namespace varnix
