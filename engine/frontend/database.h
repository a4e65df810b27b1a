// The position database: results the engine's searches established for
// positions, kept in memory as one list sorted by record_less and written
// to one binary file at a few save points (never after single stores).
//
// A position is keyed by the cells of its move history, split into the first
// mover's cells and the second mover's, each group sorted, and reduced to the
// smallest of the board's symmetric images: mirror images and rotations of a
// position share one record, and the order the stones came in does not
// matter. The first key byte is the build's rule, so the records of the two
// builds never meet.
//
// Saving never loses a record that reached the file:
// - The records go to a new file beside the database (with the old file's
//   permission bits), pushed to the disk, and then renamed over it. The
//   backup (path + ".bak") is a hard link to the old file made just before,
//   so a file lies at the path at every moment.
// - Engines sharing one file take turns by an advisory lock on it. A save
//   that finds the file changed since this database last read or wrote it
//   (its stamp) first merges the file's records in by the store rules; an
//   unchanged file is not read again. A save waits its turn behind a line
//   of other engines' saves (up to DATABASE_LOCK_LIMIT), but a lock that
//   nobody lets go of for DATABASE_LOCK_WAIT fails the save, which keeps
//   its records.
// - The temporary files of a save killed part way are removed by a later
//   save, under the lock.
// - A file that did not load whole (it stopped at a bad record) is kept
//   under path + ".damaged" (numbered when taken) before the first save
//   replaces it, so the records after the bad one stay somewhere.
// - A file that exists but cannot be read, or that its mode makes read-only,
//   is never written over. A save that cannot write says why (save_error).
//
// Within the process nothing here locks: the session's database lock keeps
// the main thread and the search thread from using a database at the same
// time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace varnix {

struct Board;
struct GameSession;
struct RootMove;

// How long a save waits for another engine's lock on the file while no
// other save finishes before it gives up (the records stay for the next
// save point): another engine's save, even of a 90 MB file, takes well
// under a second, while a process stopped or hung in its save would
// otherwise hold this one, and the commands behind the save, for ever. A
// line of other engines' saves that keep finishing is waited for, up to
// DATABASE_LOCK_LIMIT in all, far beyond any real one.
inline constexpr std::chrono::milliseconds DATABASE_LOCK_WAIT{5000};
inline constexpr std::chrono::milliseconds DATABASE_LOCK_LIMIT{60000};

// Result letters, for the side that made the last move of the key's history.
inline constexpr std::uint8_t RESULT_WIN = 119;   // 'w': a proven win
inline constexpr std::uint8_t RESULT_LOSS = 108;  // 'l': a proven loss
inline constexpr std::uint8_t RESULT_OPEN = 255;  // a searched value, not proven

// A loaded record must fit this buffer; the largest one the program makes
// (400 history entries) has 812 bytes.
inline constexpr std::size_t RECORD_BUFFER_BYTES = 1024;
// Every record the program makes has this value: letter, value, depth.
inline constexpr std::size_t RECORD_VALUE_BYTES = 5;
// Rule, width and height ahead of the cell pairs.
inline constexpr std::size_t KEY_HEADER_BYTES = 3;
// A key's length is a 16-bit number.
inline constexpr std::size_t MAX_KEY_MOVES = (0xFFFF - KEY_HEADER_BYTES) / 2;

// One record's bytes, all numbers little-endian: 16-bit key length K, K key
// bytes, 16-bit value length V, V value bytes. Copies are deep.
struct DatabaseRecord {
  std::vector<std::uint8_t> block;
};

struct DatabaseVerdict {
  std::uint8_t result = 0;
  std::int16_t value = 0;
  std::uint16_t depth = 0;  // 0: no result
  bool operator==(const DatabaseVerdict&) const = default;
};

struct PositionDatabase {
  std::string path;
  std::uint32_t record_count = 0;  // the count at the head of the file
  std::uint8_t dirty = 0;          // changed since the last load or complete save
  std::vector<DatabaseRecord> records;
  // The file at path exists but could not be read: it is never written over.
  bool keep_file = false;
  // The version of the file this database last read or wrote (exists false
  // when there was none): a save reads the file again only when it differs.
  platform::FileStamp file_stamp;
  // That version did not load whole: the save that replaces it keeps it
  // under a name of its own first.
  bool damaged_file = false;
  // A save's wait for other engines' locks on the file (tests shorten them).
  std::chrono::milliseconds lock_wait = DATABASE_LOCK_WAIT;
  std::chrono::milliseconds lock_limit = DATABASE_LOCK_LIMIT;
  // Why the last save wrote nothing although something had changed; empty
  // after a save that wrote the file or had nothing to write, and for a
  // database without a path.
  std::string save_error;
};

// The canonical key of the history entries (MoveCodes: x in bits 5-9, y in
// bits 0-4, colour ignored) on a board of the size, with a five-byte zero
// value. At most MAX_KEY_MOVES entries are used; callers stay far below.
DatabaseRecord make_database_key(const std::int32_t* first, const std::int32_t* end,
                                 std::uint32_t width, std::uint32_t height);
