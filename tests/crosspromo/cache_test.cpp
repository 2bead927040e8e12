// The banner cache: file names that stay inside the cache folder whatever the feed
// says, writes, reads and renewals across managers, timestamps, unreadable files,
// and the 30-day clean-up.
#include "cpx_fixture.h"

#include "crosspromo/banner_cache.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cpxtest {
namespace {

namespace cache = crosspromo::cache;
using platform::log::Capture;

// The cache folder's marker, a cache directory tag.
constexpr const char* kMarker = "CACHEDIR.TAG";

// parseAddress splits an address at its first question mark into identity and timestamp. fileName
// then builds a name from the identity's last path segment, with the timestamp set before the
// extension.
TEST(CacheNames, AddressesGiveNamesInsideTheFolder) {
    struct Case {
        std::string address, identity, file;
        // Only 32 bits wide: 99999999999 is above 2147483647, so that row expects 0, the same as
        // for text or no timestamp.
        int32_t stamp;
    } cases[] = {
        {"https://cdn.example.com/b/car.png?1574", "https://cdn.example.com/b/car.png", "car_1574.png", 1574},
        {"https://cdn.example.com/b/car.png", "https://cdn.example.com/b/car.png", "car_0.png", 0},
        {"https://cdn.example.com/b/car.png?soon", "https://cdn.example.com/b/car.png", "car_0.png", 0},
        {"https://cdn.example.com/b/car.png?12?34", "https://cdn.example.com/b/car.png", "car_12.png", 12},
        {"https://cdn.example.com/b/car.png?99999999999", "https://cdn.example.com/b/car.png", "car_0.png", 0},
        {"https://cdn.example.com/b/banner", "https://cdn.example.com/b/banner", "banner_0", 0},
        {"https://cdn.example.com/b/..", "https://cdn.example.com/b/..", "._0.", 0},
        {"https://cdn.example.com/b/", "https://cdn.example.com/b/", "_0", 0},
        {"https://cdn.example.com/..%2F..%2Fetc%2Fpasswd?7", "https://cdn.example.com/..%2F..%2Fetc%2Fpasswd", "..2F._7.2Fetc2Fpasswd", 7},
        {"https://cdn.example.com/x/../../../evil.png?1", "https://cdn.example.com/x/../../../evil.png", "evil_1.png", 1},
        {std::string("https://cdn.example.com/a\0b.png?3", 33), std::string("https://cdn.example.com/a\0b.png", 31), "ab_3.png", 3},
        {"https://cdn.example.com/c\\..\\..\\d.png", "https://cdn.example.com/c\\..\\..\\d.png", "c....d_0.png", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        cache::ImageAddress a = cache::parseAddress(c.address);
        EXPECT_EQ(a.identity, c.identity);
        EXPECT_EQ(a.timestamp, c.stamp);
        // Percent signs, backslashes and NULs are dropped, and the last dot starts the extension.
        // So "..%2F..%2Fetc%2Fpasswd" becomes "..2F..2Fetc2Fpasswd", and stamp 7 goes in before
        // its last dot: "..2F._7.2Fetc2Fpasswd".
        cache::FileName f = cache::fileName(a.identity, a.timestamp);
        EXPECT_EQ(f.full, c.file);
        EXPECT_TRUE(cache::plainFileName(f.full));
    }
    // A 300-character name is cut, so the file can be made on any file system.
    cache::FileName longName = cache::fileName("https://x/" + std::string(300, 'n') + ".png", 5);
    // The cut falls on the stem alone, so the stamp and extension survive: 100 + 6 = 106
    // characters.
    EXPECT_EQ(longName.full, std::string(100, 'n') + "_5.png");
    // Besides separators and the dot names, a space and a non-ASCII letter are refused as well.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a b", "\xc3\xa9"}) EXPECT_FALSE(cache::plainFileName(bad)) << bad;
}

TEST(CacheCleanUp, DeletesFilesThirtyDaysOldAndNothingElse) {
    namespace fs = std::filesystem;
    fs::path d = fs::temp_directory_path() / ("kb_cpx_clean_" + std::to_string(::getpid()));
    fs::create_directories(d / "sub");
    const auto now = fs::file_time_type::clock::now();
    auto make = [&](const fs::path& p, fs::file_time_type t) {
        std::ofstream(p) << "x";
        fs::last_write_time(p, t);
    };
    make(d / "old_1.png", now - cache::kMaxAge);                               // exactly 30 days: goes
    make(d / "young_1.png", now - cache::kMaxAge + std::chrono::seconds(1));   // 30 days less a second: stays
    make(d / "ancient_1.png", now - cache::kMaxAge * 3);
    make(d / "sub" / "inner.png", now - cache::kMaxAge * 3);                  // subfolders are not entered
    // Only names the cache gives its files: a user's files and the marker stay, however old.
    for (const char* kept : {"thesis.txt", "photo.jpg", "CACHEDIR.TAG", "car.png", "car_x.png", "car_007.png"})
        make(d / kept, now - cache::kMaxAge * 3);
    cache::CleanResult r = cache::cleanOld(d.string(), now);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.deleted, 2);
    EXPECT_FALSE(fs::exists(d / "old_1.png"));
    EXPECT_FALSE(fs::exists(d / "ancient_1.png"));
    EXPECT_TRUE(fs::exists(d / "young_1.png"));
    EXPECT_TRUE(fs::exists(d / "sub" / "inner.png"));
    for (const char* kept : {"thesis.txt", "photo.jpg", "CACHEDIR.TAG", "car.png", "car_x.png", "car_007.png"})
        EXPECT_TRUE(fs::exists(d / kept)) << kept;
    EXPECT_FALSE(cache::cleanOld((d / "missing").string(), now).error.empty());
    fs::remove_all(d);
}

TEST_F(CpxTest, DownloadedOnceThenReadFromDiskByTheNextManager) {
    const std::string img = image("car") + "?1574";
    server.respond("/ad/1.json", 200, feed({{"11", "https://s.example.com/?id=a", img}}));
    // With no backscreen banners, the hit counts below come from the main list alone.
    auto noBackscreen = [](CPX_Manager& c) { c.Backscreen_AdLimit = 0; };
    CPX_Manager* m = manager(server.url("/ad/1.json"), noBackscreen);
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(server.hits("/img/car.png"), 1);
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"car_1574.png"});
    // The key is the address without its question mark part; the timestamp is the value.
    EXPECT_EQ(m->CachedURLs.at(server.url("/img/car.png")), 1574);
    ASSERT_NE(m->GetAdTexture(1, false), nullptr);
    EXPECT_EQ(m->GetAdTexture(1, false)->width(), 8);

    // Next scene: a new manager reads the file and renews its time.
    const fs::path file = cache / "car_1574.png";
    // Twenty days is short of the clean-up's thirty, so the file survives, yet old enough for a
    // renewal to show.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 20));
    platform::destroy(&m->gameObject());
    // A frame runs between the destroy and the next manager, so that the two do not overlap.
    engine->frame(1.0f / 60);
    CPX_Manager* next = manager(server.url("/ad/1.json"), noBackscreen);
    ASSERT_TRUE(bothReady(next));
    // Still one request in all, so the second manager took the picture from disk.
    EXPECT_EQ(server.hits("/img/car.png"), 1);
    EXPECT_GT(fs::last_write_time(file), fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(next->GetAdTexture(1, false)->width(), 8);

    // A new timestamp downloads a new file; the old one stays until it is 30 days unused.
    server.respond("/ad/1.json", 200, feed({{"11", "https://s.example.com/?id=a", image("car") + "?1600"}}));
    platform::destroy(&next->gameObject());
    engine->frame(1.0f / 60);
    CPX_Manager* third = manager(server.url("/ad/1.json"), noBackscreen);
    ASSERT_TRUE(bothReady(third));
    // Requests are counted by path without the timestamp: one for 1574 and one for 1600.
    EXPECT_EQ(server.hits("/img/car.png"), 2);
    auto files = cacheFiles();
    // Folder listings come in no fixed order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"car_1574.png", "car_1600.png"}));
}

