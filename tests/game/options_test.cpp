// What the options do at once: the on-screen buttons' size and opacity, the renderer's quality
// between frames, and the two volumes by kind of sound (a loopback mixer), each set through the
// options' one path (game::options::change) with no config folder, so nothing is written.
#include "game_fixture.h"

#include "game/user_options.h"

#include <cmath>
#include <numbers>

using namespace platform;

namespace {

// Every test here changes options that live outside the fixture, so the options are closed before
// the base class takes the engine apart.
struct OptionsEffects : gametest::GameTest {
    void TearDown() override {
        game::options::close();
        GameTest::TearDown();
    }
};

}  // namespace

TEST_F(OptionsEffects, TouchButtonsTakeTheChosenSizeAndOpacityFromTheScenesLook) {
    GameObject* canvas = object("Canvas");
    canvas->addComponent<Canvas>();
    GameObject* pad = object("Pad", canvas);
    pad->addComponent<UIRect>()->setStretch();
    auto* tb = pad->addComponent<TouchButtons>();
    GameObject* gas = object("Gas", pad);
    gas->addComponent<UIRect>()->setBox({1, 1}, {-100, -100}, {100, 160});
    // The button and its caption start at different opacities, which shows that the option
    // multiplies each one's own value: at 0.5, 0.8 becomes 0.4 and 0.6 becomes 0.3.
    gas->addComponent<Image>()->color.a = 0.8f;
    Text* caption = text("Caption", gas);
    caption->color.a = 0.6f;
    tb->throttleButton = gas;
    frames(1);
    const Rect before = gas->getComponent<UIRect>()->screenRect();

    ASSERT_TRUE(game::options::change("input.touchScale", "1.5"));
    ASSERT_TRUE(game::options::change("input.touchOpacity", "0.5"));
    frames(1);
    const Rect big = gas->getComponent<UIRect>()->screenRect();
    EXPECT_NEAR(big.width, before.width * 1.5f, 0.01f);
    EXPECT_NEAR(big.height, before.height * 1.5f, 0.01f);
    EXPECT_NEAR(big.x + big.width / 2, before.x + before.width / 2, 0.01f);   // about its centre
    EXPECT_NEAR(big.y + big.height / 2, before.y + before.height / 2, 0.01f);
    EXPECT_FLOAT_EQ(gas->getComponent<Image>()->color.a, 0.4f);
    EXPECT_FLOAT_EQ(caption->color.a, 0.3f);

    // Back to the scene's own look exactly (not compounded from the last one).
    ASSERT_TRUE(game::options::change("input.touchScale", "1"));
    // Scaling the current value would fail here, since 0.4 times 1 stays 0.4. The result has to be
    // worked out from the scene's 0.8 each time.
    ASSERT_TRUE(game::options::change("input.touchOpacity", "1"));
    frames(1);
    const Rect again = gas->getComponent<UIRect>()->screenRect();
    EXPECT_FLOAT_EQ(again.width, before.width);
    EXPECT_FLOAT_EQ(again.height, before.height);
    EXPECT_FLOAT_EQ(gas->getComponent<Image>()->color.a, 0.8f);
    EXPECT_FLOAT_EQ(caption->color.a, 0.6f);
    // A refused value changes nothing.
    EXPECT_EQ(game::options::change("input.touchScale", "3").code(), Code::OutOfRange);
    EXPECT_EQ(settings::getFloat("input.touchScale"), 1.0);
}

TEST_F(OptionsEffects, QualityChangesTheRenderersLevelBetweenFrames) {
    Renderer* r = Renderer::current();
    ASSERT_NE(r, nullptr);
    // The words are accepted in either case, as "LOW" shows. What "auto" means depends on the
    // graphics tier, so its expected level is asked of the renderer and not fixed. It comes last
    // because the refused "ultra" below must leave that level in place.
    const struct {
        const char* text;
        RenderQuality level;
    } cases[] = {{"high", RenderQuality::High}, {"LOW", RenderQuality::Low}, {"medium", RenderQuality::Medium},
                 {"auto", defaultRenderQuality(r->graphicsTier())}};
    for (const auto& c : cases) {
        ASSERT_TRUE(game::options::change("render.quality", c.text)) << c.text;
        frames(1);
        EXPECT_EQ(r->quality(), c.level) << c.text;
    }
    EXPECT_EQ(game::options::change("render.quality", "ultra").code(), Code::BadData);
    EXPECT_EQ(r->quality(), cases[3].level);
}

TEST(OptionsVolumes, EachKindOfSoundFollowsItsOwnVolume) {
    // Settings are global to the process and this test has no fixture to reset them, so it clears
    // them both before it starts and when it ends.
    settings::clear();
    Engine engine;
    AudioListener::setVolume(1);
    AudioSystem* audio = engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::Loopback, 44100});
    ASSERT_TRUE(audio->isLoopback());
    GameObject::create("Ears")->addComponent<AudioListener>();
    // Three seconds of a mono 440 Hz tone at 22050 samples a second hold exactly 1320 cycles, so
    // the looped clip joins up without a click that would disturb the level.
    std::vector<int16_t> samples(22050 * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(12000 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 22050.0));
    auto clip = AudioClip::fromSamples(std::move(samples), 1, 22050, "test/tone");
    auto speaker = [&](AudioSource::Kind kind) {
        auto* s = GameObject::create("Speaker")->addComponent<AudioSource>();
        s->playOnAwake = false;
        s->clip = clip;
        s->loop = true;
        s->kind = kind;
        return s;
    };
    AudioSource* effect = speaker(AudioSource::Kind::Effects);
    AudioSource* music = speaker(AudioSource::Kind::Music);
    // One frame lets a changed option reach the mixer. The first block is thrown away so that the
    // change itself is not measured, and the level is taken from the block after it.
    auto measure = [&] {
        engine.runFrames(1, 1.0f / 60.0f);
        audio->renderSamples(2048);
        return audioRms(audio->renderSamples(4410));
    };
    effect->play();
    const float full = measure();
    // The later checks are relative to this level, so it must be clearly above silence or they
    // would pass without any sound.
    ASSERT_GT(full, 0.01f);
    ASSERT_TRUE(game::options::change("audio.musicVolume", "0"));   // the other kind: no change
    EXPECT_NEAR(measure(), full, full * 0.05f);
    ASSERT_TRUE(game::options::change("audio.effectsVolume", "0.5"));
    EXPECT_NEAR(measure(), full * 0.5f, full * 0.05f);
    effect->stop();
    music->play();
    EXPECT_LT(measure(), full * 0.01f);   // music at 0
    ASSERT_TRUE(game::options::change("audio.musicVolume", "1"));
    // The effects volume is still 0.5 at this point, so music returning to the full level shows
    // that the two do not affect each other.
    EXPECT_NEAR(measure(), full, full * 0.05f);
    settings::clear();
}
