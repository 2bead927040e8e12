// The feed: grouping, reversal, rotation with the persisted keys, installed games,
// this game never promoted, the backscreen draw, and feeds that are bad in every way.
#include "cpx_fixture.h"

#include "crosspromo/keys.h"

namespace cpxtest {
namespace {

using platform::log::Capture;
namespace prefs = platform::prefs;

std::string ad(const std::string& game) { return "https://play.example.com/store/apps/details?id=" + game; }

TEST_F(CpxTest, ReversedFeedRotatesFlaggedScreensOnly) {
    // Screens run from the highest down to 1, each one's slots together.
    server.respond("/ad/1.json", 200,
                   feed({{"31", ad("com.c.one"), image("31")}, {"22", ad("com.b.two"), image("22")},
                         {"21", ad("com.b.one"), image("21")}, {"12", ad("com.a.two"), image("12")},
                         {"11", ad("com.a.one"), image("11")}}));
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) {
        c.isAd1 = true;
        c.Backscreen_AdLimit = 0;   // no backscreen images, so the image fetches counted are the main list's
    });
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(server.hits("/ad/1.json"), 2);   // one fetch for each list
    EXPECT_EQ(m->Main_BannerURLs, (std::vector<std::string>{ad("com.a.two"), ad("com.b.two"), ad("com.c.one")}));
    EXPECT_EQ(prefs::getInt(crosspromo::keys::adSlot(1), -1), 1);
    EXPECT_FALSE(prefs::hasKey("CPX_ADSlot_1"));   // isAd2 clear: never written

    m->ResetMainBanners();
    EXPECT_FALSE(m->Main_CPXReady());
    ASSERT_TRUE(runUntil([m] { return m->Main_CPXReady(); }));
    EXPECT_EQ(m->Main_BannerURLs, (std::vector<std::string>{ad("com.a.one"), ad("com.b.two"), ad("com.c.one")}));
    EXPECT_EQ(prefs::getInt("CPX_ADSlot_0", -1), 0);
    EXPECT_EQ(server.hits("/ad/1.json"), 2);   // a reset works on the kept feed
    EXPECT_EQ(server.hits("/img/11.png"), 1);
    EXPECT_EQ(server.hits("/img/12.png"), 1);  // and finds the first image in memory on the next turn
    m->ResetMainBanners();
    ASSERT_TRUE(runUntil([m] { return m->Main_CPXReady(); }));
    EXPECT_EQ(m->Main_BannerURLs[0], ad("com.a.two"));
    EXPECT_EQ(server.hits("/img/12.png"), 1);
}

TEST_F(CpxTest, InstalledGamesAreSkippedUnlessAScreenWouldBeEmpty) {
    server.respond("/ad/1.json", 200,
                   feed({{"22", ad("com.lunagrove.b"), image("22")}, {"21", ad("com.lunagrove.c"), image("21")},
                         {"12", ad("com.lunagrove.a"), image("12")}, {"11", ad("com.free.one"), image("11")}}));
    Capture log;
    CPX_Manager* m = manager(server.url("/ad/1.json"));
    engine->frame(1.0f / 60);   // start has run and read the (empty) installed list
    m->InstalledApps = {"com.lunagrove.a", "com.lunagrove.b", "com.lunagrove.c"};
    ASSERT_TRUE(runUntil([m] { return m->Main_CPXReady(); }));
    EXPECT_TRUE(log.contains("All games in slot installed (Main) Screen ID: 2"));
    // Screen 1 still hides its installed game; screen 2 shows installed ones (the second in rotation).
    EXPECT_EQ(m->Main_BannerURLs, (std::vector<std::string>{ad("com.free.one"), ad("com.lunagrove.b")}));
}

TEST_F(CpxTest, ThisGameIsNeverPromotedInTheMainList) {
    server.respond("/ad/1.json", 200,
                   feed({{"31", ad("com.c.one"), image("31")}, {"21", ad("com.kerbside.drive"), image("21")},
                         {"11", ad("com.a.one"), image("11")}}));
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 5; });
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(m->Main_BannerURLs, (std::vector<std::string>{ad("com.a.one"), ad("com.c.one")}));
    // The backscreen list does not test the bundle.
    EXPECT_EQ(m->Backscreen_BannerURLs.size(), 3u);
}