TEST_F(CpxTest, UnreadableCacheFileIsFetchedAgainInTheSameLoad) {
    fs::create_directories(cache);
    // The name is the one that "car.png?3" maps to, so the manager finds this file before it asks
    // the server.
    std::ofstream(cache / "car_3.png") << "\x89PNG truncated";
    server.respond("/ad/1.json", 200, feed({{"11", "https://s.example.com/?id=a", image("car") + "?3"}}));
    Capture log;
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 0; });
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(server.hits("/img/car.png"), 1);
    ASSERT_NE(m->GetAdTexture(1, false), nullptr);
    EXPECT_EQ(m->GetAdTexture(1, false)->width(), 8);
    // The planted text is only 14 bytes long, so more than 20 proves a rewrite.
    EXPECT_GT(fs::file_size(cache / "car_3.png"), 20u);   // the good bytes replaced the bad ones
    EXPECT_TRUE(log.containsSubstring("CPX Image (Main) Error: file://"));
}

TEST_F(CpxTest, WithoutCachingEveryMissDownloadsAndRewrites) {
    fs::create_directories(cache);
    // An address without a timestamp maps to stamp 0, so this is the very file a caching manager
    // would have read.
    std::ofstream(cache / "car_0.png") << "stale";
    server.respond("/ad/1.json", 200, feed({{"11", "https://s.example.com/?id=a", image("car")}}));
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) {
        c.UseCaching = false;
        c.Backscreen_AdLimit = 0;
    });
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(server.hits("/img/car.png"), 1);
    // The five planted bytes have been replaced by the download.
    EXPECT_GT(fs::file_size(cache / "car_0.png"), 20u);
}

