// Banner slots polling the manager, their clicks, and the Java bridge's degraded path.
#include "cpx_fixture.h"

namespace cpxtest {
namespace {

using platform::Image;
using platform::log::Capture;

class SlotTest : public CpxTest {
protected:
    CPX_Handler* slot(const std::string& name, int id, bool backscreen = false) {
        GameObject* g = GameObject::create(name);
        g->setActive(false);
        g->addComponent<Image>();
        auto* h = g->addComponent<CPX_Handler>();
        h->bannerID = id;
        h->backscreen_ad = backscreen;
        g->setActive(true);
        return h;
    }
    Image* img(CPX_Handler* h) { return h->gameObject().getComponent<Image>(); }
    void feedOf(int screens) {
        std::vector<Slot> slots;
        for (int s = screens; s >= 1; --s)
            for (char label : {'b', 'a'}) {
                std::string id = std::to_string(s) + label;
                slots.push_back({id, "https://play.example.com/store/apps/details?id=com.game" + id, image(id, uint8_t(40 * s))});
            }
        server.respond("/ad/1.json", 200, feed(slots));
    }
};

TEST_F(SlotTest, ShowsItsBannerOnceReadyAndTheNextOneAfterAReset) {
    feedOf(2);
    CPX_Handler* menu = slot("MenuSlot", 1);
    CPX_Handler* twin = slot("TwinSlot", 1);
    CPX_Handler* back = slot("BackSlot", 2, true);
    CPX_Handler* beyond = slot("BeyondSlot", 9);
    EXPECT_EQ(img(menu)->color.a, 0.0f);   // invisible until it has a texture
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.isAd1 = true; });
    ASSERT_TRUE(bothReady(m));
    engine->runFrames(2, 1.0f / 60);       // within two frames of the completion
    ASSERT_TRUE(menu->hasTexture());
    EXPECT_EQ(img(menu)->color.a, 1.0f);
    auto first = img(menu)->texture;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(img(twin)->texture, first);
    EXPECT_NE(img(back)->texture, nullptr);
    auto backTexture = img(back)->texture;
    EXPECT_EQ(img(beyond)->texture, nullptr);
    EXPECT_EQ(img(beyond)->color.a, 0.0f);

    m->ResetMainBanners();
    engine->frame(1.0f / 60);
    EXPECT_EQ(img(menu)->texture, first);  // keeps its banner while the reset runs
    ASSERT_TRUE(runUntil([m] { return m->Main_CPXReady(); }));
    engine->runFrames(2, 1.0f / 60);
    EXPECT_NE(img(menu)->texture, first);
    EXPECT_NE(img(menu)->texture, nullptr);
    EXPECT_EQ(img(back)->texture, backTexture);   // a backscreen slot ignores main resets
}

TEST_F(SlotTest, StandingClockKeepsReloadingTheSameBanner) {
    feedOf(1);
    CPX_Handler* s = slot("Slot", 1);
    // No backscreen images: they would load the same banner at the same time and the later
    // texture would take the memory cache's place.
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.Backscreen_AdLimit = 0; });
    ASSERT_TRUE(bothReady(m));
    engine->runFrames(3, 1.0f / 60);
    auto shown = img(s)->texture;
    ASSERT_NE(shown, nullptr);
    // A completion while the clock stands still: the slot's time equals the completion time,
    // and equality counts, so it keeps reloading until the clock moves on.
    platform::Time::setTimeScale(0);
    m->ResetMainBanners();
    ASSERT_TRUE(runUntil([m] { return m->Main_CPXReady(); }));
    Capture log;
    engine->runFrames(4, 1.0f / 60);
    EXPECT_GE(log.count("GetAdTexture requested! bannerIndex:1, isBackscreen:False"), 4);
    EXPECT_EQ(img(s)->texture, shown);   // isAd1 clear: the same banner again
    platform::Time::setTimeScale(1);
    engine->runFrames(2, 1.0f / 60);
    log.clear();
    engine->runFrames(3, 1.0f / 60);
    EXPECT_EQ(log.count("GetAdTexture requested! bannerIndex:1, isBackscreen:False"), 0);
}

TEST_F(SlotTest, ClicksOpenTheBannerAddressOnlyWhenReady) {
    feedOf(1);
    CPX_Handler* s = slot("MenuSlot", 1);
    Capture log;
    s->FncBtnPress();   // no manager yet
    EXPECT_TRUE(log.contains("MenuSlot: I am clicked."));
    EXPECT_EQ(platform::device::lastOpenedURL(), "");
    CPX_Manager* m = manager(server.url("/ad/1.json"));
    s->FncBtnPress();   // not ready yet
    EXPECT_EQ(platform::device::lastOpenedURL(), "");
    ASSERT_TRUE(bothReady(m));
    s->FncBtnPress();
    EXPECT_EQ(platform::device::lastOpenedURL(), m->Main_BannerURLs[0]);
    EXPECT_TRUE(log.contains("BannerIndex>>>>>>>>>>>1"));
}

