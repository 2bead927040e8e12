// Sources, the listener and the mixer, measured on OpenAL Soft's loopback device.
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace platform;

namespace {

// Plays a known tone through audio sources and judges the result by loudness, mostly as a ratio to
// a reference level. Two clocks are involved: engine frames advance delays and clip ends, while
// measure pulls samples out of the loopback mixer. A change of volume or position is therefore
// followed by a frame before it is measured. Where there is no loopback device only the state of a
// source can be checked, and the last test covers decoding WAV data and loading assets.
constexpr float kFrame = 1.0f / 60.0f;

// A steady 440 Hz tone, long enough for every measurement here.
std::shared_ptr<AudioClip> tone(float seconds = 3.0f, int rate = 22050) {
    std::vector<int16_t> s(size_t(seconds * float(rate)));
    // A peak of 12000 out of 32767 leaves headroom: a full-volume tone and a half-volume one in
    // step add up to 18000, still short of clipping, which would spoil the ratios.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(12000 * std::sin(2 * kPi * 440.0f * float(i) / float(rate)));
    return AudioClip::fromSamples(std::move(s), 1, rate, "test/tone");
}

// Gives a test its own engine with a loopback mixer at 44100 Hz and a listener that stays at the
// origin. The device produces sound only when samples are requested, so results do not depend on
// sound hardware or real time.
struct AudioMixer : ::testing::Test {
    Engine engine;
    AudioSystem* audio = nullptr;

    void SetUp() override {
        settings::setAssetsDir(KB_ASSETS_DIR);
        AudioListener::setVolume(1.0f);
        audio = engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::Loopback, 44100});
        // A fatal failure in SetUp keeps the test body from running, so no test measures a device
        // that is not there.
        ASSERT_TRUE(audio->isLoopback()) << "OpenAL Soft's loopback device is required for these tests";
        GameObject::create("Ears")->addComponent<AudioListener>();
    }
    // The listener's volume is static and would outlast the engine. TearDown also runs after a
    // failed ASSERT, so a lowered volume cannot leak into the next test.
    void TearDown() override { AudioListener::setVolume(1.0f); }

    AudioSource* source(std::shared_ptr<AudioClip> clip, bool loop = true) {
        auto* s = GameObject::create("Speaker")->addComponent<AudioSource>();
        // Off, so that a source sounds only when a test starts it.
        s->playOnAwake = false;
        s->clip = std::move(clip);
        s->loop = loop;
        return s;
    }
    // RMS of the mix over 0.1 s, after letting the mixer's gain ramps settle.
    float measure() {
        // Drops about 46 ms of sound before the part that counts.
        audio->renderSamples(2048);
        // 4410 samples at 44100 Hz are 0.1 s, which holds exactly 44 periods of the 440 Hz tone,
        // so the RMS does not depend on the phase at which the window opens.
        return audioRms(audio->renderSamples(4410));
    }
};

}  // namespace

TEST_F(AudioMixer, DelayedSoundStartsAfterItsDelayInScaledTime) {
    AudioSource* s = source(tone());
    engine.runFrames(1, kFrame);
    const float start = Time::time();
    s->playDelayed(0.5f);
    EXPECT_TRUE(s->isPending());

    // Stops one frame short of the deadline: 0.5 s is 30 frames and about 29 run here. Each
    // measure also renders some 0.15 s of sound, over 4 s in total, so a delay counted in mixed
    // samples instead of game time would start early and fail.
    while (Time::time() + kFrame < start + 0.5f) {
        engine.frame(kFrame);
        ASSERT_FALSE(s->isPlaying()) << "started early, at " << Time::time() - start;
        ASSERT_LT(measure(), 1e-4f);
    }
    // Paused game: the delay stands still.
    Time::setTimeScale(0);
    // Half a second of unscaled time, far more than the single frame left of the delay.
    engine.runFrames(30, kFrame);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_LT(measure(), 1e-4f);
    Time::setTimeScale(1);

    // One frame is left of the delay; the second absorbs rounding in the summed time.
    engine.runFrames(2, kFrame);
    EXPECT_TRUE(s->isPlaying());
    EXPECT_FALSE(s->isPending());
    EXPECT_GT(measure(), 0.05f);

    // stop() also cancels a pending start.
    s->stop();
    s->playDelayed(0.2f);
    s->stop();
    // 30 frames are 0.5 s, well past the cancelled 0.2 s start.
    engine.runFrames(30, kFrame);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_LT(measure(), 1e-4f);
}

