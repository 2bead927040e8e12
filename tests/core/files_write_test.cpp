// Files written on request (screenshots and the like): whole or not at all, and whatever
// stands at the path (a file, a link, a FIFO) is replaced, never followed or opened.
#include "platform/core/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class WriteFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kb-write-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        dir = mkdtemp(buf.data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // The names in `folder`, so a test sees that no temporary file stayed behind.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

}  // namespace

// A file, a link to a file elsewhere, a dangling link and a FIFO at the path: each is replaced
// by a regular file holding the bytes; the link's target keeps its text, the dangling link
// makes no file where it pointed, and the FIFO is never opened (a write would block on it).
TEST_F(WriteFileTest, WhatStandsAtThePathIsReplacedNeverFollowed) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    put(outside / "thesis.txt", "mine");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}},
        {"an old file", [](const fs::path& p) { put(p, "old picture"); }},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(outside / "thesis.txt", p); }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(outside / "made.png", p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    };
    const fs::path shots = dir / "shots";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(shots);
        const fs::path target = shots / "shot.png";
        c.make(target);
        const Status s = files::writeFileAtomic(target.string(), "PNG bytes");
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
        EXPECT_EQ(read(target), "PNG bytes");
        EXPECT_EQ(names(shots), std::vector<std::string>{"shot.png"}) << "no temporary file stays";
        fs::remove_all(shots);
    }
    EXPECT_EQ(read(outside / "thesis.txt"), "mine");
    EXPECT_EQ(names(outside), std::vector<std::string>{"thesis.txt"});
}

// A write that fails half way (a size limit here, as a full disk would) leaves the old file as
// it was and nothing else; so does a folder that is not there, and a folder at the path.
TEST_F(WriteFileTest, AFailedWriteLeavesTheOldFileAndNothingBeside) {
    const fs::path target = dir / "shot.png";
    put(target, "old picture");
    {
        // Over the limit, write() answers "File too large" (with the signal it sends ignored).
        auto* old = std::signal(SIGXFSZ, SIG_IGN);
        rlimit was{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
        rlimit small = was;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Status s = files::writeFileAtomic(target.string(), std::string(64 * 1024, 'x'));
        setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, old);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.code(), Code::Io);
        EXPECT_NE(s.error().find("too large"), std::string::npos) << s.error();
    }
    EXPECT_EQ(read(target), "old picture");
    EXPECT_EQ(names(dir), std::vector<std::string>{"shot.png"});

    struct Case {
        std::string path;
        Code code;
        const char* reasonPart;
    };
    fs::create_directories(dir / "folder");
    const std::vector<Case> cases = {
        {(dir / "gone" / "shot.png").string(), Code::Io, "No such file or directory"},
        {(dir / "folder").string(), Code::Io, "Is a directory"},
        {(dir / "folder/").string(), Code::RefusedPath, "names a folder"},
        {(dir / "folder" / "..").string(), Code::RefusedPath, "names a folder"},
        {"", Code::RefusedPath, "empty"},
        {(dir / "a").string() + std::string(1, '\0') + "b", Code::RefusedPath, "NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Status s = files::writeFileAtomic(c.path, "PNG bytes");
        EXPECT_FALSE(s);
        EXPECT_EQ(s.code(), c.code);
        EXPECT_NE(s.error().find(c.reasonPart), std::string::npos) << s.error();
    }
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(names(dir), (std::vector<std::string>{"folder", "shot.png"}));
}

// Keep: a name is taken once, whatever stands there (a file, a link), and the second writer is
// told; a character device named as the output is written into.
TEST_F(WriteFileTest, KeepTakesANameOnceAndADeviceIsWrittenInto) {
    const fs::path target = dir / "kerbside-001.png";
    ASSERT_TRUE(files::writeFileAtomic(target.string(), "first", files::Existing::Keep));
    Status second = files::writeFileAtomic(target.string(), "second", files::Existing::Keep);
    EXPECT_FALSE(second);
    EXPECT_EQ(second.code(), Code::Io);
    EXPECT_EQ(read(target), "first");
    fs::create_symlink(dir / "nowhere", dir / "link.png");
    EXPECT_FALSE(files::writeFileAtomic((dir / "link.png").string(), "x", files::Existing::Keep));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(names(dir), (std::vector<std::string>{"kerbside-001.png", "link.png"}));

    EXPECT_TRUE(files::writeFileAtomic("/dev/null", "into the device"));
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}
