#include "platform/core/log.h"
#include "platform/storage/prefs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Owns a fresh folder for one test or one case. The current store is shared by the whole process,
// so the destructor closes it too and nothing stays open for the next user.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kb-prefs-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer
        // ending in a zero byte.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        m_path = mkdtemp(buf.data());
    }
    ~TempDir() {
        // The store has to let go of its files before their folder is removed.
        prefs::close();
        // With an error code, remove_all reports a failed delete there instead of throwing a
        // filesystem error out of the destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string file() const { return m_path + "/" + prefs::kFileName; }

private:
    std::string m_path;
};

// Reads in binary so that the bytes can be compared exactly with what was written.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(Prefs, ValuesKindsAndDeletesSurviveReopening) {
    TempDir dir;
    ASSERT_TRUE(prefs::open(dir.path()));
    EXPECT_EQ(prefs::path(), dir.file());

    // Defaults for missing keys, and 0 without a default.
    EXPECT_EQ(prefs::getInt("Cash", 100), 100);
    EXPECT_EQ(prefs::getInt("Cash"), 0);
    EXPECT_FLOAT_EQ(prefs::getFloat("BigAir", 1.5f), 1.5f);
    EXPECT_FALSE(prefs::hasKey("Cash"));

    prefs::setInt("Cash", 250).ignore();
    prefs::setInt("Min", INT32_MIN).ignore();
    prefs::setInt("Max", INT32_MAX).ignore();
    prefs::setFloat("BigAir", 12.345678f).ignore();
    prefs::setFloat("Tiny", 1e-38f).ignore();
    prefs::setInt("Sound", 1).ignore();
    prefs::setInt("Sound", 0).ignore();              // overwrite
    prefs::setFloat("Mixed", 2.5f).ignore();
    prefs::setInt("Mixed", 7).ignore();              // an int replaces the float
    // Keys are data, never SQL.
    const std::string evil = "x'); DROP TABLE prefs; --";
    prefs::setInt(evil, 9).ignore();
    prefs::setInt("", 3).ignore();
    prefs::setInt("HighJump", 5).ignore();
    prefs::deleteKey("HighJump").ignore();
    prefs::deleteKey("NeverWritten").ignore();

    prefs::close();
    ASSERT_TRUE(prefs::open(dir.path()));
    EXPECT_EQ(prefs::getInt("Cash", 100), 250);
    EXPECT_EQ(prefs::getInt("Min"), INT32_MIN);
    EXPECT_EQ(prefs::getInt("Max"), INT32_MAX);
    EXPECT_EQ(prefs::getFloat("BigAir"), 12.345678f);   // exact round trip
    EXPECT_EQ(prefs::getFloat("Tiny"), 1e-38f);
    EXPECT_EQ(prefs::getInt("Sound", 1), 0);
    EXPECT_EQ(prefs::getInt("Mixed"), 7);
    EXPECT_FLOAT_EQ(prefs::getFloat("Mixed", -1.0f), -1.0f);   // wrong kind reads the default
    EXPECT_FLOAT_EQ(prefs::getFloat("Cash", -1.0f), -1.0f);
    EXPECT_EQ(prefs::getInt(evil), 9);
    EXPECT_EQ(prefs::getInt(""), 3);
    EXPECT_FALSE(prefs::hasKey("HighJump"));
    EXPECT_EQ(prefs::getInt("HighJump", 42), 42);
    EXPECT_TRUE(prefs::hasKey("Cash"));
}

TEST(Prefs, WithoutAnOpenFolderAFreshMemoryStoreIsUsed) {
    prefs::close();
    prefs::setInt("Cash", 5).ignore();
    EXPECT_EQ(prefs::getInt("Cash", 100), 5);
    EXPECT_EQ(prefs::path(), "");
    prefs::close();
    EXPECT_EQ(prefs::getInt("Cash", 100), 100);
}

TEST(Prefs, NonFiniteFloatIsRefusedWithAnErrorAndKeepsTheOldValue) {
    prefs::openInMemory();
    prefs::setFloat("BigAir", 4.0f).ignore();
    log::Capture cap;
    const Status refused = prefs::setFloat("BigAir", std::nanf(""));
    EXPECT_EQ(refused.code(), Code::Io);
    EXPECT_EQ(cap.errors(), std::vector<std::string>{refused.error()});
    EXPECT_EQ(prefs::getFloat("BigAir"), 4.0f);
    prefs::setFloat("HighJump", INFINITY).ignore();
    EXPECT_EQ(prefs::getFloat("HighJump", -1.0f), INFINITY);   // infinities are stored as they are
    prefs::close();
}