TEST_F(CpxTest, IncludedScreensGetImagesOthersKeepThePlaceholder) {
    server.respond("/ad/1.json", 200,
                   feed({{"31", ad("com.c"), image("31")}, {"21", ad("com.b"), image("21")}, {"11", ad("com.a"), image("11")}}));
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.includedScreenIDs = {1, 3}; });
    ASSERT_TRUE(bothReady(m));
    ASSERT_EQ(m->Main_BannerTextures.size(), 3u);
    EXPECT_EQ(m->GetAdTexture(1, false)->width(), 8);
    EXPECT_EQ(m->GetAdTexture(2, false)->width(), 100);   // blank placeholder
    EXPECT_EQ(m->GetAdTexture(3, false)->width(), 8);
    EXPECT_EQ(m->GetAdTexture(4, false), nullptr);
    EXPECT_EQ(m->GetAdTexture(0, false), nullptr);
    EXPECT_EQ(m->GetAdURL(4, false), "");
    EXPECT_EQ(m->GetAdURL(-1, true), "");
}

TEST_F(CpxTest, BackscreenDrawsDistinctGamesAndReRunsWhenTooFew) {
    server.respond("/ad/1.json", 200,
                   feed({{"21", ad("com.lunagrove.x") + "&ref=a", image("a")},
                         {"12", ad("com.lunagrove.x") + "&ref=b", image("b")},   // same game after "=": skipped
                         {"11", ad("com.lunagrove.y"), image("c")}}));
    Capture log;
    CPX_Manager* m = manager(server.url("/ad/1.json"));
    engine->frame(1.0f / 60);
    m->InstalledApps = {"com.lunagrove.x", "com.lunagrove.y"};
    ASSERT_TRUE(runUntil([m] { return m->Backscreen_CPXReady(); }));
    EXPECT_EQ(m->Backscreen_BannerURLs.size(), 2u);
    EXPECT_EQ(m->Backscreen_BannerTextures.size(), 2u);   // two games, not three
    EXPECT_EQ(log.count("test>>>>>>2"), 1);
    for (const std::string& u : m->Backscreen_BannerURLs) EXPECT_EQ(u.find("ref=b"), std::string::npos) << u;
}

TEST_F(CpxTest, EmptyFeedGivesReadyEmptyLists) {
    server.respond("/ad/1.json", 200, R"({"slots":[]})");
    CPX_Manager* m = manager(server.url("/ad/1.json"));
    m->ResetMainBanners();   // still loading: does nothing
    ASSERT_TRUE(bothReady(m));
    EXPECT_TRUE(m->Main_BannerURLs.empty());
    EXPECT_TRUE(m->Backscreen_BannerURLs.empty());
    EXPECT_TRUE(m->CacheCleanedThisSession);
}

