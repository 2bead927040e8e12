// Police sirens through the real engine, headless: flash patterns over time,
// the sound in each scene, and the switches.
#include "game/GameManager.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "world/policeSirens.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

// Runs policeSirens without a sound device at fixed 10 ms frames, so that delays in seconds become
// frame counts. The fixture registers two empty scenes and a sleeping controller that holds the
// icon; a test may then load a scene, builds a car, runs frames and reads brightness, sound and
// active flags. A load comes before the car, because it discards the objects made so far. Checks
// against a delay leave at least a frame of slack, since summed float deltas can cross it early or
// late.
constexpr float kDt = 0.01f;   // frame delta of these tests: 1 frame = 10 ms

struct WorldSirens : ::testing::Test {
    Engine engine;
    // Both pointers belong to the current scene and go stale when it is replaced; load() renews
    // them.
    GameObject* icon = nullptr;
    GameObject* controller = nullptr;

    void SetUp() override {
        engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
        SceneManager::registerBuilder("GamePlay", [] {});
        SceneManager::registerBuilder("Garage", [] {});
        makeController();
    }
    void makeController() {
        // A gameplay controller that never wakes: only its siren icon is used here.
        controller = GameObject::create("GameManager");
        // Switched off before the component is added, which is what keeps GameManager from waking.
        controller->setActive(false);
        auto* gm = controller->addComponent<GameManager>();
        icon = GameObject::create("SirenOffPng");
        gm->SirenOffPng = icon;
        GameManager::instance = gm;
        GameManager::connectHooks();
    }
    // The instance pointer and the time scale are static and outlive the fixture, so both are put
    // back for the next test.
    void TearDown() override {
        GameManager::instance = nullptr;
        Time::setTimeScale(1);
    }

    void load(const char* scene) {
        SceneManager::loadScene(scene).ignore();
        // The load takes effect during a frame, so the name is checked after one.
        engine.frame(kDt);
        ASSERT_EQ(SceneManager::activeSceneName(), scene);
        // The load replaced the scene: rebuild the controller.
        makeController();
    }

    // A car with `lights` lens flares starting at `startBrightness`; its sirens wake when activated.
    policeSirens* car(int vehicleID, int lights, float startBrightness = 0.5f) {
        GameObject* body = GameObject::create("PoliceCar");
        // The object sleeps while it is filled in, so that waking, at the end, finds the
        // vehicleID, the audio source and the complete light list; SirenTimer gets its size from
        // that list.
        body->setActive(false);
        auto* audio = body->addComponent<AudioSource>();
        audio->playOnAwake = false;
        audio->loop = true;
        audio->clip = AudioClip::loadAsset("sounds/siren.wav");
        auto* s = body->addComponent<policeSirens>();
        s->vehicleID = vehicleID;
        for (int i = 0; i < lights; ++i) {
            GameObject* l = GameObject::create("Light" + std::to_string(i));
            l->transform().setParent(&body->transform());
            auto* flare = l->addComponent<LensFlare>();
            flare->brightness = startBrightness;
            s->Sirens.emplace_back(flare);
        }
        body->setActive(true);
        return s;
    }

    // Frames (1-based, counted from the first update after creation) in which each light flipped.
    std::vector<std::vector<int>> flips(policeSirens* s, int frames) {
        std::vector<std::vector<int>> out(s->Sirens.size());
        std::vector<float> last;
        for (auto& l : s->Sirens) last.push_back(l->brightness);
        for (int f = 1; f <= frames; ++f) {
            engine.frame(kDt);
            for (size_t i = 0; i < s->Sirens.size(); ++i) {
                if (s->Sirens[i]->brightness != last[i]) out[i].push_back(f);
                last[i] = s->Sirens[i]->brightness;
            }
        }
        return out;
    }
};

}  // namespace

// Every pattern on six lights (groups 0-1, 2-4, 5): each light first flips after its
// group's delay, then once per cycle, a cycle being the last light's delay.
TEST_F(WorldSirens, FlashPatternsFollowTheirTimingTable) {
    struct Pattern { int id; float d01, d24, d5; };
    for (Pattern p : {Pattern{1, 0.2f, 0.2f, 0.2f}, Pattern{2, 0.15f, 0.15f, 0.15f}, Pattern{3, 0, 0.35f, 0.35f},
                      Pattern{4, 0, 0.35f, 0.35f}, Pattern{5, 0, 0.15f, 0.25f}, Pattern{6, 0, 0.25f, 0.5f}}) {
        SCOPED_TRACE("vehicleID " + std::to_string(p.id));
        policeSirens* s = car(p.id, 6);
        ASSERT_EQ(s->SirenTimer.size(), 6u);
        // 160 frames fit the three flips asked for below even in the slowest case: pattern 6 has a
        // cycle of 0.5 s, so light 5 flips near frames 50, 100 and 150.
        const auto got = flips(s, 160);
        const int cycle = int(std::lround(p.d5 / kDt));
        for (int i = 0; i < 6; ++i) {
            const float d = i <= 1 ? p.d01 : (i <= 4 ? p.d24 : p.d5);
            // A delay of 0 still needs one update to act, so it counts as frame 1; 0.25 s gives
            // frame 25.
            const int first = std::max(1, int(std::lround(d / kDt)));
            ASSERT_GE(got[i].size(), 3u) << "light " << i;
            EXPECT_NEAR(got[i][0], first, 1) << "light " << i;
            for (size_t k = 1; k < got[i].size(); ++k)
                EXPECT_NEAR(got[i][k] - got[i][k - 1], cycle, 1) << "light " << i << " flip " << k;
        }
        destroy(&s->gameObject());
        engine.frame(kDt);
    }
}