TEST_F(AudioMixer, ListenerVolumeScalesTheWholeMix) {
    AudioSource* s = source(tone());
    s->play();
    // The one-shot shows that the listener's volume covers the whole mix. With both tones in step,
    // scaling the clip alone would give (0.5 + 0.5) / 1.5 = 0.67 instead of 0.5.
    s->playOneShot(tone(), 0.5f);
    engine.runFrames(1, kFrame);
    const float full = measure();
    ASSERT_GT(full, 0.05f);

    AudioListener::setVolume(0.5f);
    engine.runFrames(1, kFrame);
    EXPECT_NEAR(measure() / full, 0.5f, 0.02f);

    AudioListener::setVolume(0.0f);
    engine.runFrames(1, kFrame);
    EXPECT_LT(measure(), 1e-4f);

    AudioListener::setVolume(7.0f);   // clamped
    EXPECT_FLOAT_EQ(AudioListener::volume(), 1.0f);
}

TEST_F(AudioMixer, SourceVolumeOneShotsAndDistanceAttenuation) {
    AudioSource* s = source(tone());
    s->play();
    engine.runFrames(1, kFrame);
    // The level of one tone at full volume; the later gains in this test are ratios to it.
    const float ref = measure();
    ASSERT_GT(ref, 0.05f);

    s->volume = 0.25f;
    engine.runFrames(1, kFrame);
    EXPECT_NEAR(measure() / ref, 0.25f, 0.02f);

    // A one-shot adds to the clip at volume * scale and leaves the clip alone.
    s->stop();
    s->volume = 1.0f;
    s->playOneShot(tone(), 0.5f);
    engine.runFrames(1, kFrame);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(s->oneShotsPlaying(), 1);
    EXPECT_NEAR(measure() / ref, 0.5f, 0.03f);
    s->stop();
    EXPECT_EQ(s->oneShotsPlaying(), 1) << "stop() leaves one-shots alone";

    // 3D: gain = minDistance / distance, clamped to [min, max]; straight ahead keeps the pan centred.
    engine.runFrames(200, kFrame);   // let the one-shot run out (3 s clip)
    // A one-shot still sounding would add to every level measured below.
    ASSERT_EQ(s->oneShotsPlaying(), 0);
    s->spatialBlend = 1.0f;
    s->minDistance = 2.0f;
    s->maxDistance = 16.0f;
    s->play();
    struct Case { float z; float gain; };
    // With the listener at the origin, z is the distance. 1 m counts as 2 m, giving 2/2 = 1; 4 m
    // gives 2/4 and 8 m gives 2/8; 40 m counts as 16 m, giving 2/16 = 0.125.
    for (Case c : {Case{1.0f, 1.0f}, Case{4.0f, 0.5f}, Case{8.0f, 0.25f}, Case{40.0f, 0.125f}}) {
        s->transform().setPosition({0, 0, c.z});
        engine.runFrames(1, kFrame);
        EXPECT_NEAR(measure() / ref, c.gain, 0.03f) << "at " << c.z << " m";
    }
    // Half 2D: the distance weighs half.
    s->spatialBlend = 0.5f;
    s->transform().setPosition({0, 0, 8.0f});
    engine.runFrames(1, kFrame);
    // The flat half keeps its full gain and the other half takes the 8 m gain of 0.25, so 0.625 is
    // expected.
    EXPECT_NEAR(measure() / ref, 0.5f + 0.5f * 0.25f, 0.03f);
}