// Every bad feed leaves both lists not ready for good, writes no file, and says why.
TEST_F(CpxTest, BadFeedsLeaveTheListsNotReady) {
    platform::settings::setNumber("net.totalTimeout", 5);
    platform::settings::setNumber("net.lowSpeedTime", 2);
    platform::settings::setNumber("net.lowSpeedBytes", 32);
    const std::string img = image("x");
    struct Case {
        std::string path, body;   // body "" : a misbehaving route of the server
        std::string why;
    } cases[] = {
        {"/status/404", "", "HTTP 404"},
        {"/status/500", "", "HTTP 500"},
        {"/notjson", "", "not JSON"},
        {"/f/noslots", R"({"slot":[]})", "no \"slots\" array"},
        {"/f/slotsobj", R"({"slots":{"a":1}})", "no \"slots\" array"},
        {"/f/noimg", R"({"slots":[{"slotid":"11","adurl":"https://a?id=x"}]})", "\"imgurl\" is missing"},
        {"/f/wrongtype", R"({"slots":[{"slotid":11,"adurl":"https://a?id=x","imgurl":"x"}]})", "\"slotid\" is missing or not text"},
        {"/f/short", feed({{"1", ad("a"), img}}), "no screen digit"},
        {"/f/odd", feed({{"x1", ad("a"), img}}), "no screen digit"},
        {"/f/order", feed({{"11", ad("a"), img}, {"21", ad("b"), img}}), "out of order"},
        {"/f/zero", feed({{"01", ad("a"), img}}), "out of order"},
        {"/big/10485760", "", "body larger than"},
        {"/drip/200?ms=1000", "", "too slow"},
        {"/halfclose/5000", "", "remaining"},
        {"/redirect?to=file:///etc/passwd", "", "not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (!c.body.empty()) server.respond(c.path, 200, c.body);
        Capture log;
        CPX_Manager* m = manager(server.url(c.path));
        settle();
        EXPECT_FALSE(m->Main_CPXReady());
        m->ResetMainBanners();
        settle();
        EXPECT_FALSE(m->Main_CPXReady());
        EXPECT_TRUE(m->Main_BannerURLs.empty());
        bool said = false;
        for (const std::string& e : log.errors())
            if (e.find("CPX feed (main)") != std::string::npos && e.find(c.why) != std::string::npos) said = true;
        EXPECT_TRUE(said) << (log.errors().empty() ? "no error line" : log.errors()[0]);
        // "out of order" concerns only the main list; the backscreen list takes the slots as they come.
        if (c.why != "out of order") {
            EXPECT_FALSE(m->Backscreen_CPXReady());
        }
        platform::destroy(&m->gameObject());
        engine->frame(1.0f / 60);
    }
    EXPECT_LE(cacheFiles(), std::vector<std::string>{"x_0.png"});   // only the backscreen draws of the out-of-order feeds
    EXPECT_TRUE(strayFiles().empty());
}

// The scene is left while the feed is on its way: the answer is dropped, nothing breaks.
TEST_F(CpxTest, FeedArrivingAfterTheSceneIsLeftIsDropped) {
    server.respond("/ad/1.json", 200, feed({{"11", ad("com.a"), image("11")}}));
    server.setDelayMs(150);
    CPX_Manager* m = manager(server.url("/ad/1.json"));
    engine->frame(1.0f / 60);
    EXPECT_EQ(platform::net::inFlight(), 2);
    platform::destroy(&m->gameObject());
    engine->frame(1.0f / 60);
    EXPECT_EQ(CPX_Manager::Instance, nullptr);
    EXPECT_EQ(platform::net::inFlight(), 0);   // both fetches were called off
    engine->runFrames(20, 1.0f / 60);
    EXPECT_TRUE(cacheFiles().empty());
}

// A feed reached through a redirect: its relative image addresses are relative to
// where it was answered from, for both lists and after a reset.
TEST_F(CpxTest, RelativeImagesResolveAgainstTheAddressAfterRedirects) {
    server.respond("/feeds/x/1.json", 200,
                   feed({{"21", ad("com.b"), "b.png?3"}, {"11", ad("com.a"), "/root/a.png"}}));
    server.respond("/feeds/x/b.png", 200, png(5, 2, 9, 9, 9), "image/png");
    server.respond("/root/a.png", 200, png(7, 2, 9, 9, 9), "image/png");
    CPX_Manager* m = manager(server.url("/redirect?to=/feeds/x/1.json"));
    ASSERT_TRUE(bothReady(m));
    EXPECT_EQ(m->Main_BannerImageURLs,
              (std::vector<std::string>{server.url("/root/a.png"), server.url("/feeds/x/b.png?3")}));
    ASSERT_NE(m->GetAdTexture(2, false), nullptr);
    EXPECT_EQ(m->GetAdTexture(2, false)->width(), 5);
    EXPECT_EQ(m->Backscreen_BannerTextures.size(), 2u);
    for (const auto& t : m->Backscreen_BannerTextures) EXPECT_NE(t, nullptr);
    m->ResetMainBanners();
    ASSERT_TRUE(runUntil([m] { return m->Main_CPXReady(); }));
    EXPECT_EQ(m->Main_BannerImageURLs[1], server.url("/feeds/x/b.png?3"));
}

TEST_F(CpxTest, GKeyResetsTheMainBanners) {
    server.respond("/ad/1.json", 200, feed({{"12", ad("com.a2"), image("12")}, {"11", ad("com.a1"), image("11")}}));
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.isAd1 = true; });
    ASSERT_TRUE(bothReady(m));
    const std::string first = m->Main_BannerURLs[0];
    m->ResetMainBanners();
    ASSERT_TRUE(runUntil([m] { return m->Main_CPXReady(); }));
    EXPECT_NE(m->Main_BannerURLs[0], first);
}

// The feed is read for its slots alone: keys it ignores may hold anything at any depth,
// duplicate keys count as their last value, and every refusal keeps its reason.
TEST(CpxParse, OnlyTheSlotsAreRead) {
    struct Case {
        std::string body;
        bool ok;
        std::string expect;   // the first slot's three strings joined by "|", or the reason
    } cases[] = {
        {R"({"x":{"slots":[1]},"slots":[{"y":{"slotid":5},"slotid":"11","adurl":"u","imgurl":"i"}],"z":[[{"slotid":1}]]})", true, "11|u|i"},
        {R"({"slots":[{"slotid":"11","adurl":"u","imgurl":"i","slotid":"22"}]})", true, "22|u|i"},
        {R"({"slots":[{"slotid":"11","adurl":"u","imgurl":"i","slotid":7}]})", false, "slot 0: \"slotid\" is missing or not text"},
        {R"({"slots":{"a":1},"slots":[{"slotid":"11","adurl":"u","imgurl":"i"}]})", true, "11|u|i"},
        {R"({"slots":[{"slotid":"11","adurl":"u","imgurl":"i"}],"slots":5})", false, "no \"slots\" array"},
        {R"({"slots":[{"slotid":"11","adurl":"u","imgurl":"i"},[]]})", false, "slot 1: not an object"},
        {R"({"slots":[{"slotid":"11","adurl":["u"],"imgurl":"i"}]})", false, "slot 0: \"adurl\" is missing or not text"},
        {R"({"slots":[{"slotid":"11","adurl":"u"}]})", false, "slot 0: \"imgurl\" is missing or not text"},
        {R"({"slots":[{"slotid":"x","adurl":"u","imgurl":"i"}]})", false, "has no screen digit"},
        {R"([{"slots":[]}])", false, "no \"slots\" array"},
        {R"({"slots":[{"slotid":"11","adurl":"u","imgurl":"i"}]} trailing)", false, "not JSON"},
        {R"({"slots":[{"slotid":"1)", false, "not JSON"},
        {"{\"slots\":[],\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        std::vector<CPX_Slot> doc;
        std::string why;
        ASSERT_EQ(CPX_ParseFeed(c.body, doc, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_NE(why.find(c.expect), std::string::npos) << why;
        } else if (!c.expect.empty()) {
            ASSERT_FALSE(doc.empty());
            EXPECT_EQ(doc[0].slotid + "|" + doc[0].adurl + "|" + doc[0].imgurl, c.expect);
        }
    }
}

TEST(CpxParse, AcceptsFeedsWithExtraKeys) {
    std::vector<CPX_Slot> doc;
    std::string why;
    EXPECT_TRUE(CPX_ParseFeed(R"({"v":2,"slots":[{"slotid":"A11","adurl":"u","imgurl":"i","x":1}]})", doc, why)) << why;
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0].slotid, "A11");
    EXPECT_EQ(doc[0].adurl, "u");
    EXPECT_EQ(doc[0].imgurl, "i");
    EXPECT_FALSE(CPX_ParseFeed(R"([1,2])", doc, why));
    EXPECT_FALSE(CPX_ParseFeed(R"({"slots":[null]})", doc, why));
    EXPECT_FALSE(CPX_ParseFeed("", doc, why));
}

}  // namespace
}  // namespace cpxtest