TEST_F(WorldSirens, PatternThreeFlipsTheFrontPairFirstThenTheRest) {
    policeSirens* s = car(3, 5);
    // With five lights the last is light 4, so the cycle is 0.35 s: lights 2-4 flip near frames 35
    // and 70, lights 0 and 1 near 1, 36 and 71. 80 frames cover the third flip read below.
    const auto got = flips(s, 80);
    // Lights 0 and 1 flip on the first frame; 2-4 once 0.35 s have run; then 0 and 1
    // again on the very next frame.
    EXPECT_EQ(got[0].front(), 1);
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[3], got[2]);
    EXPECT_EQ(got[4], got[2]);
    EXPECT_NEAR(got[2][0], 35, 1);
    EXPECT_EQ(got[0][1], got[2][0] + 1);
    EXPECT_EQ(got[0][2], got[2][1] + 1);
}

TEST_F(WorldSirens, LightsAlternateBetweenDarkAndBrightness) {
    struct Case { int id; int lights; float start; };
    for (Case c : {Case{1, 1, 0.5f}, Case{1, 1, 0.0f}, Case{9, 3, 0.0f}}) {
        SCOPED_TRACE("vehicleID " + std::to_string(c.id) + " start " + std::to_string(c.start));
        policeSirens* s = car(c.id, c.lights, c.start);
        // Set after the car has woken: the 0.8 expected below shows that brightness is read when a
        // light flips, not kept from waking.
        s->brightness = 0.8f;
        LensFlare* light = s->Sirens[0].get();
        std::vector<float> seen;
        float last = light->brightness;
        const int frames = c.id == 1 ? 70 : 4;
        for (int f = 0; f < frames; ++f) {
            engine.frame(kDt);
            if (light->brightness != last) seen.push_back(light->brightness);
            last = light->brightness;
        }
        // Pattern 1: every 0.2 s (3 flips in 0.7 s); an unknown pattern: every frame.
        ASSERT_EQ(seen.size(), c.id == 1 ? 3u : 4u);
        for (size_t k = 0; k < seen.size(); ++k) {
            const bool darkFirst = c.start > 0;
            // Even flips go dark if the light started lit and bright if it started dark: with
            // start 0 and k = 0 the comparison is true == false, giving 0.8.
            EXPECT_FLOAT_EQ(seen[k], (k % 2 == 0) == darkFirst ? 0.0f : 0.8f) << "flip " << k;
        }
        for (auto& l : s->Sirens) EXPECT_EQ(l->brightness, light->brightness) << "all lights flip together";
        destroy(&s->gameObject());
        engine.frame(kDt);
    }
}

TEST_F(WorldSirens, LightsFreezeWhileOffOrPaused) {
    policeSirens* s = car(2, 2);
    // Three frames stay short of pattern 2's 15-frame delay, so b is still the starting
    // brightness.
    engine.runFrames(3, kDt);
    const float b = s->Sirens[0]->brightness;
    Time::setTimeScale(0);
    engine.runFrames(60, kDt);
    EXPECT_EQ(s->Sirens[0]->brightness, b);
    Time::setTimeScale(1);
    s->moop_enabled = false;
    engine.runFrames(60, kDt);
    EXPECT_EQ(s->Sirens[0]->brightness, b);
    s->moop_enabled = true;
    // These frames pass the 0.15 s delay once whether or not the first three still count (20 or
    // 23, both under 30), so a single flip separates the light from b.
    engine.runFrames(20, kDt);
    EXPECT_NE(s->Sirens[0]->brightness, b);
}

TEST_F(WorldSirens, SoundStartsASecondInOnlyInTheGameplayScene) {
    load("GamePlay");
    policeSirens* s = car(1, 2);
    ASSERT_TRUE(s->sirenAudio);
    EXPECT_EQ(policeSirens::Instance.get(), s);
    // 0.95 s is just short of the one-second delay; the ten frames after it bring the total to
    // 1.05 s.
    engine.runFrames(95, kDt);
    EXPECT_FALSE(s->sirenAudio->isPlaying());
    engine.runFrames(10, kDt);
    EXPECT_TRUE(s->sirenAudio->isPlaying());

    // The load destroys the car, so s must not be used until it is assigned again.
    load("Garage");
    EXPECT_FALSE(policeSirens::Instance) << "the old scene's sirens are gone";
    s = car(1, 2);
    const float b = s->Sirens[0]->brightness;
    // 150 frames run past the second after which the sound would start, and pattern 1 flips seven
    // times in them, an odd number that leaves the light dark.
    engine.runFrames(150, kDt);
    EXPECT_FALSE(s->sirenAudio->enabled());
    EXPECT_FALSE(s->sirenAudio->isPlaying());
    EXPECT_NE(s->Sirens[0]->brightness, b) << "the lights still flash in the garage";
    s->AlarmOff();   // nothing to stop, no harm
    EXPECT_FALSE(s->sirenAudio->isPlaying());
}

