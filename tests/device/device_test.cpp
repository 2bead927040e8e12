/*
 * Tests the device layer: opening URLs, locating per-user folders, graphics tier, DPI, sleep and
 * quit, and backing memory with huge pages. The folder and opener tests change the process
 * environment through EnvVar guards and work in temporary folders. A fake xdg-open placed first on
 * PATH shows whether an external program was started and with what arguments. Settings, the data
 * folder override and the opener switch outlive a single test, so tests that change them put them
 * back before they end.
 */
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"
#include "platform/scene/scene.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated buffer rather than
// the string itself. The result is copied into the returned string before the buffer goes away.
// The caller removes the folder.
std::string makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kb-device-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data());
}

// Sets an environment variable for the scope, restoring the old value.
class EnvVar {
public:
    // A null value unsets the variable for the scope. The old value is copied before the change,
    // because setenv may invalidate the pointer getenv returned.
    EnvVar(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Guards on the same variable can nest, since scopes unwind in reverse: an inner guard puts
    // back the outer guard's value, not the original one.
    ~EnvVar() {
        if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    // Tells a variable that was set but empty from one that was not set, which m_old alone cannot
    // do.
    bool m_had = false;
};

}  // namespace

TEST(Device, OpenUrlAcceptsWebAndStoreAddressesOnly) {
    settings::clear();
    settings::setString("device.storeScheme", "market");
    struct Case {
        std::string url;
        Code code;   // Code::Ok: accepted
    };
    // Schemes match in either case. The refusals cover other schemes, a missing host, missing
    // slashes, whitespace and a leading dash. The last address has 20 + 4096 = 4116 characters and
    // is refused for its length, with a code of its own.
    const std::vector<Case> cases = {
        {"https://example.com/privacy", Code::Ok},
        {"http://example.com", Code::Ok},
        {"HTTPS://Example.com/x?a=1&b=2", Code::Ok},
        {"market://details?id=com.example.game", Code::Ok},
        {"MARKET://search?q=pub:Someone", Code::Ok},
        {"file:///etc/passwd", Code::RefusedPath},
        {"javascript:alert(1)", Code::RefusedPath},
        {"intent://x", Code::RefusedPath},
        {"https://", Code::RefusedPath},
        {"https:///path", Code::RefusedPath},
        {"https:example.com", Code::RefusedPath},
        {"example.com", Code::RefusedPath},
        {"", Code::RefusedPath},
        {"https://example.com/a b", Code::RefusedPath},
        {"https://example.com/\nrm", Code::RefusedPath},
        {"-https://example.com", Code::RefusedPath},
        {"market:", Code::RefusedPath},
        {"https://example.com/" + std::string(4096, 'a'), Code::OutOfRange},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters so that the 4116-character case does not flood a failure message.
        SCOPED_TRACE(c.url.substr(0, 60));
        const bool accepted = c.code == Code::Ok;
        // Without this, a refused case would still see the address accepted before it.
        device::clearLastOpenedURL();
        log::Capture cap;
        const Status opened = device::openURL(c.url);
        EXPECT_EQ(opened.code(), c.code) << opened.error();
        // An accepted address is kept exactly as given, with its upper-case letters unchanged.
        EXPECT_EQ(device::lastOpenedURL(), accepted ? c.url : "");
        // A refusal is one error line, and the answer carries the same text.
        EXPECT_EQ(cap.errors(), accepted ? std::vector<std::string>{} : std::vector<std::string>{opened.error()});
        if (accepted) {
            EXPECT_TRUE(cap.contains("device: open URL " + c.url));
        }
    }
    // Without a store scheme in the settings, store addresses are refused too.
    settings::clear();
    EXPECT_EQ(device::openURL("market://details?id=com.example.game").code(), Code::RefusedPath);
}

// The opener gets the address as one argument, with no shell in between.
TEST(Device, OpenerIsStartedWithoutAShell) {
    std::string dir = makeTempDir();
    std::string record = dir + "/args";
    std::string fake = dir + "/xdg-open";
    {
        // The inner scope closes the script before it is started: its text must be flushed, and
        // Linux refuses to execute a file still open for writing.
        std::ofstream f(fake);
        // The script writes the argument count and the first argument to a .tmp file, then renames
        // it. The record therefore appears complete, and the polling below cannot read half of it.
        f << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record << ".tmp' && mv '" << record << ".tmp' '" << record
          << "'\n";
    }
    chmod(fake.c_str(), 0755);
    // The temporary folder comes first so the fake wins over an installed xdg-open; the rest of
    // PATH stays so the script can find mv.
    std::string path = dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    EnvVar pathVar("PATH", path.c_str());
    EnvVar display("DISPLAY", ":424242");
    std::string pwned = dir + "/pwned";
    // A shell would run these touch commands and create the pwned file. ${IFS} stands in for the
    // blank between command and argument, because an address with a real space is refused before
    // any opener starts.
    std::string url = "https://example.com/?a=1&b=`touch${IFS}" + pwned + "`;touch${IFS}" + pwned + "$(id)";

    device::setOpenerEnabled(true);
    EXPECT_TRUE(device::openURL(url));
    device::setOpenerEnabled(false);
    // The opener runs as a separate process, so its record is awaited for up to 200 × 10 ms, about
    // two seconds.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(record));
    std::ifstream in(record);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, url);
    EXPECT_FALSE(fs::exists(pwned));
    fs::remove_all(dir);
}

