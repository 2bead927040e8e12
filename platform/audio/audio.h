// Sound: clips, sources on scene objects, the listener and the mixer.
//
//   auto clip = platform::AudioClip::loadAsset("sounds/horn.wav");
//   auto* src = car->addComponent<platform::AudioSource>();
//   src->clip = clip;
//   src->playDelayed(1.0f);            // starts once 1 scaled second has passed
//   src->playOneShot(click, 0.75f);    // fire and forget, does not touch src->clip
//
// Playback state is kept by the sources themselves on the engine's clock, so
// play/stop/isPlaying behave the same with a sound card, with the loopback
// device of the tests, or with no device at all (then nothing is heard and no
// call fails). The AudioSystem subsystem carries the state to OpenAL each frame:
// it starts delayed sounds, follows source and listener poses, and applies
// volume, pitch and distance attenuation.
//
// Timing rules:
//  - playDelayed counts scaled game time (Time::time()), so a paused game
//    (time scale 0) holds delayed sounds back. A sound that is playing runs on
//    the unscaled clock, like any mixer.
//  - isPlaying() is false while a delayed sound waits, true from the first frame
//    whose time reached its start, and false again once a non-looping clip has
//    run its length (length / pitch, unscaled seconds) or after stop().
//
// Distance attenuation (spatialBlend > 0): gain = minDistance / d with d, the
// distance to the listener, clamped to [minDistance, maxDistance]; a source
// mixes as (1 - spatialBlend) * 1 + spatialBlend * that gain. The listener is the
// first active AudioListener's transform; with none, the world origin.
#pragma once

#include "platform/core/math.h"
#include "platform/core/status.h"
#include "platform/scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- clips

// Decoded PCM sound. Shared by every source that plays it; loaded clips are
// cached by path for the life of the process.
class AudioClip {
public:
    // Loads a WAV file (16-bit PCM, mono or stereo, any rate) by path relative to the
    // assets folder ("sounds/click.wav"). Cached. The reason when the path lies outside
    // the assets folder (absolute, a ".." step: Code::RefusedPath), the file is missing
    // (Code::NotFound) or cannot be read (Code::Io), or it is no WAV this reads (Code::BadData).
    [[nodiscard]] static Result<std::shared_ptr<AudioClip>> tryLoad(const std::string& path);
    // tryLoad for scene files and game code: nullptr, with the reason as an error line.
    static std::shared_ptr<AudioClip> loadAsset(const std::string& path);
    // A clip from samples in memory (interleaved when channels is 2). name: shown in logs
    // and used as its asset path. Returns nullptr, with an error line, for bad arguments.
    static std::shared_ptr<AudioClip> fromSamples(std::vector<int16_t> samples, int channels, int sampleRate,
                                                  std::string name);
    // Parses WAV bytes; error says why on failure (nullptr).
    static std::shared_ptr<AudioClip> fromWavBytes(const std::vector<uint8_t>& bytes, std::string name,
                                                   std::string& error);

    AudioClip(const AudioClip&) = delete;
    AudioClip& operator=(const AudioClip&) = delete;
    ~AudioClip();

    const std::string& assetPath() const { return m_path; }
    int channels() const { return m_channels; }
    int frequency() const { return m_rate; }                 // samples per second per channel
    int sampleFrames() const;                                // samples per channel
    float length() const;                                    // seconds at pitch 1
    const std::vector<int16_t>& samples() const { return m_samples; }

    struct Private;

private:
    AudioClip() = default;
    std::string m_path;
    int m_channels = 1;
    int m_rate = 22050;
    std::vector<int16_t> m_samples;
    // The mixer's buffer for this clip (0 = none yet) and the device it belongs to.
    mutable uint32_t m_buffer = 0;
    mutable uint64_t m_bufferDevice = 0;
    friend struct Private;
};

// ---------------------------------------------------------------- sources

class AudioSource final : public Component {
public:
    // What a source plays, for the player's two volumes: the settings audio.musicVolume and
    // audio.effectsVolume (0..1, the options menu's) scale every source of that kind, under the
    // listener's master volume (the menu's sound on/off).
    enum class Kind : uint8_t { Effects, Music };

