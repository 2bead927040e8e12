#include "platform/storage/prefs.h"

#include "platform/core/log.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace platform::prefs {
namespace {

namespace fs = std::filesystem;

// Values live in one table; `kind` tells ints (0) from floats (1).
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS prefs ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " kind INTEGER NOT NULL,"
    " value NOT NULL"
    ") WITHOUT ROWID";

// These numbers are stored in the kind column, so changing them would make values in existing
// files read as the other kind or as missing.
enum Kind { kInt = 0, kFloat = 1 };

class Store {
public:
    ~Store() { close(); }

    // Ok also for a store moved aside (a fresh one took its place) and for one open
    // read-only: both are error lines, but the file is the one in use.
    Status openFile(const std::string& file) {
        close();
        const std::string dir = fs::path(file).parent_path().string();
        Opened r = tryOpen(file);
        if (r == Opened::Corrupt) {
            // Not a database we can read: keep its bytes beside it and start afresh.
            close();
            std::string aside = moveAside(file);
            if (aside.empty())
                return unavailable(file + " is damaged and cannot be moved aside",
                                   "prefs: " + file + " is corrupt and cannot be moved aside");
            log::error("prefs: " + file + " was corrupt; moved it to " + aside + " and started with defaults");
            r = tryOpen(file);
        }
        if (r != Opened::Ok) {
            std::string why = m_db ? sqlite3_errmsg(m_db) : "cannot open";
            const int rc = m_db ? sqlite3_extended_errcode(m_db) & 0xff : SQLITE_CANTOPEN;
            const int sys = m_db ? sqlite3_system_errno(m_db) : 0;
            close();
            // A file past its size limit is as full a disk, as far as the player can tell.
            const bool full = rc == SQLITE_FULL || sys == ENOSPC || sys == EDQUOT || sys == EFBIG;
            const std::string where = full ? "the disk holding " + dir + " is full" : notWritable(file, dir);
            // A store that can be read but not written (a read-only folder keeps SQLite from
            // making its log files beside it): the stored progress is shown, writes are refused.
            std::error_code ec;
            if (fs::is_regular_file(file, ec) && tryOpenReadOnly(file)) {
                m_path = file;
                m_readOnly = true;
                m_unsaved = Status::fail(Code::Io, where);
                log::error("prefs: " + file + " can only be read (" + why +
                           "); the stored progress is shown, but no change will be kept");
                return Status::ok();
            }
            close();
            return unavailable(where, "prefs: cannot use " + file + ": " + why);
        }
        m_path = file;
        return Status::ok();
    }

    // No store can be opened there: the error line and the reason. No store takes its place
    // (one in memory would answer every write and forget it at quit): reads answer their
    // defaults and writes answer `where`, which the menu shows the player.
    Status unavailable(std::string where, std::string why) {
        close();
        why += "; progress cannot be saved";
        log::error(why);
        m_unsaved = Status::fail(Code::Unavailable, std::move(where));
        m_unopened = true;
        return Status::fail(Code::Io, std::move(why));
    }

    // In a few words, for the player: what keeps `file` from being written.
    static std::string notWritable(const std::string& file, const std::string& dir) {
        std::error_code ec;
        if (fs::is_directory(file, ec)) return file + " is a folder";
        if (::access(dir.c_str(), W_OK) != 0) return dir + " is not writable";
        if (fs::exists(file, ec) && ::access(file.c_str(), W_OK) != 0) return file + " is not writable";
        return file + " cannot be opened";
    }

    // Code::Unavailable, with an error line, when SQLite cannot make even that.
    Status openMemory() {
        close();
        if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
            !prepare()) {
            close();
            const std::string why = "prefs: cannot open a store in memory";
            log::error(why);
            m_unsaved = Status::fail(Code::Unavailable, "no store could be opened");
            m_unopened = true;
            return Status::fail(Code::Unavailable, why);
        }
        return Status::ok();
    }

