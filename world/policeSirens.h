// Siren lights and sound of a car with police lights.
//
// Each light (a lens flare) runs a countdown; when it runs out the light flips
// between dark and `brightness`. The countdowns come from one of six timing
// patterns chosen by `vehicleID`; when the last light of the list flips, every
// countdown restarts, which makes the cycle. Countdowns use scaled frame time,
// so the lights freeze while the game is paused.
//
// In the "GamePlay" scene the siren sound starts a second after creation; in
// any other scene (the garage) the lights flash and the audio source is
// switched off.
//
// `Instance` is the set created last; only player-drivable cars carry sirens,
// so in the gameplay scene it is the player's car. It reads null when that set
// is gone (or none was ever created): callers check it before use.
#pragma once

#include "platform/scene/scene.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {
class LensFlare;
class AudioSource;
}  // namespace platform

// The countdown of one siren light.
struct SirenTiming {
    bool enabled = false;   // the countdown is running
    float timer = 0.0f;     // seconds left until the light flips

    void reflect(platform::Fields& f);
};

class policeSirens : public platform::Behaviour {
public:
    // ---- wired from the scene
    bool moop_enabled = true;                                // sirens on: the lights flash only while set
    int32_t vehicleID = 0;                                   // timing pattern, 1 to 6
    float brightness = 0.5f;                                 // brightness of a light that is on
    std::vector<platform::Ref<platform::LensFlare>> Sirens;  // the lights, in pattern order
    std::vector<SirenTiming> SirenTimer;                     // one per light, made at creation
    platform::Ref<platform::AudioSource> sirenAudio;         // taken from this object at creation
    static platform::Ref<policeSirens> Instance;             // the set created last
    // Shows or hides the HUD's siren icon: the gameplay controller sets it
    // while it lives; unset, the icon is simply not there to follow.
    static std::function<void(bool)> showSirenIcon;

    // Toggles lights, sound and the HUD's siren icon together (the gameplay siren button).
    void AlarmSet();
    // Toggles flashing and sound; the light objects stay as they are.
    void ToggleSirens();
    // Start or stop only the sound, when the sirens are on.
    void AlarmOn();
    void AlarmOff();
    // Reloads every countdown from the pattern; init also creates the records.
    void SirenCounterReset(bool init);
    // Switches every light component on or off.
    void setLightState(bool state);

    void reflect(platform::Fields& f) override;
    void awake() override;
    void update() override;

private:
    // Initial countdown of light i in the current pattern; false when the pattern leaves it alone.
    bool patternDelay(size_t i, float& delay) const;
    void setSirenIcon(bool on);
};

static_assert(requires(policeSirens p) {
    p.moop_enabled; p.vehicleID; p.brightness; p.Sirens; p.SirenTimer; p.sirenAudio; policeSirens::Instance;
    p.AlarmSet(); p.ToggleSirens(); p.AlarmOn(); p.AlarmOff(); p.SirenCounterReset(true); p.setLightState(true);
});