TEST_F(AudioMixer, ClipsEndLoopsRunAndDisabledSourcesStaySilent) {
    AudioSource* s = source(tone(0.5f), /*loop=*/false);
    s->play();
    // 0.33 s of a 0.5 s clip. No samples are rendered in this part, so the end of a clip has to
    // follow engine frames.
    engine.runFrames(20, kFrame);
    EXPECT_TRUE(s->isPlaying());
    engine.runFrames(20, kFrame);   // 0.67 s > 0.5 s
    EXPECT_FALSE(s->isPlaying());

    s->pitch = 2.0f;                // twice as fast: done in 0.25 s
    s->play();
    // 12 frames are 0.2 s and use up 0.4 s of the clip at double pitch; the 6 further frames below
    // bring that to 0.6 s, past its end.
    engine.runFrames(12, kFrame);
    EXPECT_TRUE(s->isPlaying());
    engine.runFrames(6, kFrame);
    EXPECT_FALSE(s->isPlaying());

    s->pitch = 1.0f;
    s->loop = true;
    s->play();
    // 2 s, four times the clip's length.
    engine.runFrames(120, kFrame);
    EXPECT_TRUE(s->isPlaying());

    // Disabling stops the sound; a disabled source ignores play.
    s->setEnabled(false);
    EXPECT_FALSE(s->isPlaying());
    s->play();
    s->playDelayed(0.1f);
    s->playOneShot(tone(), 1.0f);
    // Runs past the 0.1 s delay, so a start that was queued rather than ignored would show up
    // here.
    engine.runFrames(20, kFrame);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(s->oneShotsPlaying(), 0);
    EXPECT_LT(measure(), 1e-4f);

    // So does deactivating its object; playOnAwake plays again on activation.
    s->setEnabled(true);
    s->playOnAwake = true;
    s->gameObject().setActive(false);
    // Checked without running a frame: deactivation and activation act on the source at once.
    EXPECT_FALSE(s->isPlaying());
    s->gameObject().setActive(true);
    EXPECT_TRUE(s->isPlaying());
    engine.runFrames(1, kFrame);
    EXPECT_GT(measure(), 0.05f);

    // A destroyed source leaves the mix.
    destroy(&s->gameObject());
    // The source was looping, so the silence below cannot come from its clip running out.
    engine.runFrames(1, kFrame);
    EXPECT_LT(measure(), 1e-4f);
}

// Without a device (or without any mixer) every call works and nothing is heard.
TEST(AudioNoDevice, SilentAndNeverFailing) {
    // Both rounds share the same expectations, because delays and clip ends must advance with game
    // time even when nothing is mixed.
    for (bool withSubsystem : {true, false}) {
        SCOPED_TRACE(withSubsystem ? "Device::None" : "no AudioSystem");
        Engine engine;
        AudioSystem* audio = nullptr;
        if (withSubsystem) {
            audio = engine.addSubsystem<AudioSystem>(AudioSystem::Config{AudioSystem::Device::None});
            EXPECT_FALSE(audio->hasDevice());
            EXPECT_TRUE(audio->renderSamples(512).empty());
        }
        auto* s = GameObject::create("Speaker")->addComponent<AudioSource>();
        s->clip = tone(0.5f);
        s->playDelayed(0.25f);
        // 10 frames are 0.17 s, short of the 0.25 s delay; the next 10 reach 0.33 s and pass it.
        engine.runFrames(10, kFrame);
        EXPECT_TRUE(s->isPending());
        engine.runFrames(10, kFrame);
        EXPECT_TRUE(s->isPlaying());
        s->playOneShot(s->clip, 0.3f);
        // A one-shot without a clip has to be accepted and must not stay counted as playing.
        s->playOneShot(nullptr, 1.0f);
        engine.runFrames(60, kFrame);
        EXPECT_FALSE(s->isPlaying());
        EXPECT_EQ(s->oneShotsPlaying(), 0);
        AudioListener::setVolume(0.2f);
        AudioListener::setVolume(1.0f);
    }
}

// The game's own device choice: the system output (OpenAL's null driver under ALSOFT_DRIVERS=null).
TEST(AudioNoDevice, DefaultDeviceMixesOrStaysSilent) {
    Engine engine;
    auto* audio = engine.addSubsystem<AudioSystem>();
    const char* drivers = std::getenv("ALSOFT_DRIVERS");
    // Only the null driver makes the outcome predictable; on other setups a device may or may not
    // open, so nothing is claimed about it.
    if (drivers && std::string(drivers) == "null") {
        EXPECT_TRUE(audio->hasDevice());
    }
    EXPECT_FALSE(audio->isLoopback());
    // Samples can be pulled from a loopback device only, so this is empty even when a system
    // device is open.
    EXPECT_TRUE(audio->renderSamples(256).empty());
    auto* s = GameObject::create("Speaker")->addComponent<AudioSource>();
    s->clip = tone(0.2f);
    s->spatialBlend = 1;
    s->play();
    s->playOneShot(s->clip, 0.5f);
    engine.runFrames(5, kFrame);
    EXPECT_TRUE(s->isPlaying());
    engine.runFrames(20, kFrame);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(s->oneShotsPlaying(), 0);

    // A second mixer while one is open stays silent rather than fighting over the context.
    log::Capture cap;
    {
        AudioSystem second(AudioSystem::Config{AudioSystem::Device::Loopback});
        EXPECT_FALSE(second.hasDevice());
        EXPECT_EQ(AudioSystem::current(), audio);
    }
    EXPECT_EQ(AudioSystem::current(), audio) << "closing the refused one leaves the live mixer alone";
    // One error for the refusal itself, and none added when the refused mixer is destroyed at the
    // end of the block.
    EXPECT_EQ(cap.errors().size(), 1u);
    engine.runFrames(2, kFrame);
}