// Hostile image addresses and bodies: nothing is written outside the cache folder, and
// nothing that is not an image is written at all.
TEST_F(CpxTest, HostileImagesNeverLeaveTheCacheFolder) {
    // A valid picture for every path under /any/, so that the odd names get as far as being
    // written.
    server.respond("/any/*", 200, png(4, 4, 1, 2, 3), "image/png");
    const std::string base = server.url("/any/");
    const std::string names[] = {
        "..",
        "../../../../escape.png",
        "..%2F..%2F..%2Fescape.png",
        "%2e%2e%2fescape.png?4",
        std::string("nul\0byte.png", 12),
        std::string(300, 'L') + ".png",
        "dir/",
    };
    std::vector<Slot> slots;
    int n = 0;
    // Items in braces are evaluated left to right, so n has already grown when the link is made:
    // the first slot is "1a" with id=1.
    for (const std::string& name : names) slots.push_back({"1" + std::string(1, char('a' + n++)), "https://s/?id=" + std::to_string(n), base + name});
    // The main list shows one per screen; the backscreen list takes them all.
    server.respond("/ad/1.json", 200, feed(slots));
    // Ten is more than the seven names, so none is left out.
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 10; });
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(m->Backscreen_BannerTextures.size(), std::size(names));
    EXPECT_TRUE(strayFiles().empty());
    for (const std::string& f : cacheFiles()) {
        EXPECT_TRUE(cache::plainFileName(f)) << f;
        // A stem of at most 100 characters leaves 40 for the stamp and extension.
        EXPECT_LE(f.size(), 140u);
    }
    // Looks one level above the test's own folder as well.
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.png"));

    // Bodies that are not images, too large to decode, or redirected to a file: an error, no file.
    platform::destroy(&m->gameObject());
    engine->frame(1.0f / 60);
    // Emptied only after the first manager is gone, so any file found below must come from the
    // second feed.
    fs::remove_all(cache);
    server.respond("/ad/2.json", 200,
                   feed({{"11", "https://s/?id=a", server.url("/notpng.png")},
                         {"12", "https://s/?id=b", server.url("/hugepng")},
                         {"13", "https://s/?id=c", server.url("/redirect?to=file:///etc/hostname")},
                         {"14", "https://s/?id=d", "file:///etc/hostname"}}));
    Capture log;
    CPX_Manager* bad = manager(server.url("/ad/2.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 10; });
    ASSERT_TRUE(bothReady(bad));
    EXPECT_TRUE(cacheFiles().empty());
    // A failed image keeps its place in the list as a null texture.
    for (const auto& t : bad->Backscreen_BannerTextures) EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(log.containsSubstring("not an image"));
    // At four bytes a pixel, this picture would take 1.6 billion bytes once decoded.
    EXPECT_TRUE(log.containsSubstring("20000 x 20000"));
    EXPECT_TRUE(log.containsSubstring("\"file\" not supported"));
    EXPECT_TRUE(log.containsSubstring("a feed from the web may only name web images"));
}

// A decompression bomb (a 1 x 1 PNG whose pixel data inflates to 64 MB) is not an image:
// refused before it is decoded, never written to the cache, and one already in the
// cache (from a build that took it) is deleted when read, then refused from the network.
TEST_F(CpxTest, DecompressionBombsAreRefusedAndNeverCached) {
    fs::create_directories(cache);
    std::ofstream(cache / "bomb_0.png", std::ios::binary) << tools::feed::pngBomb(1, 1, size_t(64) << 20);
    server.respond("/ad/1.json", 200,
                   feed({{"21", "https://s/?id=a", server.url("/bomb.png?mb=64")}, {"11", "https://s/?id=b", image("ok")}}));
    Capture log;
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 0; });
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(server.hits("/bomb.png"), 1);
    EXPECT_EQ(m->GetAdTexture(2, false), nullptr);
    EXPECT_NE(m->GetAdTexture(1, false), nullptr);
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"ok_0.png"});
    EXPECT_TRUE(log.containsSubstring("inflates past the 5 bytes"));
    // The next manager tries the network again (nothing was cached) and is refused again.
    platform::destroy(&m->gameObject());
    engine->frame(1.0f / 60);
    CPX_Manager* next = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 0; });
    ASSERT_TRUE(bothReady(next));
    EXPECT_EQ(server.hits("/bomb.png"), 2);
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"ok_0.png"});
}

