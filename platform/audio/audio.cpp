// Sources keep their own playback state on the engine's clock; the mixer
// (OpenAL Soft) only mirrors it. That keeps game logic identical with and
// without a sound device, and lets tests reason about exact frames.
#include "platform/audio/audio.h"

#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// Every source alive in a live scene (attached, not yet detached).
std::vector<AudioSource*>& liveSources() {
    // A function-local static exists from its first use, so attaching during start-up finds a
    // ready list. The order means nothing: onDetach moves the last entry into the freed slot, and
    // each source's m_liveIndex must match its place here.
    static std::vector<AudioSource*> v;
    return v;
}

std::vector<AudioListener*>& liveListeners() {
    // Kept in attach order, unlike the sources, because AudioListener::current() takes the first
    // usable entry.
    static std::vector<AudioListener*> v;
    return v;
}

// kindVolume reads these by the same key strings, so a key renamed here has to be renamed there
// too.
const settings::Declare kSettings{
    settings::floatKey("audio.musicVolume", 1, 0, 1, "volume of the music, 0..1 (under the menu's sound on/off)"),
    settings::floatKey("audio.effectsVolume", 1, 0, 1, "volume of the sound effects, 0..1 (under the menu's sound on/off)"),
};

// Lives outside AudioSystem, so a volume set before a mixer opens, or between two mixers, still
// holds.
float g_listenerVolume = 1.0f;
AudioSystem* g_system = nullptr;
AudioSystem::Impl* g_impl = nullptr;   // g_system's mixer state
// Raised before use, so a live mixer's number is at least 1 and a deviceId of 0 means no mixer was
// opened.
uint64_t g_deviceCounter = 0;   // every opened mixer gets a new number; clips remember theirs

// NaN fails both comparisons and comes out unchanged, so callers that may hold one must check
// first, as AudioListener::setVolume does.
float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// Clip lengths are divided by this, so zero and negative pitches become 0.01: a 2 s clip at pitch
// 0 counts as 200 s long. NaN also ends up as 0.01.
float safePitch(float p) { return p > 0.01f ? p : 0.01f; }

// Assembles little-endian bytes whatever the host's order or alignment: 44 AC 00 00 gives 0xAC44,
// which is 44100. The casts come before the shifts so that a high top byte does not overflow a
// signed int.
uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// ================================================================ clips

struct AudioClip::Private {
    // Does no checking of its own; fromSamples validates channels, rate and whole frames before
    // calling it.
    static std::shared_ptr<AudioClip> make(std::string path, int channels, int rate, std::vector<int16_t> samples) {
        std::shared_ptr<AudioClip> c(new AudioClip());
        c->m_path = std::move(path);
        c->m_channels = channels;
        c->m_rate = rate;
        c->m_samples = std::move(samples);
        return c;
    }
    // Hands out a writable reference from a const clip, because the mixer's buffer is a cache
    // beside the sound data and bufferFor fills it in on first use.
    static uint32_t& buffer(const AudioClip& c) { return c.m_buffer; }
    static uint64_t& bufferDevice(const AudioClip& c) { return c.m_bufferDevice; }
};

// A frame is one sample for each channel: 88200 stereo samples are 44100 frames, which at 44100 Hz
// makes length() 1 second.
int AudioClip::sampleFrames() const { return m_channels > 0 ? int(m_samples.size() / size_t(m_channels)) : 0; }
float AudioClip::length() const { return m_rate > 0 ? float(sampleFrames()) / float(m_rate) : 0.0f; }

std::shared_ptr<AudioClip> AudioClip::fromSamples(std::vector<int16_t> samples, int channels, int sampleRate,
                                                  std::string name) {
    if (channels != 1 && channels != 2) {
        log::error("Audio clip " + name + ": " + std::to_string(channels) + " channels (only mono or stereo)");
        return nullptr;
    }
    if (sampleRate < 1000 || sampleRate > 192000) {
        log::error("Audio clip " + name + ": bad sample rate " + std::to_string(sampleRate));
        return nullptr;
    }
    // Drops a trailing partial frame, so 5 stereo samples become 4. An empty list is accepted and
    // gives a clip of length 0.
    if (samples.size() % size_t(channels) != 0) samples.resize(samples.size() - samples.size() % size_t(channels));
    return Private::make(std::move(name), channels, sampleRate, std::move(samples));
}

