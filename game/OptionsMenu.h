// The options menu: graphics quality, music and effects volumes, full screen, the on-screen
// driving buttons' size and opacity, and the driving keys (press a key to assign; reset to
// the game's own). Built in code on a scene's canvas by attach() (the menu scene's and the
// gameplay scene's), over everything else on it; the host's OPTIONS button opens it and the
// host's back key goes to back(). Every choice goes through game::options::change, so it
// is checked, applied at once and kept for the next run (user_options.h).
#pragma once

#include "game/user_options.h"
#include "platform/scene/scene.h"

#include <string>
#include <vector>

namespace platform {
class Text;
class Image;
}  // namespace platform

class OptionsMenu : public platform::Behaviour {
public:
    // The menu of the scene now (null when none is attached).
    static OptionsMenu* instance;
    // Builds the menu (closed) as the last child of `canvas`, and returns it.
    static OptionsMenu* attach(platform::GameObject& canvas);
    // Adds a caption button ("OPTIONS") on `parent` that opens this menu (the hosts' own).
    platform::GameObject* openButton(platform::GameObject& parent, platform::Vec2 anchor, platform::Vec2 position,
                                     platform::Vec2 size);

    bool isOpen() const;
    // The back key: stops waiting for a key, else closes the menu. False when it was closed.
    bool back();

    // ---- what the buttons call (by name)
    void Open();
    void Close();
    void Quality(std::string level);          // auto, low, medium, high
    void Step(std::string keyAndDirection);    // "audio.musicVolume +", "input.touchScale -"
    void Fullscreen();                         // toggles
    void Remap(std::string slot);              // user_options.h's slot names; the next key pressed
    void ResetControls();

    // The object that shows while the menu is open ("Panel" under this one).
    platform::GameObject* panel() const { return m_panel.get(); }
    // The slot waiting for a key, or Slot::Count.
    game::options::Slot waitingSlot() const { return m_waiting; }

    void awake() override;
    void update() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;

private:
    void build();
    void refresh();
    platform::Ref<platform::GameObject> m_panel;
    // What refresh() fills in.
    struct Stepper {
        std::string key;
        double step, lo, hi;
        bool percent;   // shown as a share of full ("70%") rather than steps ("7")
        platform::Ref<platform::Image> fill;
        platform::Ref<platform::Text> value;
    };
    std::vector<Stepper> m_steppers;
    std::vector<std::pair<std::string, platform::Ref<platform::GameObject>>> m_qualityButtons;
    platform::Ref<platform::GameObject> m_fullscreenButton;
    std::vector<platform::Ref<platform::GameObject>> m_slotButtons;   // by slot
    game::options::Slot m_waiting = game::options::Slot::Count;
};