// Banners are capped at what a slot shows: a side past 1024 pixels is refused before
// decoding and not cached; 1024 passes.
TEST_F(CpxTest, BannersWiderThanASlotShowsAreRefused) {
    server.respond("/img/wide.png", 200, png(1025, 8, 1, 2, 3), "image/png");
    server.respond("/img/edge.png", 200, png(1024, 8, 1, 2, 3), "image/png");
    server.respond("/ad/1.json", 200,
                   feed({{"21", "https://s/?id=a", server.url("/img/wide.png")}, {"11", "https://s/?id=b", server.url("/img/edge.png")}}));
    Capture log;
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 0; });
    ASSERT_TRUE(bothReady(m));
    ASSERT_NE(m->GetAdTexture(1, false), nullptr);
    EXPECT_EQ(m->GetAdTexture(1, false)->width(), 1024);
    EXPECT_EQ(m->GetAdTexture(2, false), nullptr);
    EXPECT_TRUE(log.containsSubstring("1025 x 8 is larger than 1024 pixels a side"));
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"edge_0.png"});
}

// The pixels of the banner textures the manager holds stay within 32 MiB: eight banners
// of 1024 x 1024 fit, a ninth is refused with an error line; when the rotation brings a
// new banner, cached ones no list shows are let go and read back from their files.
TEST_F(CpxTest, BannerTexturesStayWithinTheirMemoryBound) {
    const std::string big = png(1024, 1024, 30, 60, 90);
    std::vector<Slot> slots;
    for (int screen = 9; screen >= 1; --screen) {
        const std::string path = "/img/big" + std::to_string(screen) + ".png";
        server.respond(path, 200, big, "image/png");
        slots.push_back({std::to_string(screen) + "a", "https://s/?id=" + std::to_string(screen), server.url(path)});
    }
    server.respond("/ad/1.json", 200, feed(slots));
    Capture log;
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 0; });
    ASSERT_TRUE(bothReady(m));
    ASSERT_EQ(m->Main_BannerTextures.size(), 9u);
    int shown = 0;
    for (int i = 1; i <= 9; ++i) shown += m->HasAdBanner(i, false) ? 1 : 0;
    EXPECT_EQ(shown, 8);
    EXPECT_FALSE(m->HasAdBanner(9, false));
    EXPECT_LE(m->BannerBytes(), CPX_Manager::kBannerMemoryBytes);
    EXPECT_TRUE(log.containsSubstring("would take the banners past 33554432"));

    // Screen 1 gains a second slot and rotates to it: room is made from banners no list
    // shows, and what comes back is read from the cache folder, not fetched again.
    platform::destroy(&m->gameObject());
    engine->frame(1.0f / 60);
    server.respond("/img/other.png", 200, big, "image/png");
    slots.resize(7);   // screens 9 .. 3
    slots.push_back({"2a", "https://s/?id=2", server.url("/img/big2.png")});
    slots.push_back({"1b", "https://s/?id=1b", server.url("/img/other.png")});
    slots.push_back({"1a", "https://s/?id=1", server.url("/img/big1.png")});
    server.respond("/ad/1.json", 200, feed(std::vector<Slot>(slots.begin() + 1, slots.end())));   // eight screens
    CPX_Manager* next = manager(server.url("/ad/1.json"), [](CPX_Manager& c) {
        c.Backscreen_AdLimit = 0;
        c.isAd1 = true;
    });
    ASSERT_TRUE(bothReady(next));
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(next->HasAdBanner(i, false)) << i;
    const int fetchedBefore = server.hits("/img/big3.png");
    log.clear();
    next->ResetMainBanners();
    size_t most = 0;
    ASSERT_TRUE(runUntil([&] {
        most = std::max(most, next->BannerBytes());
        return next->Main_CPXReady();
    }));
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(next->HasAdBanner(i, false)) << i;
    EXPECT_LE(most, CPX_Manager::kBannerMemoryBytes);
    EXPECT_FALSE(log.containsSubstring("would take the banners past")) << "room was made, nothing refused";
    EXPECT_EQ(server.hits("/img/big3.png"), fetchedBefore);   // read back from its file
}