TEST_F(WorldSirens, AlarmSetTogglesLightsSoundAndIcon) {
    load("GamePlay");
    policeSirens* s = car(5, 6);
    icon->setActive(true);
    engine.runFrames(120, kDt);
    ASSERT_TRUE(s->sirenAudio->isPlaying());

    // Unlike ToggleSirens, AlarmSet deactivates the whole light objects, along with the sound and
    // the icon.
    s->AlarmSet();
    EXPECT_FALSE(s->moop_enabled);
    EXPECT_FALSE(s->sirenAudio->isPlaying());
    EXPECT_FALSE(s->sirenAudio->enabled());
    EXPECT_FALSE(icon->activeSelf());
    for (auto& l : s->Sirens) EXPECT_FALSE(l->gameObject().activeSelf());

    // Sound switches do nothing while the sirens are off.
    s->AlarmOn();
    engine.runFrames(150, kDt);
    EXPECT_FALSE(s->sirenAudio->isPlaying());
    EXPECT_FALSE(s->sirenAudio->enabled());

    s->AlarmSet();
    EXPECT_TRUE(s->moop_enabled);
    EXPECT_TRUE(icon->activeSelf());
    for (auto& l : s->Sirens) EXPECT_TRUE(l->gameObject().activeSelf());
    EXPECT_TRUE(s->sirenAudio->enabled());
    engine.runFrames(90, kDt);
    EXPECT_FALSE(s->sirenAudio->isPlaying()) << "the sound comes back after a second";
    engine.runFrames(15, kDt);
    EXPECT_TRUE(s->sirenAudio->isPlaying());

    // AlarmOff / AlarmOn touch only the sound.
    s->AlarmOff();
    EXPECT_FALSE(s->sirenAudio->isPlaying());
    // Pattern 5 repeats every 25 frames, so 30 frames are sure to contain a flip of light 0.
    EXPECT_FALSE(flips(s, 30)[0].empty()) << "the lights flash on";
    EXPECT_TRUE(icon->activeSelf());
    s->AlarmOn();
    engine.runFrames(105, kDt);
    EXPECT_TRUE(s->sirenAudio->isPlaying());

    // Without a gameplay controller the icon is left alone and nothing breaks.
    GameManager::instance = nullptr;
    s->AlarmSet();
    s->AlarmSet();
    EXPECT_TRUE(s->moop_enabled);
}

TEST_F(WorldSirens, ToggleSirensSwitchesComponentsAndPlaysAtOnce) {
    load("GamePlay");
    policeSirens* s = car(1, 3);
    s->ToggleSirens();
    EXPECT_FALSE(s->moop_enabled);
    for (auto& l : s->Sirens) {
        EXPECT_FALSE(l->enabled());
        EXPECT_TRUE(l->gameObject().activeSelf()) << "the light objects stay";
    }
    EXPECT_FALSE(s->sirenAudio->enabled());
    // The sirens were switched off before their first frame, so this runs past the moment their
    // first sound was due.
    engine.runFrames(120, kDt);
    EXPECT_FALSE(s->sirenAudio->isPlaying());

    s->ToggleSirens();
    EXPECT_TRUE(s->moop_enabled);
    for (auto& l : s->Sirens) EXPECT_TRUE(l->enabled());
    EXPECT_TRUE(s->sirenAudio->isPlaying()) << "no delay when toggled back on";
}

TEST_F(WorldSirens, InstanceIsTheSetCreatedLastAndReadsNullOnceGone) {
    policeSirens* a = car(1, 1);
    policeSirens* b = car(2, 1);
    EXPECT_EQ(policeSirens::Instance.get(), b);
    destroy(&b->gameObject());
    engine.frame(kDt);
    // Instance does not fall back to a, which is still alive.
    EXPECT_FALSE(policeSirens::Instance);
    (void)a;
    // A car without an audio source still flashes, with one error line.
    log::Capture cap;
    GameObject* bare = GameObject::create("Bare");
    bare->setActive(false);
    auto* s = bare->addComponent<policeSirens>();
    s->vehicleID = 1;
    auto* l = GameObject::create("L")->addComponent<LensFlare>();
    s->Sirens.emplace_back(l);
    bare->setActive(true);
    EXPECT_EQ(cap.errors().size(), 1u);
    // The paired calls end with the lights on again, and they must get through without an audio
    // source.
    s->AlarmSet();
    s->AlarmSet();
    s->ToggleSirens();
    s->ToggleSirens();
    s->AlarmOn();
    const float br = l->brightness;
    // 25 frames reach pattern 1's 0.2 s delay once and stop well before a second flip near frame
    // 40.
    engine.runFrames(25, kDt);
    EXPECT_NE(l->brightness, br);
}