    void close() {
        for (sqlite3_stmt** s : {&m_get, &m_set, &m_del}) {
            if (*s) sqlite3_finalize(*s);
            *s = nullptr;
        }
        if (m_db) sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_path.clear();
        m_readOnly = false;
        m_unopened = false;
        m_unsaved = Status::ok();
    }
    bool readOnly() const { return m_readOnly; }
    const Status& keepsWrites() const { return m_unsaved; }

    bool isOpen() const { return m_db != nullptr; }
    const std::string& path() const { return m_path; }

    // Returns true and fills kind/value when the key exists.
    bool get(std::string_view key, int& kind, sqlite3_int64& i, double& f) {
        if (!ensure()) return false;   // no store: nothing is found
        sqlite3_reset(m_get);
        sqlite3_bind_text(m_get, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(m_get);
        bool found = false;
        if (rc == SQLITE_ROW) {
            kind = sqlite3_column_int(m_get, 0);
            i = sqlite3_column_int64(m_get, 1);
            f = sqlite3_column_double(m_get, 1);
            found = true;
        } else if (rc != SQLITE_DONE) {
            report("read", key).ignore();   // a failed read answers "not found"
        }
        sqlite3_reset(m_get);
        sqlite3_clear_bindings(m_get);
        return found;
    }

    Status setInt(std::string_view key, int32_t v) {
        if (Status s = ensure(); !s) return noStore("write", key, s);
        if (m_readOnly) return refuseReadOnly("write", key);
        sqlite3_reset(m_set);
        sqlite3_bind_text(m_set, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(m_set, 2, kInt);
        sqlite3_bind_int64(m_set, 3, v);
        return step(m_set, "write", key);
    }

    Status setFloat(std::string_view key, float v) {
        if (Status s = ensure(); !s) return noStore("write", key, s);
        if (m_readOnly) return refuseReadOnly("write", key);
        sqlite3_reset(m_set);
        sqlite3_bind_text(m_set, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(m_set, 2, kFloat);
        sqlite3_bind_double(m_set, 3, double(v));
        return step(m_set, "write", key);
    }

    Status remove(std::string_view key) {
        if (Status s = ensure(); !s) return noStore("delete", key, s);
        if (m_readOnly) return refuseReadOnly("delete", key);
        sqlite3_reset(m_del);
        sqlite3_bind_text(m_del, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        return step(m_del, "delete", key);
    }

private:
    // Until a folder is opened the game works on a store in memory (tests); none after an
    // open that failed, whose reason every write answers.
    Status ensure() {
        if (m_db) return Status::ok();
        if (m_unopened) return m_unsaved;
        return openMemory();
    }

    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    enum class Opened { Ok, Corrupt, Failed };

    static bool corruptCode(int rc) {
        // Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and
        // 267 & 0xff is 11, SQLITE_CORRUPT.
        rc &= 0xff;
        return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
    }

    Opened tryOpen(const std::string& file) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(file.c_str(), &m_db, flags, nullptr) != SQLITE_OK) return Opened::Failed;
        sqlite3_extended_result_codes(m_db, 1);
        // Waits up to 2000 ms for another connection's lock before a call gives up as busy.
        sqlite3_busy_timeout(m_db, 2000);
        // WAL: a commit is one append to the log; NORMAL sync keeps every
        // committed write across a crash of the process (not of the machine).
        int rc = SQLITE_OK;
        std::string text;
        if (!queryText("PRAGMA journal_mode=WAL", text, rc)) return corruptCode(rc) ? Opened::Corrupt : Opened::Failed;
        // SQLite answers with the mode really in use, without an error when it could not switch,
        // so the text has to be compared.
        if (text != "wal") return Opened::Failed;
        // quick_check answers a single "ok" or rows that describe problems, so the first row is
        // enough to tell.
        if (!queryText("PRAGMA quick_check", text, rc)) return corruptCode(rc) ? Opened::Corrupt : Opened::Failed;
        if (text != "ok") return Opened::Corrupt;
        if (!exec("PRAGMA synchronous=NORMAL")) return Opened::Failed;
        if (!exec(kSchema)) return corruptCode(sqlite3_extended_errcode(m_db)) ? Opened::Corrupt : Opened::Failed;
        // A table of our name with other columns is as unreadable as garbage.
        if (!prepare()) return Opened::Corrupt;
        return Opened::Ok;
    }

    // Copies the first column of the first row before finalize frees the text. With no row it
    // returns false and leaves rc at SQLITE_DONE, which corruptCode() does not count as damage.
    bool queryText(const char* sql, std::string& out, int& rc) {
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(s);
            return false;
        }
        rc = sqlite3_step(s);
        bool ok = rc == SQLITE_ROW;
        if (ok) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(s);
        return ok;
    }

    // Opens an existing store for reading only: plainly, or, when SQLite cannot share the
    // file's log from a read-only folder, as an unchanging file (nothing else writes it then).
    bool tryOpenReadOnly(const std::string& file) {
        for (bool immutable : {false, true}) {
            // The first round may have left a connection that opened but failed its checks; it is
            // dropped before m_db is overwritten.
            close();
            std::string name = file;
            int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
            if (immutable) {
                name = "file:" + uriPath(file) + "?immutable=1";
                flags |= SQLITE_OPEN_URI;
            }
            if (sqlite3_open_v2(name.c_str(), &m_db, flags, nullptr) != SQLITE_OK) continue;
            sqlite3_extended_result_codes(m_db, 1);
            int rc = SQLITE_OK;
            std::string text;
            // Uses prepareStatements() and not prepare(), since creating the table would be a
            // write. A file without the prefs table fails here, as the SELECT cannot be compiled.
            if (queryText("PRAGMA quick_check", text, rc) && text == "ok" && prepareStatements()) return true;
        }
        close();
        return false;
    }

    // A file path as a URI path: characters that mean something in a URI are escaped.
    static std::string uriPath(const std::string& file) {
        std::string out;
        // Bytes are taken as unsigned because isalnum is undefined for negative values. Each
        // escaped byte becomes three characters: "my saves/a?b" turns into "my%20saves/a%3Fb".
        for (unsigned char ch : file) {
            if (std::isalnum(ch) || ch == '/' || ch == '.' || ch == '-' || ch == '_') out.push_back(char(ch));
            else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", ch);
                out += hex;
            }
        }
        return out;
    }