// The offline feed: a file:// feed whose images are relative to it.
TEST_F(CpxTest, FileFeedWithRelativeImages) {
    fs::create_directories(dir / "feed" / "ad");
    fs::create_directories(dir / "feed" / "banners");
    {
        // The image address is resolved from the feed's own folder, so "../banners/one.png" leads
        // from feed/ad to feed/banners.
        std::ofstream(dir / "feed" / "ad" / "1.json") << feed({{"11", "https://s/?id=a", "../banners/one.png?2"}});
        std::ofstream(dir / "feed" / "banners" / "one.png", std::ios::binary) << png(6, 3, 9, 9, 9);
    }
    // The feed is itself a file, so it may name file images, unlike the web feed above.
    CPX_Manager* m = manager(cache::fileAddress((dir / "feed" / "ad" / "1.json").string()));
    ASSERT_TRUE(bothReady(m));
    ASSERT_NE(m->GetAdTexture(1, false), nullptr);
    EXPECT_EQ(m->GetAdTexture(1, false)->width(), 6);
    // The timestamp is not part of the source file's name, yet it still goes into the cached one.
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"one_2.png"});
}

// A folder named by the setting that holds anything but banners, and no marker, is not
// taken as the cache: the player's files stay, however old, and banners still show.
TEST_F(CpxTest, AFolderOfOtherFilesIsRefusedAsTheCacheAndKeepsThem) {
    const fs::path user = dir / "documents";
    fs::create_directories(user);
    const auto old = fs::file_time_type::clock::now() - cache::kMaxAge * 2;
    for (const char* name : {"thesis.txt", "photo.jpg", "car_1.png"}) {
        std::ofstream(user / name) << name;
        fs::last_write_time(user / name, old);
    }
    platform::settings::setString("crossPromo.cacheDir", user.string());
    server.respond("/ad/1.json", 200, feed({{"11", "https://s.example.com/?id=a", image("car")}}));
    Capture log;
    CPX_Manager* m = manager(server.url("/ad/1.json"));
    ASSERT_TRUE(bothReady(m));
    ASSERT_TRUE(m->CacheCleanedThisSession);
    for (const char* name : {"thesis.txt", "photo.jpg", "car_1.png"}) EXPECT_TRUE(fs::exists(user / name)) << name;
    EXPECT_FALSE(fs::exists(user / "car_0.png")) << "nothing is cached in a folder that is not the cache";
    EXPECT_FALSE(fs::exists(user / kMarker));
    ASSERT_NE(m->GetAdTexture(1, false), nullptr) << "the banner is fetched all the same";
    std::vector<std::string> refusals;
    for (const std::string& e : log.errors())
        if (e.find(user.string()) != std::string::npos) refusals.push_back(e);
    ASSERT_EQ(refusals.size(), 1u) << "one line, however often the folder is asked for";
    EXPECT_NE(refusals[0].find("banner cache"), std::string::npos) << refusals[0];

    // The cache's own folder, marked when it was made: the clean-up deletes old banners there
    // and nothing else, whatever else was put in it since.
    platform::destroy(&m->gameObject());
    engine->frame(1.0f / 60);
    platform::settings::setString("crossPromo.cacheDir", cache.string());
    ASSERT_EQ(cache::folder(), cache.string());
    EXPECT_TRUE(fs::is_regular_file(cache / kMarker));
    for (const char* name : {"thesis.txt", "photo.jpg", "old_5.png"}) {
        std::ofstream(cache / name) << name;
        fs::last_write_time(cache / name, old);
    }
    CPX_Manager* next = manager(server.url("/ad/1.json"));
    ASSERT_TRUE(bothReady(next));
    EXPECT_FALSE(fs::exists(cache / "old_5.png"));
    for (const char* name : {"thesis.txt", "photo.jpg", "car_0.png", kMarker})
        EXPECT_TRUE(fs::exists(cache / name)) << name;
}

