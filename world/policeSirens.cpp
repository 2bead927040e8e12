/*
 * Flashes a list of lights from per-light countdowns and switches a siren sound with them.
 * Creation builds one timing record per light; update counts them down, flips lights whose time
 * has run out, and reloads the whole set when the last record expires. moop_enabled gates both the
 * flashing and the sound-only calls, and the two toggles differ in whether they act on light
 * components or whole light objects.
 */
#include "world/policeSirens.h"

#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/render/render.h"
#include "platform/scene/scenes.h"

platform::Ref<policeSirens> policeSirens::Instance;
std::function<void(bool)> policeSirens::showSirenIcon;

void SirenTiming::reflect(platform::Fields& f) {
    f("enabled", enabled);
    f("timer", timer);
}

void policeSirens::reflect(platform::Fields& f) {
    Behaviour::reflect(f);
    f("moop_enabled", moop_enabled);
    f("vehicleID", vehicleID);
    f("brightness", brightness);
    f("Sirens", Sirens);
    f("SirenTimer", SirenTimer);
    f("sirenAudio", sirenAudio);
    f.method("AlarmSet", &policeSirens::AlarmSet);
    f.method("ToggleSirens", &policeSirens::ToggleSirens);
    f.method("AlarmOn", &policeSirens::AlarmOn);
    f.method("AlarmOff", &policeSirens::AlarmOff);
}

void policeSirens::awake() {
    sirenAudio = getComponent<platform::AudioSource>();
    Instance = this;
    // Done before the audio check, so the lights get their records even on a car with no
    // AudioSource.
    SirenCounterReset(true);
    if (!sirenAudio) {
        platform::log::error("policeSirens on " + gameObject().name() + ": no AudioSource; the sirens stay silent");
        return;
    }
    if (platform::SceneManager::activeSceneName() == "GamePlay") {
        sirenAudio->playDelayed(1.0f);
    } else {
        sirenAudio->stop();
        sirenAudio->setEnabled(false);
    }
}

bool policeSirens::patternDelay(size_t i, float& delay) const {
    // Columns: lights 0-1, lights 2-4, lights 5 and on.
    const int group = i <= 1 ? 0 : (i <= 4 ? 1 : 2);
    // Delays never shrink along the list, which update relies on: no light is still waiting when
    // the last one runs out. Pattern 5 gives lights 0-1 no wait, lights 2-4 0.15 s and the rest
    // 0.25 s.
    switch (vehicleID) {
    case 1: delay = 0.2f; return true;
    case 2: delay = 0.15f; return true;
    case 3:
    case 4: delay = group == 0 ? 0.0f : 0.35f; return true;
    case 5: delay = group == 0 ? 0.0f : (group == 1 ? 0.15f : 0.25f); return true;
    case 6: delay = group == 0 ? 0.0f : (group == 1 ? 0.25f : 0.5f); return true;
    default: return false;
    }
}

void policeSirens::SirenCounterReset(bool init) {
    // Records copied in with the object would not match its lights: start afresh.
    if (init) SirenTimer.clear();
    for (size_t i = 0; i < Sirens.size(); ++i) {
        if (init) SirenTimer.push_back(SirenTiming{});
        if (i >= SirenTimer.size()) break;   // lights added after creation have no record
        SirenTiming& t = SirenTimer[i];
        t.enabled = true;
        float delay = 0;
        if (patternDelay(i, delay)) t.timer = delay;
    }
}

void policeSirens::update() {
    if (!moop_enabled) return;
    const size_t n = std::min(Sirens.size(), SirenTimer.size());
    const float dt = platform::Time::deltaTime();
    for (size_t i = 0; i < n; ++i) {
        SirenTiming& t = SirenTimer[i];
        if (t.enabled) t.timer -= dt;
        if (t.timer <= 0 && t.enabled) {
            t.enabled = false;
            // The reload must follow the line that clears enabled: it sets the flag again for this
            // light too, and the reverse order would leave the last light stopped and the cycle
            // dead. The flip below still happens.
            if (i == n - 1) SirenCounterReset(false);
            if (platform::LensFlare* light = Sirens[i].get())
                light->brightness = light->brightness > 0 ? 0.0f : brightness;
        }
    }
}

void policeSirens::setLightState(bool state) {
    for (auto& light : Sirens)
        if (light) light->setEnabled(state);
}

void policeSirens::ToggleSirens() {
    moop_enabled = !moop_enabled;
    setLightState(moop_enabled);
    if (sirenAudio) {
        // Enabled before play, since the source was switched off along with the sirens.
        sirenAudio->setEnabled(moop_enabled);
        if (moop_enabled) sirenAudio->play();
    }
}

void policeSirens::setSirenIcon(bool on) {
    // Calling an empty std::function throws, hence the test.
    if (showSirenIcon) showSirenIcon(on);
}

void policeSirens::AlarmSet() {
    if (moop_enabled) {
        moop_enabled = false;
        if (sirenAudio) {
            sirenAudio->stop();
            sirenAudio->setEnabled(false);
        }
        setSirenIcon(false);
        // Deactivates whole objects, unlike ToggleSirens, which switches the light components.
        for (auto& light : Sirens)
            if (light) light->gameObject().setActive(false);
    } else {
        moop_enabled = true;
        if (sirenAudio) {
            sirenAudio->setEnabled(true);
            sirenAudio->playDelayed(1.0f);
        }
        setSirenIcon(true);
        for (auto& light : Sirens)
            if (light) light->gameObject().setActive(true);
    }
}

void policeSirens::AlarmOff() {
    if (!moop_enabled || !sirenAudio) return;
    // moop_enabled stays set, so the lights go on flashing in silence and AlarmOn can bring the
    // sound back.
    sirenAudio->stop();
    sirenAudio->setEnabled(false);
}

void policeSirens::AlarmOn() {
    if (!moop_enabled || !sirenAudio) return;
    sirenAudio->setEnabled(true);
    sirenAudio->playDelayed(1.0f);
}