// Walks the RIFF chunks, noting the format and where the sample data lies, and judges them only
// after the walk, so the two chunks may come in either order. On failure it returns null with the
// reason in `error`; fromSamples makes the final clip.
std::shared_ptr<AudioClip> AudioClip::fromWavBytes(const std::vector<uint8_t>& bytes, std::string name,
                                                   std::string& error) {
    error.clear();
    const size_t n = bytes.size();
    const uint8_t* b = bytes.data();
    // The size test comes first, so neither comparison reads past a short or empty input.
    if (n < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return nullptr;
    }
    int channels = 0, rate = 0, bits = 0, format = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    size_t pos = 12;
    // A chunk needs its 8-byte header inside the file; fewer leftover bytes end the walk quietly.
    while (pos + 8 <= n) {
        const uint32_t size = readU32(b + pos + 4);
        const size_t body = pos + 8;
        const size_t avail = n - body;
        if (std::memcmp(b + pos, "fmt ", 4) == 0) {
            // Both the declared size and the bytes really present must cover the 16 bytes read
            // below.
            if (size < 16 || avail < 16) { error = "short fmt chunk"; return nullptr; }
            format = readU16(b + body);
            channels = readU16(b + body + 2);
            rate = int(readU32(b + body + 4));
            bits = readU16(b + body + 14);
        } else if (std::memcmp(b + pos, "data", 4) == 0) {
            data = b + body;
            dataSize = std::min<size_t>(size, avail);   // tolerate a truncated last chunk
        }
        // Chunks are padded to an even length, and the pad byte is not counted in the size: a
        // 5-byte body moves on by 6.
        pos = body + size + (size & 1u);
        // A size larger than the whole file can only belong to a last, cut-off chunk. Stopping
        // here also avoids using a `pos` that wrapped round where size_t has 32 bits.
        if (size > n) break;
    }
    // Zero is the starting value, so a missing chunk and a format tag of 0 give the same message.
    if (format == 0) { error = "no fmt chunk"; return nullptr; }
    if (format != 1 || bits != 16) {
        error = "unsupported encoding (format " + std::to_string(format) + ", " + std::to_string(bits) +
                " bits; only 16-bit PCM)";
        return nullptr;
    }
    if (!data) { error = "no data chunk"; return nullptr; }
    if (channels != 1 && channels != 2) { error = std::to_string(channels) + " channels (only mono or stereo)"; return nullptr; }
    if (rate < 1000 || rate > 192000) { error = "bad sample rate " + std::to_string(rate); return nullptr; }
    // Halving the byte count drops an odd last byte. The cast below restores the sign, so FF FF
    // becomes -1.
    std::vector<int16_t> samples(dataSize / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(readU16(data + 2 * i));
    return fromSamples(std::move(samples), channels, rate, std::move(name));
}

Result<std::shared_ptr<AudioClip>> AudioClip::tryLoad(const std::string& path) {
    // Holds strong references, so a loaded clip stays in memory until the program ends, and later
    // loads of the same path share one object. Failures are not stored, so a missing or bad file
    // is tried again on the next call.
    static std::map<std::string, std::shared_ptr<AudioClip>> cache;
    if (auto it = cache.find(path); it != cache.end()) return it->second;
    if (Status inside = files::checkAssetPath(path); !inside) return inside.withContext("Audio clip");
    // Used only in the error message; the bytes come from assets::read with the relative path.
    const std::string full = settings::assetPath(path);
    Result<std::string> text = assets::read(path);
    if (!text) return Status::fail(text.code(), "Audio clip " + path + ": cannot open " + full);
    const std::vector<uint8_t> bytes(text->begin(), text->end());
    std::string err;
    auto clip = fromWavBytes(bytes, path, err);
    if (!clip) return Status::fail(Code::BadData, "Audio clip " + path + ": " + err);
    cache[path] = clip;
    return clip;
}

std::shared_ptr<AudioClip> AudioClip::loadAsset(const std::string& path) {
    Result<std::shared_ptr<AudioClip>> clip = tryLoad(path);
    if (!clip) {
        log::error(clip.error());
        return nullptr;
    }
    return *clip;
}

// ================================================================ the mixer's side

struct AudioSystem::Impl {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // isLoopback() also requires a live context, so this flag alone does not mean that samples can
    // be rendered.
    bool loopback = false;
    int rate = 44100;
    uint64_t deviceId = 0;

    // Has no destructor that frees the source: call release() before dropping a voice, or the
    // OpenAL source leaks. Moving one just copies the source number.
    struct Voice {
        ALuint source = 0;
        // Tells which start this voice belongs to: the source's m_playSerial for a main clip, the
        // one-shot's own serial for a shot.
        uint64_t serial = 0;
        std::shared_ptr<AudioClip> clip;   // keeps the buffer alive while it sounds
        // Cleared at the start of each sync() and set again for voices still wanted; those left
        // false are released at the end.
        bool seen = false;
    };
    // Main clip voices and one-shot voices by owner.
    std::unordered_map<const AudioSource*, Voice> mains;
    // Keyed by raw pointer, so onDetach must call dropOwner; otherwise a new source at the same
    // address could inherit old voices.
    std::unordered_map<const AudioSource*, std::vector<Voice>> shots;
    std::vector<ALuint> buffers;

    bool live() const { return context != nullptr; }

    // Uploads a clip's samples once per mixer and reuses the buffer after that. Returns 0 when
    // OpenAL refuses, and the clip stays unmarked so a later call tries again.
    ALuint bufferFor(const AudioClip& clip) {
        uint32_t& buf = AudioClip::Private::buffer(clip);
        uint64_t& dev = AudioClip::Private::bufferDevice(clip);
        // Buffer numbers mean nothing to another mixer, so one left from an earlier mixer is
        // ignored and the samples are uploaded again.
        if (buf != 0 && dev == deviceId) return buf;
        ALuint b = 0;
        // Clears any older error, so the check below reports on this call alone.
        alGetError();
        alGenBuffers(1, &b);
        if (alGetError() != AL_NO_ERROR) return 0;
        alBufferData(b, clip.channels() == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, clip.samples().data(),
                     ALsizei(clip.samples().size() * sizeof(int16_t)), clip.frequency());
        if (alGetError() != AL_NO_ERROR) {
            alDeleteBuffers(1, &b);
            return 0;
        }
        buffers.push_back(b);
        buf = b;
        dev = deviceId;
        return b;
    }

    void freeBuffer(ALuint b) {
        auto it = std::find(buffers.begin(), buffers.end(), b);
        // Numbers not in the list are left alone, so a buffer is not deleted twice.
        if (it == buffers.end()) return;
        buffers.erase(it);
        alDeleteBuffers(1, &b);
    }

    // Works on an empty voice too. The source lets go of the buffer before the clip is reset,
    // because that may be the last reference, and ~AudioClip then deletes the buffer, which OpenAL
    // refuses while a source uses it.
    static void release(Voice& v) {
        if (v.source) {
            alSourceStop(v.source);
            alSourcei(v.source, AL_BUFFER, 0);
            alDeleteSources(1, &v.source);
        }
        v.source = 0;
        v.clip.reset();
    }

    // Readies `clip` on a fresh voice at its beginning; the caller sets gain, pitch and
    // position, then plays it (so no sample leaves at the wrong gain).
    bool start(Voice& v, const std::shared_ptr<AudioClip>& clip, bool loop, uint64_t serial) {
        release(v);
        ALuint b = bufferFor(*clip);
        if (!b) return false;
        alGetError();
        alGenSources(1, &v.source);
        if (alGetError() != AL_NO_ERROR) { v.source = 0; return false; }
        alSourcei(v.source, AL_BUFFER, ALint(b));
        alSourcei(v.source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
        // Positions count from the listener, which is why sync() sends ones already in listener
        // space and never sets OpenAL's listener pose.
        alSourcei(v.source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(v.source, AL_ROLLOFF_FACTOR, 0.0f);   // attenuation is ours
        v.serial = serial;
        v.clip = clip;
        return true;
    }

    void dropOwner(const AudioSource* s) {
        if (auto it = mains.find(s); it != mains.end()) {
            release(it->second);
            mains.erase(it);
        }
        if (auto it = shots.find(s); it != shots.end()) {
            for (Voice& v : it->second) release(v);
            shots.erase(it);
        }
    }

    // Order matters: the context must be current for the AL calls, sources go before the buffers
    // they hold, and the context goes before its device. Releasing a voice may destroy its clip
    // and shorten `buffers` through freeBuffer, so the bulk delete comes after the voices.
    void shutdown() {
        if (!context) {
            if (device) alcCloseDevice(device);
            device = nullptr;
            return;
        }
        alcMakeContextCurrent(context);
        for (auto& [s, v] : mains) release(v);
        for (auto& [s, vs] : shots)
            for (Voice& v : vs) release(v);
        mains.clear();
        shots.clear();
        if (!buffers.empty()) alDeleteBuffers(ALsizei(buffers.size()), buffers.data());
        buffers.clear();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
        context = nullptr;
        device = nullptr;
    }
};

AudioClip::~AudioClip() {
    // Voices hold their clip, so a dying clip is silent; only the mixer that made the buffer frees it.
    if (m_buffer && g_impl && g_impl->live() && g_impl->deviceId == m_bufferDevice) g_impl->freeBuffer(m_buffer);
}

// ================================================================ sources

struct AudioSource::Private {
    // Moves the logical state on: a due delayed start begins, a finished clip stops,
    // one-shots that have run out are dropped.
    static void refresh(AudioSource& s) {
        // Two clocks are in play: a delayed start waits on Time::time(), while a sounding clip is
        // measured in real time.
        const float real = Time::realtimeSinceStartup();
        if (s.m_state == State::Pending && Time::time() >= s.m_dueTime) s.startNow();
        if (s.m_state == State::Playing && !s.loop) {
            // Judged with the present pitch over the whole clip: 3 s at pitch 1.5 ends 2 s after
            // the start. A missing clip has length 0 and stops at once; looping sources skip this
            // check.
            const float len = s.clip ? s.clip->length() / safePitch(s.pitch) : 0.0f;
            if (real - s.m_startReal >= len) s.m_state = State::Stopped;
        }
        std::erase_if(s.m_oneShots, [&](const OneShot& o) {
            return real - o.startReal >= o.clip->length() / safePitch(s.pitch);
        });
    }
};

void AudioSource::setEnabled(bool on) {
    // Setting the same value again must not reach applyActive, which would restart a playOnAwake
    // clip.
    if (m_enabled == on) return;
    m_enabled = on;
    applyActive(isActiveAndEnabled());
}

bool AudioSource::isActiveAndEnabled() const {
    // Asked of the object itself, so it holds whatever order the scene reports changes in.
    return m_enabled && gameObject().activeInHierarchy() && !gameObject().isTemplate();
}

void AudioSource::applyActive(bool on) {
    m_active = on;
    if (!on) {
        // Turning off forgets playback rather than pausing it: the delay, the clip and the
        // one-shots are all lost, and turning on again starts from the beginning if playOnAwake is
        // set.
        m_state = State::Stopped;
        m_oneShots.clear();
        return;
    }
    if (playOnAwake && clip) play();
}

void AudioSource::startNow() {
    m_state = State::Playing;
    m_startReal = Time::realtimeSinceStartup();
    // A new serial makes sync() start a fresh voice, so play() on a source already playing
    // restarts the clip from its beginning.
    ++m_playSerial;
}

void AudioSource::play() {
    if (!isActiveAndEnabled() || !clip) return;
    startNow();
}

void AudioSource::playDelayed(float seconds) {
    if (!isActiveAndEnabled() || !clip) return;
    if (seconds <= 0) {
        startNow();
        return;
    }
    // Replaces any current playback, so a clip that is sounding falls silent at the next sync
    // while the delay runs.
    m_state = State::Pending;
    m_dueTime = Time::time() + seconds;
}

void AudioSource::playOneShot(const std::shared_ptr<AudioClip>& c, float volumeScale) {
    if (!isActiveAndEnabled() || !c) return;
    // Shared by all sources and never reused, so a serial identifies a single one-shot. One-shots
    // leave m_state alone: they overlap the main clip, isPlaying() ignores them and stop() does
    // not end them.
    static uint64_t serial = 0;
    m_oneShots.push_back({c, volumeScale, Time::realtimeSinceStartup(), ++serial});
}

void AudioSource::stop() { m_state = State::Stopped; }

bool AudioSource::isPlaying() const {
    // Refreshes first, so the answer is right at the moment of asking, even between frames or with
    // no sound device. The const_cast is there because refreshing may change the state.
    auto& self = const_cast<AudioSource&>(*this);
    Private::refresh(self);
    return m_state == State::Playing;
}

bool AudioSource::isPending() const {
    auto& self = const_cast<AudioSource&>(*this);
    Private::refresh(self);
    return m_state == State::Pending;
}

int AudioSource::oneShotsPlaying() const {
    auto& self = const_cast<AudioSource&>(*this);
    Private::refresh(self);
    return int(m_oneShots.size());
}

void AudioSource::reflect(Fields& f) {
    Component::reflect(f);
    // Written straight to the member, without setEnabled's side effects; onFieldsLoaded deals with
    // playback afterwards.
    f("enabled", m_enabled);
    f("clip", clip);
    f("kind", kind);
    f("volume", volume);
    f("pitch", pitch);
    f("loop", loop);
    f("playOnAwake", playOnAwake);
    f("spatialBlend", spatialBlend);
    f("minDistance", minDistance);
    f("maxDistance", maxDistance);
    f.method("Play", &AudioSource::play);
    f.method("Stop", &AudioSource::stop);
    f.method("PlayDelayed", &AudioSource::playDelayed);
}

void AudioSource::onFieldsLoaded() {
    if (!m_enabled) m_state = State::Stopped;
    else if (m_state == State::Stopped && playOnAwake && clip && isActiveAndEnabled()) play();
}

void AudioSource::onAttach() {
    m_liveIndex = liveSources().size();
    liveSources().push_back(this);
    m_active = isActiveAndEnabled();
    if (m_active && playOnAwake && clip) play();
}

void AudioSource::onActiveChanged(bool /*activeAndEnabled*/) {
    // Our own enabled flag sits on top of what the scene reports, so read the whole state.
    const bool now = isActiveAndEnabled();
    // The scene may report a change that our own flag masks, and without this test such a report
    // would restart a playOnAwake clip.
    if (m_active == now) return;
    m_active = now;
    applyActive(now);
}

void AudioSource::onDetach() {
    // Swap-remove: a despawn wave of thousands of traffic cars stays linear.
    auto& live = liveSources();
    // Checks that the slot really holds this source, so a second detach, with the index at
    // SIZE_MAX, removes nothing.
    if (m_liveIndex < live.size() && live[m_liveIndex] == this) {
        live[m_liveIndex] = live.back();
        live[m_liveIndex]->m_liveIndex = m_liveIndex;
        live.pop_back();
    }
    m_liveIndex = SIZE_MAX;
    if (g_impl && g_impl->live()) g_impl->dropOwner(this);
    m_state = State::Stopped;
    m_oneShots.clear();
}

// ================================================================ listener

void AudioListener::setVolume(float v) { g_listenerVolume = clamp01(std::isfinite(v) ? v : 1.0f); }
float AudioListener::volume() { return g_listenerVolume; }

float kindVolume(AudioSource::Kind kind) {
    return clamp01(float(settings::getFloat(kind == AudioSource::Kind::Music ? "audio.musicVolume" : "audio.effectsVolume")));
}

AudioListener* AudioListener::current() {
    // The first attached listener that is active and not being destroyed wins, so others take over
    // only when it goes.
    for (AudioListener* l : liveListeners())
        if (!l->isDestroying() && l->gameObject().activeInHierarchy()) return l;
    return nullptr;
}

void AudioListener::reflect(Fields& f) { Component::reflect(f); }
void AudioListener::onAttach() { liveListeners().push_back(this); }
void AudioListener::onDetach() { std::erase(liveListeners(), this); }

// ================================================================ the subsystem

AudioSystem::AudioSystem() : AudioSystem(Config{}) {}

AudioSystem::AudioSystem(Config config) : m_impl(std::make_unique<Impl>()) {
    Impl& m = *m_impl;
    m.rate = config.sampleRate > 0 ? config.sampleRate : 44100;
    // Globals stay with the first mixer. This one gets no device, and its sync() returns at once.
    if (g_system) {
        log::error("Audio: a mixer is already open; this one stays silent");
        return;
    }
    g_system = this;
    g_impl = m_impl.get();
    // Still registered as the current system: sources keep their logical state, and checks of
    // live() skip the mixer.
    if (config.device == Device::None) return;

    if (config.device == Device::Loopback) {
        if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
            log::error("Audio: no loopback device; sound is off");
            return;
        }
        m.device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!m.device) {
            log::error("Audio: cannot open the loopback device; sound is off");
            return;
        }
        // Pairs of name and value closed by a 0. The limiter is off because it would turn down
        // loud mixes and change the levels that renderSamples returns.
        const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                ALC_FREQUENCY, m.rate, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
        if (!alcIsRenderFormatSupportedSOFT(m.device, m.rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
            log::error("Audio: the loopback device cannot mix float stereo; sound is off");
            alcCloseDevice(m.device);
            m.device = nullptr;
            return;
        }
        m.context = alcCreateContext(m.device, attrs);
        m.loopback = true;
    } else {
        m.device = alcOpenDevice(nullptr);
        if (!m.device) {
            log::info("Audio: no sound device; sound is off");
            return;
        }
        m.context = alcCreateContext(m.device, nullptr);
    }
    // Either failure undoes everything opened so far, so live() is false and the game runs on
    // silently.
    if (!m.context || !alcMakeContextCurrent(m.context)) {
        log::error("Audio: cannot create a mixing context; sound is off");
        if (m.context) alcDestroyContext(m.context);
        m.context = nullptr;
        alcCloseDevice(m.device);
        m.device = nullptr;
        m.loopback = false;
        return;
    }
    // OpenAL must not attenuate by distance as well, since sync() already puts that into the gain.
    alDistanceModel(AL_NONE);
    m.deviceId = ++g_deviceCounter;
}

AudioSystem::~AudioSystem() {
    m_impl->shutdown();
    // A mixer that was refused in the constructor must not clear the globals of the one still
    // running.
    if (g_system == this) {
        g_system = nullptr;
        g_impl = nullptr;
    }
}

AudioSystem* AudioSystem::current() { return g_system; }
bool AudioSystem::hasDevice() const { return m_impl->live(); }
bool AudioSystem::isLoopback() const { return m_impl->loopback && m_impl->live(); }
int AudioSystem::sampleRate() const { return m_impl->rate; }

std::vector<float> AudioSystem::renderSamples(int frames) {
    if (!isLoopback() || frames <= 0) return {};
    // Left and right values alternate, so 100 frames give 200 floats. Rendering moves the mixer's
    // time on by that many frames without calling sync(), so changes to sources are heard only
    // after the next sync.
    std::vector<float> out(size_t(frames) * 2);
    alcRenderSamplesSOFT(m_impl->device, out.data(), frames);
    return out;
}

void AudioSystem::afterUpdate() {
    // Delayed starts that are due begin in this frame, like any timer.
    for (AudioSource* s : liveSources()) AudioSource::Private::refresh(*s);
}

void AudioSystem::render() { sync(); }

// Makes OpenAL match the logical state: marks all voices unseen, starts or updates those the live
// sources want, then releases the rest. So play, stop and volume changes are heard only from the
// next call.
void AudioSystem::sync() {
    using Voice = Impl::Voice;
    Impl& m = *m_impl;
    if (!m.live() || g_system != this) return;

    // Listener pose: left-handed engine space to OpenAL's right-handed one is a flip of z.
    Vec3 lpos;
    Quat lrot;
    if (AudioListener* l = AudioListener::current()) {
        lpos = l->transform().position();
        lrot = l->transform().rotation();
    }
    const Quat inv = lrot.inverse();
    alListenerf(AL_GAIN, g_listenerVolume);
    // Read once per call, as the settings apply to whole kinds. Index 0 is effects and 1 is music,
    // matching the choice made for `base`.
    const float kindGain[2] = {kindVolume(AudioSource::Kind::Effects), kindVolume(AudioSource::Kind::Music)};

    for (auto& [s, v] : m.mains) v.seen = false;
    for (auto& [s, vs] : m.shots)
        for (Voice& v : vs) v.seen = false;

    for (AudioSource* s : liveSources()) {
        AudioSource::Private::refresh(*s);
        // Skipping leaves the source's voices unseen, and that is how a stopped sound gets
        // released below.
        if (s->m_state != AudioSource::State::Playing && s->m_oneShots.empty()) continue;   // most are idle
        float spatialGain = 1.0f;
        ALfloat pos[3] = {0, 0, 0};
        const float blend = clamp01(s->spatialBlend);
        if (blend > 0) {
            const Vec3 rel = inv * (s->transform().position() - lpos);
            const float d = rel.length();
            // Keeps the division below away from zero, and the next line keeps the clamp's bounds
            // in order even if maxDistance is below minDistance.
            const float minD = std::max(s->minDistance, 1e-3f);
            const float maxD = std::max(s->maxDistance, minD);
            const float dc = std::clamp(d, minD, maxD);
            // Blend mixes a flat gain with one falling as minD / distance. With blend 0.5, minD 1
            // and distance 4 it is 0.5 + 0.5 * 0.25 = 0.625. Past maxDistance the gain stops
            // falling but does not reach zero.
            spatialGain = (1.0f - blend) + blend * (minD / dc);
            // Only the direction matters to OpenAL here, for panning. Scaling it by blend pulls a
            // partly spatial sound towards the listener, and so towards the centre.
            const Vec3 dir = rel.normalised() * blend;
            pos[0] = dir.x;
            pos[1] = dir.y;
            pos[2] = -dir.z;
        }
        const float base = clamp01(s->volume) * spatialGain * kindGain[s->kind == AudioSource::Kind::Music ? 1 : 0];
        const float pitch = safePitch(s->pitch);

        if (s->m_state == AudioSource::State::Playing && s->clip) {
            Voice& v = m.mains[s];
            bool fresh = false;
            // Swapping the clip on a playing source also brings up a new voice, though the logical
            // start time stays as it was.
            if (!v.source || v.serial != s->m_playSerial || v.clip != s->clip)
                fresh = m.start(v, s->clip, s->loop, s->m_playSerial);
            // If no voice could be made the entry stays unseen, is erased below and is tried again
            // at the next sync.
            if (v.source) {
                v.seen = true;
                alSourcei(v.source, AL_LOOPING, s->loop ? AL_TRUE : AL_FALSE);
                alSourcef(v.source, AL_GAIN, base);
                alSourcef(v.source, AL_PITCH, pitch);
                alSourcefv(v.source, AL_POSITION, pos);
                if (fresh) alSourcePlay(v.source);
            }
        }
        if (!s->m_oneShots.empty()) {
            std::vector<Voice>& vs = m.shots[s];
            for (const auto& o : s->m_oneShots) {
                auto it = std::find_if(vs.begin(), vs.end(), [&](const Voice& v) { return v.serial == o.serial; });
                bool fresh = false;
                if (it == vs.end()) {
                    Voice v;
                    // On failure the one-shot stays in the source's list, so the next sync tries
                    // again until its time has run out.
                    if (!m.start(v, o.clip, false, o.serial)) continue;
                    vs.push_back(std::move(v));
                    // push_back may move the vector's storage, so the iterator is taken afresh.
                    it = vs.end() - 1;
                    fresh = true;
                }
                it->seen = true;
                // The scale has no upper limit: volume 0.5 with scale 2 gives the full gain of 1.
                // Negative scales are silent.
                alSourcef(it->source, AL_GAIN, base * std::max(0.0f, o.volumeScale));
                alSourcef(it->source, AL_PITCH, pitch);
                alSourcefv(it->source, AL_POSITION, pos);
                if (fresh) alSourcePlay(it->source);
            }
        }
    }

    for (auto it = m.mains.begin(); it != m.mains.end();) {
        if (!it->second.seen) {
            Impl::release(it->second);
            it = m.mains.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m.shots.begin(); it != m.shots.end();) {
        std::erase_if(it->second, [](Voice& v) {
            if (v.seen) return false;
            Impl::release(v);
            return true;
        });
        if (it->second.empty()) it = m.shots.erase(it);
        else ++it;
    }
}

float audioRms(const std::vector<float>& samples) {
    // Avoids dividing by zero. Otherwise this is the root of the mean square, so 0.5 and -0.5 give
    // 0.5; the sum is kept in double so long recordings lose little precision.
    if (samples.empty()) return 0;
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    return float(std::sqrt(sum / double(samples.size())));
}

void registerAudioComponents() {
    registerComponent<AudioSource>("AudioSource");
    registerComponent<AudioListener>("AudioListener");
}

}  // namespace platform