DatabaseRecord make_database_key(const std::uint32_t* first, const std::uint32_t* end,
                                 std::uint32_t width, std::uint32_t height);
// Replaces the record's key by the smallest of its symmetric images; the
// value bytes stay.
void canonical_record_key(DatabaseRecord& record);
// Orders by key length, then by the key bytes; the value takes no part.
bool record_less(const DatabaseRecord& a, const DatabaseRecord& b);

// Write value byte 0, bytes 1-2 and bytes 3-4; a shorter value is first
// widened to five bytes.
DatabaseRecord& record_set_result(DatabaseRecord& record, std::uint8_t letter);
DatabaseRecord& record_set_value(DatabaseRecord& record, std::int16_t value);
DatabaseRecord& record_set_depth(DatabaseRecord& record, std::uint16_t depth);
void record_copy(DatabaseRecord& destination, const DatabaseRecord& source);

// The verdict stored for the key record's position; all zero when none.
DatabaseVerdict database_lookup(const PositionDatabase& database, const DatabaseRecord& key);
// Merges one finished record: a proven result is replaced only by a proven
// one of larger absolute value, an open one by a proven one or a deeper one.
void database_store(PositionDatabase& database, const DatabaseRecord& record);
// Replaces the records by those of the file at path, up to the first record
// that is incomplete or does not fit RECORD_BUFFER_BYTES.
void database_load(PositionDatabase& database);
// Writes the file when something changed, after merging in what another
// process wrote to it meanwhile (the records then stay in memory too). True
// when the file is up to date; on failure dirty stays set, so the next save
// point tries again, and save_error says why.
bool database_save(PositionDatabase& database);
// Saves only a consistent database: count right, records in order, a path.
bool database_save_if_valid(PositionDatabase& database);
// Saves each database as database_save_if_valid does, at one save point:
// their waits for other engines' locks run side by side from one start, so
// each file is saved as soon as its lock comes free, and files behind locks
// that nobody lets go of give up together, after one lock_wait. Whether
// each was saved.
std::vector<bool> database_save_all(std::span<PositionDatabase* const> databases);

// ---------------------------------------------------------------------------
// The session's database. Each of these holds the session's database lock
// while it uses the database; the query also holds the game-board lock
// (always taken first) while it reads the board. think stores a search's
// results after its reply, while the next command may already run: the
// commands below, taken while no search runs, first wait for the search
// worker to be idle, so they see (and save) those results.

// Every save point saves the open database when it is consistent and tries
// each database set aside (below) again, all with one wait for other
// engines' locks (database_save_all); each that writes nothing although it
// changed answers "MESSAGE DATABASE not saved: <path>: <reason>". A
// database whose file could not be read (keep_file) reads it first when it
// can be read now: its records join the file's.
//
// A save point (YXSETDATABASE), then the database for the path: files are
// told apart by the name the path's links lead to. The replaced database,
// once saved, is freed, and the file is read into a new one; the same path
// again therefore reads back what was just saved. A failed save drops
// nothing: the same file's database stays open as it is, and another
// file's is set aside until a save point writes it. Opening a file whose
// database is set aside takes that one back rather than reading the file.
void open_database(GameSession& session, const std::string& path);
// INFO USEDATABASE below 1: a save point.
void save_session_database(GameSession& session);
// The end of the session (END, before its reply): a save point, then every
// database is freed, written or not.
void close_session_database(GameSession& session);
// YXSETDATABASE: the next input line, with the case it came in, is the path.
// False when input ended first.
bool handle_yxsetdatabase(GameSession& session);
// YXQUERYDATABASEALL: reads the block of x,y lines (the position's moves in
// the order played), then lists the stored result of each candidate move. A
// cell off the board gets an error line, and the query lists nothing.
// False when input ended inside the block.
bool query_database_all(GameSession& session);

// The root filter's look-up: the zero verdict unless the sink uses an open
// database.
DatabaseVerdict session_database_lookup(GameSession* sink, const DatabaseRecord& key);
// The records of a finished search on `board` (the lead worker's own), in
// the order they are to be stored: the searched position itself when its
// score is a proven result, then the position after each root move that a
// line searched with a set score. A search whose root moves were restricted
// (`root_restricted`) scored only the moves it was allowed, which says
// nothing of the position: it gives the records of its moves alone.
std::vector<DatabaseRecord> search_result_records(Board& board, const std::vector<RootMove>& root_moves,
                                                  std::uint64_t multi_pv, std::uint64_t pv_index,
                                                  std::int32_t root_depth, bool root_restricted);
// Stores those records when the sink uses an open database.
void record_search_results(GameSession& sink, Board& board, const std::vector<RootMove>& root_moves,
                           std::uint64_t multi_pv, std::uint64_t pv_index, std::int32_t root_depth,
                           bool root_restricted);

}  // namespace varnix