TEST(AudioClips, GameSoundsLoadAndBadFilesAreRefused) {
    settings::setAssetsDir(KB_ASSETS_DIR);
    for (const char* name : {"click", "horn", "siren", "hit_small", "hit_big", "engine_loop", "burning", "explosion"}) {
        auto clip = AudioClip::loadAsset(std::string("sounds/") + name + ".wav");
        ASSERT_TRUE(clip) << name;
        EXPECT_EQ(clip->channels(), 1) << name;
        EXPECT_EQ(clip->frequency(), 22050) << name;
        EXPECT_GT(clip->length(), 0.02f) << name;
        EXPECT_LT(clip->length(), 3.0f) << name;
        // Compares pointers: while the first clip is held, a second load must return the same
        // object, not an equal copy.
        EXPECT_EQ(AudioClip::loadAsset(std::string("sounds/") + name + ".wav"), clip) << "cached";
    }

    // Builds a minimal WAV in memory: a 16-byte format chunk at 8000 Hz and, if asked for, 8 data
    // bytes counting from 0 to 7. The RIFF size stays 0, so the accepted case also shows that the
    // reader does not depend on it. Numbers are copied in the machine's byte order, which matches
    // the format on little-endian machines only.
    auto wav = [](uint16_t format, uint16_t channels, uint16_t bits, bool withData) {
        std::vector<uint8_t> b;
        auto put = [&](const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
        auto u32 = [&](uint32_t v) { put(&v, 4); };
        auto u16 = [&](uint16_t v) { put(&v, 2); };
        put("RIFF", 4); u32(0); put("WAVE", 4);
        put("fmt ", 4); u32(16); u16(format); u16(channels); u32(8000); u32(8000u * channels * bits / 8);
        u16(uint16_t(channels * bits / 8)); u16(bits);
        if (withData) { put("data", 4); u32(8); for (int i = 0; i < 8; ++i) b.push_back(uint8_t(i)); }
        return b;
    };
    std::string err;
    auto stereo = AudioClip::fromWavBytes(wav(1, 2, 16, true), "ok", err);
    ASSERT_TRUE(stereo) << err;
    EXPECT_EQ(stereo->channels(), 2);
    // 8 bytes at 2 channels of 2 bytes make 2 frames. Sample 1 is the second channel of the first
    // frame, made of bytes 2 and 3, low byte first: 0x0302.
    EXPECT_EQ(stereo->sampleFrames(), 2);
    EXPECT_EQ(stereo->samples()[1], int16_t(0x0302));

    struct Bad { const char* what; std::vector<uint8_t> bytes; const char* says; };
    // The first four differ from an acceptable file in sample format, channel count or a missing
    // data chunk; the last two fail at the very first header. The err string is reused, so each
    // refusal has to replace the previous message.
    for (const Bad& bad : {Bad{"8-bit", wav(1, 1, 8, true), "16-bit PCM"}, Bad{"float", wav(3, 1, 32, true), "16-bit PCM"},
                           Bad{"6 channels", wav(1, 6, 16, true), "channels"}, Bad{"no data", wav(1, 1, 16, false), "data"},
                           Bad{"not a wav", std::vector<uint8_t>(40, 'x'), "RIFF"}, Bad{"empty", {}, "RIFF"}}) {
        EXPECT_FALSE(AudioClip::fromWavBytes(bad.bytes, bad.what, err)) << bad.what;
        EXPECT_NE(err.find(bad.says), std::string::npos) << bad.what << ": " << err;
    }
    log::Capture cap;
    EXPECT_FALSE(AudioClip::loadAsset("sounds/no_such_sound.wav"));
    EXPECT_EQ(cap.errors().size(), 1u);

    // What kind of refusal each is.
    struct Refusal { const char* path; Code code; };
    // A missing file, a folder, an existing file that is not a WAV, and two paths that leave the
    // assets folder, one by climbing and one by being absolute. tryLoad tells these cases apart by
    // code.
    for (const Refusal& r : {Refusal{"sounds/no_such_sound.wav", Code::NotFound}, Refusal{"sounds", Code::Io},
                             Refusal{"settings.json", Code::BadData}, Refusal{"../sounds/click.wav", Code::RefusedPath},
                             Refusal{"/etc/hostname", Code::RefusedPath}}) {
        const Result<std::shared_ptr<AudioClip>> clip = AudioClip::tryLoad(r.path);
        EXPECT_EQ(clip.code(), r.code) << r.path << ": " << clip.error();
    }
}