    bool prepare() { return exec(kSchema) && prepareStatements(); }

    // Compiled once and kept as long as the connection. The chain stops at the first failure;
    // statements already made stay in their fields for close() to finalize.
    bool prepareStatements() {
        return sqlite3_prepare_v3(m_db, "SELECT kind, value FROM prefs WHERE key = ?1", -1,
                                  SQLITE_PREPARE_PERSISTENT, &m_get, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v3(m_db,
                                  "INSERT INTO prefs(key, kind, value) VALUES(?1, ?2, ?3) "
                                  "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value",
                                  -1, SQLITE_PREPARE_PERSISTENT, &m_set, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v3(m_db, "DELETE FROM prefs WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT, &m_del,
                                  nullptr) == SQLITE_OK;
    }

    Status step(sqlite3_stmt* s, const char* what, std::string_view key) {
        Status done;
        // The error is reported before the reset, since sqlite3_errmsg speaks of the latest call
        // on the connection. The reset then readies the statement for its next use, and clearing
        // the bindings drops the copied key.
        if (sqlite3_step(s) != SQLITE_DONE) done = report(what, key);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return done;
    }

    // The error line of a refused read or write; its text is also the answer.
    Status report(const char* what, std::string_view key) {
        std::string line = std::string("prefs: cannot ") + what + " \"" + std::string(key) + "\": " +
                           sqlite3_errmsg(m_db) + (m_path.empty() ? std::string() : " (" + m_path + ")");
        log::error(line);
        return Status::fail(Code::Io, std::move(line));
    }

    Status refuseReadOnly(const char* what, std::string_view key) {
        std::string line = std::string("prefs: cannot ") + what + " \"" + std::string(key) + "\": " + m_path +
                           " is open read-only (its folder cannot be written); the change is not kept";
        log::error(line);
        return Status::fail(Code::Io, std::move(line));
    }

    // No store is open: the reason the open failed, on an error line of its own too.
    static Status noStore(const char* what, std::string_view key, const Status& none) {
        std::string line = std::string("prefs: cannot ") + what + " \"" + std::string(key) +
                           "\": progress cannot be saved: " + none.error();
        log::error(line);
        return Status::fail(Code::Unavailable, std::move(line));
    }

    // Renames the file and its WAL companions to <file>.corrupt-<time>[-n]; "" when it fails.
    static std::string moveAside(const std::string& file) {
        std::error_code ec;
        if (!fs::exists(file, ec)) return {};
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
        std::string target = file + ".corrupt-" + stamp;
        // Two corrupt files within one second would share a name: the second gets "-1" and the
        // next "-2", so the earlier copies are kept.
        for (int n = 1; fs::exists(target, ec); ++n) target = file + ".corrupt-" + stamp + "-" + std::to_string(n);
        fs::rename(file, target, ec);
        if (ec) return {};
        // SQLite finds its log by the database's name, so a "-wal" left here would be taken for
        // the log of the new, empty file.
        for (const char* suffix : {"-wal", "-shm"}) {
            std::error_code e2;
            if (fs::exists(file + suffix, e2)) fs::rename(file + suffix, target + suffix, e2);
        }
        return target;
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_get = nullptr;
    sqlite3_stmt* m_set = nullptr;
    sqlite3_stmt* m_del = nullptr;
    std::string m_path;
    bool m_readOnly = false;
    bool m_unopened = false;   // the last open failed: no store, and no store in memory either
    Status m_unsaved;          // why writes are not kept (ok while they are)
};

// Built at the first call; its destructor closes the connection when the program exits.
Store& store() {
    static Store s;
    return s;
}

}  // namespace

Status open(const std::string& dir) {
    store().close();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return store().unavailable(dir + " cannot be created", "prefs: cannot create the folder " + dir + ": " +
                                                                   ec.message());
    return store().openFile((fs::path(dir) / kFileName).string());
}

const Status& keepsWrites() { return store().keepsWrites(); }

void openInMemory() { store().openMemory().ignore(); }
void close() { store().close(); }
const std::string& path() { return store().path(); }
bool readOnly() { return store().readOnly(); }

int32_t getInt(std::string_view key, int32_t defaultValue) {
    int kind = 0;
    sqlite3_int64 i = 0;
    double f = 0;
    if (!store().get(key, kind, i, f) || kind != kInt) return defaultValue;
    // A value the game never wrote (the file edited, or written by something else) is not
    // wrapped into another number: 4294967301 is not 5.
    if (i < INT32_MIN || i > INT32_MAX) {
        log::error("prefs: \"" + std::string(key) + "\" holds " + std::to_string(i) +
                   ", outside a 32-bit integer; using the default " + std::to_string(defaultValue));
        return defaultValue;
    }
    return int32_t(i);
}

Status setInt(std::string_view key, int32_t value) { return store().setInt(key, value); }

float getFloat(std::string_view key, float defaultValue) {
    int kind = 0;
    sqlite3_int64 i = 0;
    double f = 0;
    if (!store().get(key, kind, i, f) || kind != kFloat) return defaultValue;
    // Infinities are stored as they are; a finite number beyond a float's range is not a float.
    if (std::isfinite(f) && std::fabs(f) > double(FLT_MAX)) {
        log::error("prefs: \"" + std::string(key) + "\" holds " + std::to_string(f) +
                   ", outside a float's range; using the default " + std::to_string(defaultValue));
        return defaultValue;
    }
    // setFloat() widened a float to a double, so narrowing it back gives the same number.
    return float(f);
}

Status setFloat(std::string_view key, float value) { return store().setFloat(key, value); }
Status deleteKey(std::string_view key) { return store().remove(key); }

bool hasKey(std::string_view key) {
    int kind = 0;
    sqlite3_int64 i = 0;
    double f = 0;
    // True for either kind, so getInt() can still answer its default for a key that exists as a
    // float.
    return store().get(key, kind, i, f);
}

}  // namespace platform::prefs
