// The menu scene's controller ("Garage"): start screen, main menu, garage and
// quit dialog; background loading of "GamePlay" released once Play has run its
// adverts; sound toggle, store pages, animated messages; and the garage's car
// browsing with its three unlock routes (coins, rewarded videos, rating).
//
// One per scene, reached through `instance` (null outside the menu scene).
#pragma once

#include "game/showroom_view.h"
#include "platform/scene/scene.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Text;
class Image;
class AudioSource;
class AudioClip;
class AsyncLoad;
}  // namespace platform

class MainMenu_handler : public platform::Behaviour {
public:
    // ---- wired from the scene
    platform::AsyncLoad* async = nullptr;                   // background load of "GamePlay" (engine-owned)
    platform::Ref<platform::GameObject> Laoding_panel;
    platform::Ref<platform::GameObject> MainMenu_Panel;
    platform::Ref<platform::GameObject> GaragePanel;
    platform::Ref<platform::GameObject> Quit_panel;
    platform::Ref<platform::GameObject> startpanel;
    platform::Ref<platform::GameObject> buy_button;
    platform::Ref<platform::GameObject> car_select_button;
    platform::Ref<platform::GameObject> SoundOn;
    platform::Ref<platform::GameObject> loading_advert_panel;
    platform::Ref<platform::GameObject> rate_to_unlock;
    platform::Ref<platform::GameObject> MainCamera;
    platform::Ref<platform::GameObject> InstructionText;    // child 0 carries the animated text
    platform::Ref<platform::GameObject> TestCamera;
    platform::Ref<platform::GameObject> VideoAdBtn;
    platform::Ref<platform::Text> Cash_text;
    platform::Ref<platform::Text> VideosToWatch;
    platform::Ref<platform::Text> VideosWatched;
    platform::Ref<platform::AudioSource> source;            // taken from this object on the first frame
    bool TestingCamera = false;
    platform::Ref<platform::Image> VideosFillImg;
    std::shared_ptr<platform::AudioClip> button_sound;
    std::vector<platform::Ref<platform::GameObject>> cars;  // garage models, index order
    int32_t Player_no = 0;                                  // car on display
    float ValueForVideoFillBar = 0;
    static MainMenu_handler* instance;
    // Points the advert manager's car reward at the live garage; awake does it,
    // onDestroy undoes it.
    static void connectHooks();
    platform::Ref<platform::GameObject> cpx;
    std::string gameId;                                     // second video service (setting "videoAds.gameId")
    bool testMode = false;                                  // setting "videoAds.testMode"

    // ---- menu operations
    void OnClick_Play();
    void CallAd();
    void MenuToGarage();
    void GarageToMenu();
    void Quit();
    void Quit_Yes();
    void Rate_us();
    void MoreGames();
    void SoundSetting();
    void ShowMessage(std::string message);

    // ---- garage operations
    void Next();
    void Previous();
    void Purchase_vehical();
    void Select_vehicle();
    void WatchRewardVideoAD();
    void RewardForCar();
    void Rate_game_to_unlock_bike();

    // Steps run by name or by the video service (public for the console and tests).
    void Vehical_lock();
    void Load_next_Scene();
    void Start_panel_off();
    void SetInstructionOff();
    void SoundStatus();
    void LoadInterstitial();
    void show_admob();
    void Gameplay_active();
    // Result of the second video-advert service: 0 failed, 1 skipped, 2 finished.
    void ResultCallback(int result);

    void awake() override;
    void start() override;
    void update() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;

    // ---- our own helpers
    static constexpr float kClickVolume = 0.75f;
    static int carPrice(int index) { return 1000 + 500 * (index - 1); }   // index 1..11
    static constexpr int kLastBuyableCar = 11;
    static constexpr int kLastLockedCar = 9;           // lock check covers 1..9
    bool carUnlocked(int index) const;

private:
    void videoCounts();
    platform::Routine garageAdvert();
    platform::Routine playAdvert();
    void playClick();
    void showCar(int index, bool on);
    void resetMainBanners();
    void leaveFailedLoad();
    // Frames the car on show for the screen each frame (showroom_view.h), from the menu
    // camera's view as the scene placed it (taken the first time).
    void frameShowroom();
    void attachOptions();
    game::ShowroomView m_placedView;
    bool m_placedViewTaken = false;
};

static_assert(requires(MainMenu_handler m) {
    m.Player_no; m.ValueForVideoFillBar; m.Laoding_panel; m.RewardForCar(); m.Vehical_lock(); m.Purchase_vehical();
});