// Writes and deletes answer what they did: ok once committed, else the same reason the
// error line gives, and the old value stays.
TEST(Prefs, RefusedWritesAndDeletesAnswerTheirReason) {
    TempDir dir;
    ASSERT_TRUE(prefs::open(dir.path()));
    EXPECT_TRUE(prefs::setInt("Cash", 5));
    EXPECT_TRUE(prefs::setFloat("BigAir", 2.5f));
    EXPECT_TRUE(prefs::deleteKey("NeverWritten"));

    // Another program holds the write lock past the store's wait.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(prefs::path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    struct Case {
        const char* what;
        std::function<Status()> op;
    };
    const std::vector<Case> cases = {
        {"int", [] { return prefs::setInt("Cash", 7); }},
        {"float", [] { return prefs::setFloat("Cash", 7.5f); }},
        {"delete", [] { return prefs::deleteKey("Cash"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log::Capture cap;
        const Status s = c.op();
        EXPECT_EQ(s.code(), Code::Io);
        ASSERT_EQ(cap.errors().size(), 1u);
        EXPECT_EQ(s.error(), cap.errors()[0]);
        EXPECT_NE(s.error().find("\"Cash\""), std::string::npos) << s.error();
        EXPECT_NE(s.error().find(prefs::path()), std::string::npos) << s.error();
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(prefs::getInt("Cash"), 5);

    // A value the store cannot hold is refused the same way.
    const Status nan = prefs::setFloat("BigAir", std::nanf(""));
    EXPECT_FALSE(nan);
    EXPECT_NE(nan.error().find("\"BigAir\""), std::string::npos) << nan.error();
    EXPECT_EQ(prefs::getFloat("BigAir"), 2.5f);
}

TEST(Prefs, StoredValuesOutsideTheirTypeReadAsTheDefaultWithAnError) {
    TempDir dir;
    ASSERT_TRUE(prefs::open(dir.path()));
    ASSERT_TRUE(prefs::setInt("Cash", 1));
    ASSERT_TRUE(prefs::setFloat("BigAir", 1.0f));
    // Values the game never wrote, put in by another program.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(prefs::path().c_str(), &other), SQLITE_OK);
    struct Case {
        const char* key;
        const char* sql;
    };
    // Each value lies just or far outside its type: 4294967301 is 2^32 + 5 and would be cut to 5
    // in 32 bits, -2147483649 is one below INT32_MIN, and 1e300 is far above the largest float,
    // about 3.4e38.
    for (const Case& c : {Case{"Cash", "UPDATE prefs SET value = 4294967301 WHERE key = 'Cash'"},
                          Case{"Low", "INSERT INTO prefs(key, kind, value) VALUES('Low', 0, -2147483649)"},
                          Case{"BigAir", "UPDATE prefs SET value = 1e300 WHERE key = 'BigAir'"}})
        ASSERT_EQ(sqlite3_exec(other, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.key;
    sqlite3_close(other);
    log::Capture cap;
    EXPECT_EQ(prefs::getInt("Cash", 100), 100);   // not 5
    EXPECT_EQ(prefs::getInt("Low", 7), 7);
    EXPECT_EQ(prefs::getFloat("BigAir", 2.0f), 2.0f);
    // One line for each of the three reads, in the order of the reads.
    ASSERT_EQ(cap.errors().size(), 3u);
    EXPECT_NE(cap.errors()[0].find("\"Cash\" holds 4294967301"), std::string::npos) << cap.errors()[0];
    EXPECT_NE(cap.errors()[0].find("default 100"), std::string::npos) << cap.errors()[0];
    // The ends of the range still read as stored.
    ASSERT_TRUE(prefs::setInt("Cash", INT32_MIN));
    EXPECT_EQ(prefs::getInt("Cash", 0), INT32_MIN);
}

// A folder the game may read but not write: the stored progress is shown and every
// write is refused with a line, instead of a store in memory that forgets at quit.
// Run in a child that drops root's rights (root writes anywhere).
TEST(Prefs, AReadOnlyFolderOpensTheStoreReadOnly) {
    TempDir dir;
    ASSERT_TRUE(prefs::open(dir.path()));
    ASSERT_TRUE(prefs::setInt("Cash", 777));
    prefs::close();
    ASSERT_FALSE(fs::exists(dir.file() + "-wal"));   // a clean close leaves the file whole
    fs::permissions(dir.file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            log::Capture cap;
            const bool opened = prefs::open(dir.path()).isOk();
            const bool shown = prefs::getInt("Cash", 100) == 777;
            const Status write = prefs::setInt("Cash", 5);
            const Status del = prefs::deleteKey("Cash");
            const bool stillThere = prefs::getInt("Cash", 100) == 777;
            bool saidReadOnly = !cap.errors().empty() && cap.errors()[0].find("can only be read") != std::string::npos;
            bool refusals = write.code() == Code::Io && del.code() == Code::Io &&
                            write.error().find("read-only") != std::string::npos &&
                            prefs::keepsWrites().code() == Code::Io;
            std::fprintf(stderr, "opened=%d readOnly=%d shown=%d refused=%d kept=%d said=%d\n", opened, prefs::readOnly(),
                         shown, refusals, stillThere, saidReadOnly);
            _exit(opened && prefs::readOnly() && shown && refusals && stillThere && saidReadOnly ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "opened=1 readOnly=1 shown=1 refused=1 kept=1 said=1");
    fs::permissions(dir.path(), fs::perms::owner_all);
    fs::permissions(dir.file(), fs::perms::owner_read | fs::perms::owner_write);
    // Writable again: the file opens for writing as before.
    ASSERT_TRUE(prefs::open(dir.path()));
    EXPECT_FALSE(prefs::readOnly());
    EXPECT_EQ(prefs::getInt("Cash"), 777);
}

namespace {

// After an open that found no usable store: the open's own line, then reads answer their
// defaults and every write answers why it is not kept, naming `where` (also what the
// player is told). Empty when all of that holds, else what did not.
std::string unsavedStore(const Status& opened, const std::vector<std::string>& openLines, const std::string& where) {
    std::string bad;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) bad += what + "; ";
    };
    check(opened.code() == Code::Io, "open: " + opened.error());
    check(openLines == std::vector<std::string>{opened.error()}, "the open's error line");
    check(opened.error().find("in memory") == std::string::npos, "no store in memory: " + opened.error());
    check(prefs::path().empty(), "no file in use");
    const Status& keeps = prefs::keepsWrites();
    check(keeps.code() == Code::Unavailable && keeps.error().find(where) != std::string::npos,
          "keepsWrites: " + keeps.error());
    for (const Status& w : {prefs::setInt("Cash", 7), prefs::setFloat("BigAir", 2.0f), prefs::deleteKey("Cash")})
        check(w.code() == Code::Unavailable && w.error().find(where) != std::string::npos &&
                  w.error().find("cannot be saved") != std::string::npos,
              "write: " + w.error());
    check(prefs::getInt("Cash", 100) == 100 && prefs::getFloat("BigAir", 1.0f) == 1.0f && !prefs::hasKey("Cash"),
          "reads answer their defaults");
    return bad;
}

}  // namespace

// A folder or file the store cannot use gives no store at all, never one in memory that
// answers ok and forgets at quit: every write says why it is not kept and where.
TEST(Prefs, AStoreThatCannotBeOpenedRefusesEveryWriteAndSaysWhere) {
    TempDir dir;
    std::ofstream(dir.path() + "/file") << "x";
    fs::create_directories(dir.path() + "/folder/" + prefs::kFileName);
    struct Case {
        const char* what;
        std::string folder;
        std::string where;
    };
    const std::vector<Case> cases = {
        {"a file where the folder goes", dir.path() + "/file/sub", dir.path() + "/file/sub cannot be created"},
        {"the store is a folder", dir.path() + "/folder", dir.path() + "/folder/" + prefs::kFileName + " is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log::Capture cap;
        const Status opened = prefs::open(c.folder);
        const std::vector<std::string> lines = cap.errors();
        EXPECT_EQ(unsavedStore(opened, lines, c.where), "");
    }
    // Closing hands tests their fresh store in memory again, and a good folder opens as ever.
    prefs::close();
    EXPECT_TRUE(prefs::setInt("Cash", 5));
    EXPECT_TRUE(prefs::keepsWrites());
    ASSERT_TRUE(prefs::open(dir.path()));
    EXPECT_TRUE(prefs::setInt("Cash", 6));
    EXPECT_TRUE(prefs::keepsWrites());
}

// The same where the system refuses: an empty folder that cannot be written, a damaged file
// in one (it cannot be moved aside), a disk that is full at the first open (a file size
// limit of nothing stands in for it). In a child that drops root's rights, as root writes
// anywhere.
TEST(Prefs, AReadOnlyFolderOrAFullDiskAtTheFirstOpenRefusesEveryWrite) {
    TempDir dir;
    const std::string empty = dir.path() + "/empty", damaged = dir.path() + "/damaged", full = dir.path() + "/full";
    for (const std::string& d : {empty, damaged, full}) fs::create_directories(d);
    std::ofstream(damaged + "/" + prefs::kFileName) << std::string(4096, 'x');
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const std::string& d : {dir.path(), empty, damaged}) fs::permissions(d, readOnly);
    fs::permissions(full, fs::perms::all);
    const auto child = [&] {
        std::string bad;
        {
            log::Capture cap;
            std::signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails instead of ending the process
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit none{0, old.rlim_max};
            setrlimit(RLIMIT_FSIZE, &none);
            const Status opened = prefs::open(full);   // as root: the limit holds whoever writes
            setrlimit(RLIMIT_FSIZE, &old);
            bad += unsavedStore(opened, cap.errors(), "the disk holding " + full + " is full");
        }
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const std::vector<std::pair<std::string, std::string>> refused = {
            {empty, empty + " is not writable"},
            {damaged, damaged + "/" + prefs::kFileName + " is damaged"},
        };
        for (const auto& [folder, where] : refused) {
            log::Capture cap;
            const Status opened = prefs::open(folder);
            bad += unsavedStore(opened, cap.errors(), where);
        }
        std::fprintf(stderr, "refused: %s\n", bad.empty() ? "all" : bad.c_str());
        _exit(bad.empty() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "refused: all");
    for (const std::string& d : {dir.path(), empty, damaged}) fs::permissions(d, fs::perms::owner_all);
}

// What happens to files found at the store's place.
TEST(Prefs, CorruptFileIsMovedAsideAndPlayGoesOnWithDefaults) {
    struct Case {
        const char* name;
        std::string bytes;   // "" with writeValid = a real store holding Cash = 42
        bool writeValid;
        bool movedAside;
    };
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 131 + 7) & 0xff);
    std::string fakeHeader = std::string("SQLite format 3") + '\0' + garbage.substr(16);
    const std::vector<Case> cases = {
        {"garbage", garbage, false, true},
        {"damaged header", fakeHeader, false, true},
        {"text file", "Cash=100\n", false, true},
        {"empty file", "", false, false},
        {"valid store", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.writeValid) {
            ASSERT_TRUE(prefs::open(dir.path()));
            prefs::setInt("Cash", 42).ignore();
            prefs::close();
        } else {
            std::ofstream(dir.file(), std::ios::binary) << c.bytes;
        }

        log::Capture cap;
        EXPECT_TRUE(prefs::open(dir.path()));
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".corrupt-") != std::string::npos &&
                e.path().extension() != ".sqlite3-wal")
                aside.push_back(e.path());
        if (c.movedAside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(readAll(aside[0].string()), c.bytes);   // never deleted, never changed
            ASSERT_EQ(cap.errors().size(), 1u);
            EXPECT_NE(cap.errors()[0].find(aside[0].string()), std::string::npos) << cap.errors()[0];
            EXPECT_EQ(prefs::getInt("Cash", 100), 100);
        } else {
            EXPECT_TRUE(aside.empty());
            EXPECT_TRUE(cap.errors().empty());
            EXPECT_EQ(prefs::getInt("Cash", 100), c.writeValid ? 42 : 100);
        }
        // The new store works and persists.
        prefs::setInt("Cash", 300).ignore();
        prefs::close();
        ASSERT_TRUE(prefs::open(dir.path()));
        EXPECT_EQ(prefs::getInt("Cash", 100), 300);
    }
}

// A writer killed with SIGKILL in the middle of a stream of writes loses
// nothing whose write had returned.
TEST(Prefs, EveryReturnedWriteSurvivesSigkill) {
    TempDir dir;
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        if (!prefs::open(dir.path())) _exit(2);
        for (uint32_t i = 0;; ++i) {
            prefs::setInt("k" + std::to_string(i), int32_t(i)).ignore();
            prefs::setFloat("last", float(i)).ignore();          // one key rewritten all the time
            if (write(pipefd[1], &i, sizeof i) != sizeof i) _exit(3);
        }
    }
    close(pipefd[1]);
    uint32_t acked = 0, got = 0;
    bool any = false;
    while (got < 3000 && read(pipefd[0], &acked, sizeof acked) == sizeof acked) {
        any = true;
        ++got;
    }
    kill(pid, SIGKILL);
    // Acks sent before the kill are still in the pipe.
    while (read(pipefd[0], &acked, sizeof acked) == sizeof acked) any = true;
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(any);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

    log::Capture cap;
    ASSERT_TRUE(prefs::open(dir.path()));
    EXPECT_TRUE(cap.errors().empty());
    int missing = 0;
    for (uint32_t i = 0; i <= acked; ++i)
        if (prefs::getInt("k" + std::to_string(i), -1) != int32_t(i)) ++missing;
    EXPECT_EQ(missing, 0) << "of " << acked + 1 << " acknowledged writes";
    EXPECT_GE(prefs::getFloat("last", -1.0f), float(acked));
}