TEST_F(SlotTest, FeedUnreachableLeavesSlotsBlank) {
    CPX_Handler* s = slot("MenuSlot", 1);
    Capture log;
    CPX_Manager* m = manager("http://127.0.0.1:1/ad/1.json");
    settle();
    EXPECT_FALSE(m->Main_CPXReady());
    EXPECT_FALSE(s->hasTexture());
    EXPECT_EQ(img(s)->color.a, 0.0f);
    s->FncBtnPress();
    EXPECT_EQ(platform::device::lastOpenedURL(), "");
    EXPECT_FALSE(log.errors().empty());
}

// A slot takes a tap only while it shows a banner image: a failed image, a position
// whose image is not loaded (the blank placeholder) and a feed that never came leave
// it with its placeholder and a Button that is not interactable, and a click on it
// opens nothing.
TEST_F(SlotTest, OnlyASlotShowingABannerTakesTaps) {
    server.respond("/ad/1.json", 200,
                   feed({{"31", "https://play.example.com/store/apps/details?id=com.c", image("31")},
                         {"21", "https://play.example.com/store/apps/details?id=com.b", server.url("/status/404")},
                         {"11", "https://play.example.com/store/apps/details?id=com.a", image("11")}}));
    auto button = [](CPX_Handler* h) { return h->gameObject().getComponent<platform::Button>(); };
    auto withButton = [&](CPX_Handler* h) {
        h->gameObject().addComponent<platform::Button>();
        return h;
    };
    CPX_Handler* good = withButton(slot("Good", 1));
    CPX_Handler* failed = withButton(slot("Failed", 2));
    CPX_Handler* blank = withButton(slot("Blank", 3));
    engine->frame(1.0f / 60);
    EXPECT_FALSE(button(good)->interactable);   // nothing to show yet
    CPX_Manager* m = manager(server.url("/ad/1.json"), [](CPX_Manager& c) { c.includedScreenIDs = {1, 2}; });
    ASSERT_TRUE(bothReady(m));
    engine->runFrames(2, 1.0f / 60);
    EXPECT_TRUE(good->showsBanner());
    EXPECT_TRUE(button(good)->interactable);
    for (CPX_Handler* h : {failed, blank}) {
        SCOPED_TRACE(h->gameObject().name());
        EXPECT_FALSE(h->showsBanner());
        EXPECT_FALSE(button(h)->interactable);
        h->FncBtnPress();
        EXPECT_EQ(platform::device::lastOpenedURL(), "");
        EXPECT_NE(platform::ui::click(h->gameObject()).reason.find("not interactable"), std::string::npos);
    }
    EXPECT_EQ(m->GetAdTexture(2, false), nullptr);   // the failed image
    EXPECT_FALSE(m->IsBanner(m->GetAdTexture(3, false)));   // the blank placeholder
    good->FncBtnPress();
    EXPECT_EQ(platform::device::lastOpenedURL(), "https://play.example.com/store/apps/details?id=com.a");

    // No feed at all: the tiles take no taps.
    platform::destroy(&m->gameObject());
    engine->frame(1.0f / 60);
    platform::device::clearLastOpenedURL();
    CPX_Handler* lone = withButton(slot("Lone", 1));
    CPX_Manager* none = manager("http://127.0.0.1:1/ad/1.json");
    settle();
    EXPECT_FALSE(none->Main_CPXReady());
    EXPECT_FALSE(button(lone)->interactable);
    EXPECT_NE(platform::ui::click(lone->gameObject()).reason.find("not interactable"), std::string::npos);
    lone->FncBtnPress();
    EXPECT_EQ(platform::device::lastOpenedURL(), "");
}

// Without a Java side (the setting off) every bridge call degrades and nothing is started.
TEST_F(CpxTest, BridgeWithoutJavaDegrades) {
    platform::settings::setBool("java.enabled", false);
    JarLoader::ScriptReady = false;   // as at the start of a run
    Capture log;
    JarLoader::LoggingEnabled = true;
    EXPECT_EQ(JarLoader::GetPackageList("com.lunagrove."), "");
    EXPECT_TRUE(log.contains("Failed to attach current thread to Java (Dalvik) VM"));
    EXPECT_TRUE(log.contains("The Java class or ActivityContext wasn't ready when getting package list!"));
    EXPECT_TRUE(log.contains("Output was null or empty!"));
    platform::settings::setNumber("device.dpi", 320.5);
    EXPECT_EQ(JarLoader::GetDensity(), 320);
    platform::settings::setNumber("device.dpi", 321.5);
    EXPECT_EQ(JarLoader::GetDensity(), 322);
    JarLoader::DisplayToastMessage("hello");
    EXPECT_TRUE(log.contains("The Java class wasn't ready when displaying a toast!"));
    JarLoader::CancelToastMessage();
    EXPECT_TRUE(log.contains("The Java class wasn't ready when cancelling a toast!"));
    JarLoader::LoggingEnabled = false;
    EXPECT_FALSE(platform::java::running());
    EXPECT_EQ(platform::java::attachCurrentThread().code(), platform::Code::Unavailable) << "the bridge is off, not broken";
    EXPECT_TRUE(log.errors().empty());
    // The first call made the bridge object; later ones made no other.
    int objects = 0;
    for (GameObject* g : GameObject::roots())
        if (g->name() == "JarLoaderObj") ++objects;
    EXPECT_EQ(objects, 1);
    EXPECT_TRUE(JarLoader::ScriptReady);
}

}  // namespace
}  // namespace cpxtest