    // Fields (scene files: the same names).
    std::shared_ptr<AudioClip> clip;
    Kind kind = Kind::Effects;
    float volume = 1.0f;          // 0..1
    float pitch = 1.0f;           // playback speed factor (> 0; <= 0 is treated as 0.01)
    bool loop = false;
    bool playOnAwake = true;      // plays the clip whenever the source becomes active and enabled
    float spatialBlend = 0.0f;    // 0 = 2D (no attenuation), 1 = fully 3D
    float minDistance = 1.0f;     // metres: full volume up to here
    float maxDistance = 500.0f;   // metres: no further attenuation beyond here

    // A disabled source (or one on an inactive object) is stopped and ignores play calls.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool isActiveAndEnabled() const;

    // Starts `clip` from its beginning (restarts it when already playing). Does nothing
    // without a clip or while not active and enabled.
    void play();
    // Starts `clip` after `seconds` of scaled game time; replaces any earlier play or
    // pending start. seconds <= 0 plays at once.
    void playDelayed(float seconds);
    // Plays `c` once over whatever the source plays, at volume * volumeScale; not affected
    // by stop(), loop or a later play(). Does nothing for a null clip or an inactive source.
    void playOneShot(const std::shared_ptr<AudioClip>& c, float volumeScale = 1.0f);
    // Stops the clip and cancels a pending delayed start (one-shots run on).
    void stop();
    bool isPlaying() const;
    // True while a delayed start waits for its time.
    bool isPending() const;
    // One-shots still sounding (unscaled clock).
    int oneShotsPlaying() const;

    void reflect(Fields& f) override;
    void onFieldsLoaded() override;
    void onAttach() override;
    void onActiveChanged(bool activeAndEnabled) override;
    void onDetach() override;

    struct Private;

private:
    enum class State : uint8_t { Stopped, Pending, Playing };
    void applyActive(bool on);
    void startNow();

    bool m_enabled = true;
    bool m_active = false;         // object active in hierarchy, as last told
    State m_state = State::Stopped;
    float m_dueTime = 0;           // Pending: Time::time() at which it starts
    float m_startReal = 0;         // Playing: Time::realtimeSinceStartup() at the start
    uint64_t m_playSerial = 0;     // bumped on each start, so the mixer restarts its voice
    size_t m_liveIndex = SIZE_MAX; // place in the mixer's list of live sources
    struct OneShot {
        std::shared_ptr<AudioClip> clip;
        float volumeScale;
        float startReal;
        uint64_t serial;
    };
    std::vector<OneShot> m_oneShots;
    friend struct Private;
    friend class AudioSystem;
};

// ---------------------------------------------------------------- listener

// The ears of the scene, usually on the main camera. Only the first active one counts.
class AudioListener final : public Component {
public:
    // Master volume of the whole mix, 0..1 (clamped). Process-wide; default 1.
    static void setVolume(float v);
    static float volume();
    // The first active listener in the loaded scenes, or nullptr.
    static AudioListener* current();

    void reflect(Fields& f) override;
    void onAttach() override;
    void onDetach() override;
};

// ---------------------------------------------------------------- the mixer

class AudioSystem final : public Subsystem {
public:
    enum class Device {
        Default,    // the system's sound output; silent when none opens
        Loopback,   // mixes into memory on demand (tests): renderSamples
        None,       // no mixer at all (headless runs)
    };
    struct Config {
        Device device = Device::Default;
        int sampleRate = 44100;      // loopback rate
    };

    explicit AudioSystem(Config config);
    AudioSystem();
    ~AudioSystem() override;
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // The live mixer, or nullptr.
    static AudioSystem* current();

    // False when no device opened (or Device::None): every call still works, silently.
    bool hasDevice() const;
    bool isLoopback() const;
    int sampleRate() const;

    // Loopback only: mixes `frames` stereo frames of what plays now, as interleaved
    // left/right floats in -1..1. Empty when this is not a loopback device.
    std::vector<float> renderSamples(int frames);

    // Carries the sources' state and poses to the mixer now (the frame does this itself).
    void sync();

    void afterUpdate() override;   // delayed sounds that are due start in this frame
    void render() override;        // poses, gains, pitches after lateUpdate

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The player's volume for sources of that kind (the setting, 0..1).
float kindVolume(AudioSource::Kind kind);

// Root-mean-square of a block of samples (tests compare mixes with it).
float audioRms(const std::vector<float>& samples);

// Registers AudioSource and AudioListener.
void registerAudioComponents();

}  // namespace platform