TEST(Device, OpenerStaysShutUnlessEnabled) {
    std::string dir = makeTempDir();
    std::string fake = dir + "/xdg-open";
    std::ofstream(fake) << "#!/bin/sh\ntouch '" << dir << "/ran'\n";
    chmod(fake.c_str(), 0755);
    std::string path = dir + ":/usr/bin:/bin";
    EnvVar pathVar("PATH", path.c_str());
    EnvVar display("DISPLAY", ":424242");
    // Relies on the opener being off by default and on the test above switching it off again.
    ASSERT_FALSE(device::openerEnabled());
    // Success means the address was accepted, not that a program was started.
    EXPECT_TRUE(device::openURL("https://example.com"));
    {
        // With both variables unset there is neither an X11 nor a Wayland display, so even an
        // enabled opener must start nothing.
        EnvVar noX("DISPLAY", nullptr);
        EnvVar noW("WAYLAND_DISPLAY", nullptr);
        device::setOpenerEnabled(true);
        EXPECT_FALSE(device::hasDisplay());
        EXPECT_TRUE(device::openURL("https://example.com"));   // headless: logged only
        device::setOpenerEnabled(false);
    }
    // A wrongly started script would run in the background; the pause gives it time to leave its
    // mark before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir + "/ran"));
    fs::remove_all(dir);
}

TEST(Device, FoldersFollowXdgAndTheDataDirFlag) {
    std::string dir = makeTempDir();
    {
        EnvVar d("XDG_DATA_HOME", (dir + "/data").c_str());
        EnvVar c("XDG_CACHE_HOME", (dir + "/cache").c_str());
        EnvVar s("XDG_STATE_HOME", (dir + "/state").c_str());
        EXPECT_EQ(device::dataDir(), dir + "/data/kerbside");
        EXPECT_EQ(device::cacheDir(), dir + "/cache/kerbside");
        EXPECT_EQ(device::stateDir(), dir + "/state/kerbside");
        // Nothing in the test creates this folder, so asking for the path must have done it.
        EXPECT_TRUE(fs::is_directory(dir + "/state/kerbside"));
        // The override is used as it stands, with no "kerbside" added; an empty string removes it.
        device::setDataDir(dir + "/elsewhere");
        EXPECT_EQ(device::dataDir(), dir + "/elsewhere");
        EXPECT_TRUE(fs::is_directory(dir + "/elsewhere"));
        device::setDataDir("");
    }
    {
        // Unset or relative values fall back to the home folder's defaults.
        EnvVar home("HOME", dir.c_str());
        // The three variables take a different unusable form each: unset, relative and empty.
        EnvVar d("XDG_DATA_HOME", nullptr);
        EnvVar c("XDG_CACHE_HOME", "relative/path");
        EnvVar s("XDG_STATE_HOME", "");
        EXPECT_EQ(device::dataDir(), dir + "/.local/share/kerbside");
        EXPECT_EQ(device::cacheDir(), dir + "/.cache/kerbside");
        EXPECT_EQ(device::stateDir(), dir + "/.local/state/kerbside");
    }
    {
        // Neither a variable nor a home: no folder is guessed (none under the temporary folder).
        EnvVar home("HOME", nullptr);
        EnvVar d("XDG_DATA_HOME", nullptr);
        EnvVar c("XDG_CACHE_HOME", "");
        EnvVar s("XDG_STATE_HOME", "relative");
        log::Capture cap;
        EXPECT_EQ(device::dataDir(), "");
        EXPECT_EQ(device::cacheDir(), "");
        EXPECT_EQ(device::stateDir(), "");
        // One error for each folder asked for; the first, from the data folder, must point to the
        // flag that helps.
        ASSERT_EQ(cap.errors().size(), 3u);
        EXPECT_NE(cap.errors()[0].find("--data-dir"), std::string::npos) << cap.errors()[0];
        // TMPDIR can move the temporary folder away from /tmp, so both places are checked.
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ".local/share/kerbside"));
        EXPECT_FALSE(fs::exists("/tmp/.local/share/kerbside"));
        // The flag still places it.
        device::setDataDir(dir + "/flag");
        EXPECT_EQ(device::dataDir(), dir + "/flag");
        device::setDataDir("");
    }
    fs::remove_all(dir);
}

