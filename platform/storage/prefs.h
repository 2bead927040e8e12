// The persisted store: 32-bit integers and floats under string keys, kept
// across restarts. One SQLite file in WAL mode; every write is committed
// before the call returns, so a value whose write returned survives the
// process being killed.
//
//   prefs::setInt("Cash", prefs::getInt("Cash", 100) + 50).ignore();
//
// A key holds one value of one kind: writing an int over a float replaces it.
// Reading a key as the other kind returns the default, as reading a missing
// key does. No call throws. A write or delete the store refuses logs an error
// line and answers it as a failed Status; the game writes and goes on without
// looking (the value read back is then the old one), while the automation
// console answers the reason.
//
// The store in use: the file opened by open(dir), or, until open() is called,
// a store in memory (tests that never open a folder get a fresh empty store
// and never touch the player's data). The game opens
// `<data folder>/prefs.sqlite3` at start-up (device::dataDir(), or --data-dir).
// A file that is not a readable database is moved aside next to itself as
// `prefs.sqlite3.corrupt-<time>` (never deleted), an error line names where it
// went, and a new empty store takes its place. When open() finds no store it can
// use, nothing stands in for it: no store in memory answers writes it would
// forget at quit. Reads answer their defaults, every write answers why it is not
// kept, and keepsWrites() says so for the player (the main menu shows it once).
#pragma once

#include "platform/core/status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::prefs {

inline constexpr const char* kFileName = "prefs.sqlite3";

// Opens (creating it and the folder when missing) `<dir>/prefs.sqlite3`,
// closing the store in use. Code::Io, with the reason also as an error line, when
// the folder or file cannot be used (a folder that cannot be created or written,
// `prefs.sqlite3` being a folder, a full disk, a corrupt file that cannot be moved
// aside); no store is open then (see above). An existing file that can be read
// but not written (a read-only folder) is opened read-only, with an error line:
// ok, its values read as stored and every write or delete is refused. A corrupt
// file moved aside is ok too: a fresh store took its place.
Status open(const std::string& dir);
// True while the store in use was opened read-only.
bool readOnly();
// Ok while what is written is kept: a file open for writing, or a store in memory
// (which tests and benchmarks ask for). Otherwise why not, in a few words naming
// the folder or file, for the player ("/home/a/.local/share/kerbside is not
// writable"): Code::Unavailable when no store could be opened, Code::Io when the
// file is open read-only. Valid until the next open() or close().
const Status& keepsWrites();
// A fresh store in memory (tests), closing the store in use.
void openInMemory();
// Closes the store in use; the next call opens a fresh store in memory.
void close();
// The file in use; empty for a store in memory and when none could be opened.
const std::string& path();

// Writes and deletes: ok once committed, else the reason (the same text as the
// error line: the key, the store's message and the file): Code::Io for a write the
// file refused (read-only, a full disk), Code::Unavailable when no store could be
// opened (the reason says where and why). Game code writes progress and goes on,
// as play does when the disk is full, and says so with ignore().
// A stored value outside the type's range (an int beyond 32 bits, a float that is
// not finite) reads as the default, with an error line.
int32_t getInt(std::string_view key, int32_t defaultValue = 0);
Status setInt(std::string_view key, int32_t value);
float getFloat(std::string_view key, float defaultValue = 0.0f);
Status setFloat(std::string_view key, float value);
Status deleteKey(std::string_view key);
bool hasKey(std::string_view key);

}  // namespace platform::prefs