// What stands at a banner's name in the cache is replaced by the banner, never opened: a
// link that leads out of the folder (dangling or not) and a FIFO (which an open would
// wait on). Nothing is written outside the folder.
TEST_F(CpxTest, ALinkOrFifoAtABannersNameIsReplacedNeverFollowed) {
    ASSERT_EQ(cache::folder(), cache.string());   // the cache's own folder, and these were put in it since
    fs::create_symlink(dir / "written-through-a-link.png", cache / "dangling_0.png");
    std::ofstream(dir / "victim.png") << "the player's own file";
    fs::create_symlink(dir / "victim.png", cache / "linked_0.png");
    ASSERT_EQ(::mkfifo((cache / "fifo_0.png").c_str(), 0644), 0);
    // A reader on the FIFO, so that a write which opened it would not wait for good.
    const int reader = ::open((cache / "fifo_0.png").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::vector<std::string> names = {"dangling", "linked", "fifo"};
    std::vector<Slot> slots;
    for (const std::string& n : names)
        slots.push_back({"1" + std::string(1, char('a' + slots.size())), "https://s/?id=" + n, image(n)});
    server.respond("/ad/1.json", 200, feed(slots));
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 3; });
    ASSERT_TRUE(bothReady(m));
    ::close(reader);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "written-through-a-link.png")));
    std::ifstream victim(dir / "victim.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the player's own file");
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const fs::path file = cache / (n + "_0.png");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_GT(fs::file_size(file), 20u);
        EXPECT_EQ(server.hits("/img/" + n + ".png"), 1);
    }
    for (const auto& t : m->Backscreen_BannerTextures) EXPECT_NE(t, nullptr);
}

// A file:// feed that is a FIFO (or a folder) is refused at once, never waited on: the
// manager runs its frames and reports the error. Run in a child with an alarm, so a read
// that waits for good fails the test instead of hanging it.
TEST_F(CpxTest, AFifoOrFolderAsAFileFeedNeverBlocksAFrame) {
    ASSERT_EQ(::mkfifo((dir / "feed.fifo").c_str(), 0644), 0);
    fs::create_directories(dir / "feed.dir");
    // A read that waits on the FIFO is the fault: a watchdog ends the run with a message
    // rather than let it wait for good. (No fork: the fixture's server runs threads, and
    // a forked child of a threaded process may stall on a lock one of them held.)
    std::atomic<bool> finished{false};
    std::thread watchdog([&finished] {
        for (int i = 0; i < 1200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fputs("a file:// feed on a FIFO blocked the frame for 120 s\n", stderr);
            std::_Exit(1);
        }
    });
    for (const char* feedFile : {"feed.fifo", "feed.dir"}) {
        SCOPED_TRACE(feedFile);
        Capture log;
        CPX_Manager* m = manager(cache::fileAddress((dir / feedFile).string()));
        engine->runFrames(10, 1.0f / 60);
        EXPECT_TRUE(log.containsSubstring(feedFile));
        EXPECT_FALSE(m->Main_CPXReady());
    }
    finished = true;
    watchdog.join();
}

// Sets an environment variable (or unsets it, for null) for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// With no absolute $XDG_CACHE_HOME or $HOME no folder is guessed (not "/banners", whose
// clean-up would run at the root): no cache, one error line, and banners still show.
TEST_F(CpxTest, WithoutAnAbsoluteHomeThereIsNoCacheAndOneErrorLine) {
    ASSERT_FALSE(fs::exists("/banners")) << "left by some earlier run";
    struct RemoveGuess {
        ~RemoveGuess() {
            std::error_code ec;
            fs::remove_all("/banners", ec);   // only ever made by a faulty build
        }
    } removeGuess;
    platform::settings::setString("crossPromo.cacheDir", "");
    server.respond("/ad/1.json", 200, feed({{"11", "https://s.example.com/?id=a", image("car")}}));
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/cache"}) {
        SCOPED_TRACE(xdg ? xdg : "unset");
        EnvVar home("HOME", xdg ? "relative/home" : nullptr);
        EnvVar cacheHome("XDG_CACHE_HOME", xdg);
        Capture log;
        EXPECT_EQ(cache::folder(), "");
        CPX_Manager* m = manager(server.url("/ad/1.json"));
        ASSERT_TRUE(bothReady(m));
        EXPECT_NE(m->GetAdTexture(1, false), nullptr);
        EXPECT_EQ(log.errors().size(), 1u) << ::testing::PrintToString(log.errors());
        EXPECT_FALSE(fs::exists("/banners"));
        platform::destroy(&m->gameObject());
        engine->frame(1.0f / 60);
    }
}

}  // namespace
}  // namespace cpxtest