TEST(Device, TierDpiSleepAndQuit) {
    settings::clear();
    EXPECT_EQ(device::graphicsTier(), 2);
    device::setGraphicsTier(0);
    EXPECT_EQ(device::graphicsTier(), 0);
    settings::setNumber("device.graphicsTier", 1);   // the settings override wins
    EXPECT_EQ(device::graphicsTier(), 1);
    // 9 lies outside the range and reads back as 2, not as the 0 stored above, so the setting
    // still overrides the stored tier.
    settings::setNumber("device.graphicsTier", 9);
    EXPECT_EQ(device::graphicsTier(), 2);
    settings::clear();
    device::setGraphicsTier(2);

    EXPECT_FLOAT_EQ(device::dpi(), 96.0f);
    settings::setNumber("device.dpi", 320.5);
    EXPECT_FLOAT_EQ(device::dpi(), 320.5f);
    settings::clear();

    device::setSleepTimeout(device::kNeverSleep);
    EXPECT_EQ(device::sleepTimeout(), device::kNeverSleep);

    // This request must not be remembered either: the engine created next starts with no quit
    // pending.
    device::quit();   // no engine: nothing happens
    Engine engine;
    EXPECT_FALSE(engine.quitRequested());
    device::quit();
    EXPECT_TRUE(engine.quitRequested());
}

namespace {
// The huge pages (kB) that back the mapping starting at `start`, from /proc/self/smaps.
long anonHugeKb(const void* start) {
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        const size_t dash = line.find('-');
        // A header line looks like "7f0000200000-7f0000400000 rw-p": a hex digit first, and a dash
        // before the first space. Testing the digit alone would not do, as "AnonHugePages:" also
        // begins with one, A.
        if (dash != std::string::npos && dash > 0 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find(' ') > dash) {
            // Compares the start address only, so a block lying inside a larger mapping is not
            // found.
            inside = std::stoull(line.substr(0, dash), nullptr, 16) == reinterpret_cast<uintptr_t>(start);
            continue;
        }
        // 14 is the length of "AnonHugePages:"; stol skips the blanks after it and stops at "kB".
        if (inside && line.rfind("AnonHugePages:", 0) == 0) return std::stol(line.substr(14));
    }
    return -1;
}
}  // namespace

TEST(Device, HugePagesBackTheBlocksAskedForAndKeepTheirContents) {
    EXPECT_EQ(device::backWithHugePages(nullptr, 4096), 0u);
    int dummy = 0;
    EXPECT_EQ(device::backWithHugePages(&dummy, 0), 0u);

    constexpr size_t kBlock = size_t(2) << 20;
    // Rounding the start up to a 2 MiB boundary skips less than one block, so a mapping of three
    // is sure to hold an aligned one.
    void* map = mmap(nullptr, 3 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // The one whole 2 MiB block inside the mapping, filled with small pages first.
    auto* block = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(map) + kBlock - 1) & ~(kBlock - 1));
    // Writing each byte makes the kernel supply real pages, and the pattern would expose a block
    // replaced by zeroed memory.
    for (size_t i = 0; i < kBlock; ++i) block[i] = static_cast<unsigned char>(i * 7 + 3);

    // A range inside the block names the whole block.
    const size_t backed = device::backWithHugePages(block + 100, 64);
    bool same = true;
    for (size_t i = 0; i < kBlock && same; ++i) same = block[i] == static_cast<unsigned char>(i * 7 + 3);
    EXPECT_TRUE(same) << "the block's contents changed";
    // Zero means the request was not met. The contents were checked first, since they must survive
    // a refusal too, and the mapping is released here because GTEST_SKIP returns.
    if (backed == 0) {
        munmap(map, 3 * kBlock);
        GTEST_SKIP() << "this system gives no huge pages on request";
    }
    EXPECT_EQ(backed, kBlock);
    // The advice splits the mapping at the block; the block's own part is backed.
    EXPECT_GE(anonHugeKb(block), 2048);
    munmap(map, 3 * kBlock);
}
