// The gameplay scene's controller ("GamePlay"): spawns the chosen car, fills
// the city with traffic, runs the HUD buttons and the back key (pause, quit
// dialog, garage, reset, camera, driving model, sirens), the water respawn,
// and the fuel gauge with its empty-tank window and advert refuels.
//
// One per scene, reached through `instance` (null when no gameplay scene is
// loaded; callers check). Every wait and timer counts scaled time, so the
// pause and quit dialogs (time scale 0) stop the fuel and the respawn fade.
#pragma once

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
class TouchButtons;
class Collider;
}  // namespace platform

class GameManager : public platform::Behaviour {
public:
    // ---- wired from the scene (names are the scene file's field names)
    static GameManager* instance;
    // Points the parts below the game flow (the advert manager's fuel reward, the
    // sirens' HUD icon) at the live controller; awake does it, onDestroy undoes it.
    static void connectHooks();

    int32_t PlayerCarNo = 0;                                  // from "PlayerNo" on the first frame
    std::vector<platform::Ref<platform::GameObject>> PlayerCars;   // car templates, garage order
    platform::Ref<platform::GameObject> MainCamera;           // carries the chase camera
    platform::Ref<platform::GameObject> GamePlayPanel;
    platform::Ref<platform::GameObject> QuitPanel;
    platform::Ref<platform::GameObject> PausePanel;
    platform::Ref<platform::GameObject> ObjForTraffic;        // traffic anchor, rides on the car
    platform::Ref<platform::GameObject> Fuel_Panel;           // children 2 and 3: its refuel buttons
    platform::Ref<platform::GameObject> VideoIconFor2xFuel;
    platform::Ref<platform::GameObject> loading_advert_panel;
    platform::Ref<platform::GameObject> blackScreen;
    platform::Ref<platform::GameObject> SirenOffPng;          // shown while the car's sirens are on
    platform::Ref<platform::GameObject> HighScore;            // child 0: big-air text, child 1: high-jump text
    platform::Ref<platform::Transform> PositionToCreatePlayer;
    platform::Ref<platform::Text> CashText;
    platform::Ref<platform::Text> bigAirText;
    platform::Ref<platform::Text> Jumptext;
    platform::Ref<platform::AudioSource> Source;              // taken from this object on the first frame
    std::shared_ptr<platform::AudioClip> click;
    platform::Ref<platform::GameObject> CurrentPlayerVehicle;
    std::vector<platform::Ref<platform::GameObject>> Respawn_Objects;
    std::vector<float> Dist = std::vector<float>(6);          // grows to the number of respawn points

    // fuel
    bool Fill_fuel_start = false;                             // the fuel window's gauge is refilling
    platform::Ref<platform::Image> fill_Image;                // main gauge, 1 = full
    platform::Ref<platform::Image> fill_img_on_panel;
    platform::Ref<platform::Image> extraFuelFillImg;
    int32_t count = 120;                                      // seconds left in the draining tank
    bool ExtraFueling = false;                                // the rewarded extra tank is draining

    platform::Ref<platform::TouchButtons> mobileButtons;
    bool respawingOnce = false;                               // a water respawn is running

    // ---- operations (buttons, trigger zones, the advert manager)
    // Resets, put-backs and respawns so far: each lifts or moves the car (see Booster).
    int Lifts() const { return m_lifts; }
    void UpdateCash(int32_t amount);
    void Quit(std::string command);                           // "Open", "No", "Rate", "Yes"
    void Pause_Resume();
    void BackToHome();
    void ResetCar();
    void ChangeCamera();
    void ChangeControl(std::string name);                     // "Drift", "Simulator", "Arcade"
    void DroppedIntoWater();
    void PoiceSirenSetting();
    void OnClickFuelFill();
    void FuelAD();
    void CallAd();
    void WatchRewardVideoAD();
    void RewardForFuel();

    // Steps run by name (timers) or by the video service; public so the
    // console and tests can reach them.
    void Timer_Start();
    void FuelEndWindow();
    void fillfuel();
    void show_admobFuel();
    void LoadInterstitial();
    // Result of the second video-advert service: 0 failed, 1 skipped, 2 finished.
    void ResultCallback(int result);

    // Window focus: losing it while driving opens the pause dialog.
    void OnApplicationFocus(bool hasFocus);

    // The HUD's reset button and the R key: the first press is ResetCar; a second one
    // within kSecondResetSeconds puts the car on the nearest lane point, facing along it.
    void ResetPressed();
    // Puts the car at rest on the nearest lane point of the traffic network, facing along
    // the lane (the nearest respawn point, facing its way, when there is no network).
    void PutOnNearestLane();
    platform::Ref<platform::GameObject> StuckHint;            // "press R twice" hint, shown when stuck
    // One mark per driving model (simulator, semi-arcade, drift): shown on the model in use.
    std::vector<platform::Ref<platform::GameObject>> DrivingModelMarks;

    // ---- engine hooks
    void awake() override;
    void start() override;
    void update() override;
    void onDestroy() override;
    void reflect(platform::Fields& f) override;

    // ---- our own helpers
    // Upper bound on traffic spawn attempts in the first frame.
    static constexpr int kMaxSpawnAttempts = 2000;
    static constexpr int kTrafficCars = 50;
    static constexpr int kTankSeconds = 120;
    static constexpr float kFuelPerTick = 0.0084f;
    static constexpr float kSecondResetSeconds = 2.0f;
    static constexpr float kStuckHintSeconds = 4.0f;          // without progress before the hint shows
    static constexpr float kProgressMetres = 2.0f;
    static constexpr float kStillCameraClearance = 5.0f;      // metres from the car's middle
    static constexpr const char* kVideoLoadingCaption = "VIDEO LOADING...";
    static constexpr float kVideoLoadingSeconds = 10.0f;      // then the offer reads as before
    // The state the screen is in now (for the focus rule and the console).
    void keyboardShortcuts();
    bool isDriving() const;
    // True when `other` belongs to the current player vehicle: a collider of the car or
    // of one of its children, or one on a body that is (what coins and water zones ask
    // of whatever enters them). False while there is no car.
    bool isPlayerCar(platform::Collider& other) const;

private:
    void attachOptions();
    void watchProgress();
    void markDrivingModel();
    void keepStillCameraOutOfTheCar();
    void videoLoadingState();
    platform::Routine waitAdvertFuel();
    platform::Routine respawnFade();
    void wireSirenToTraffic();
    void createTraffic();
    void respawn();
    void applySound();
    void playClick(float volume);
    void spawnCar(platform::Vec3 position, platform::Quat rotation);
    void noteLift();
    int m_lifts = 0;   // resets, put-backs and respawns so far (Lifts)
    void pointCameraAt(platform::GameObject* car);
    void setChaseCameraEnabled(bool on);
    void stopEngine();
    void startEngine();
    void resetMainBanners();

    float m_lastResetAt = -1e9f;          // real seconds of the last reset press
    platform::Vec3 m_progressFrom;        // where the car stood when the progress watch began
    float m_progressSince = 0;            // real seconds
    std::string m_videoCaption;           // the fuel video offer's own caption
    float m_videoLoadingUntil = -1;       // real seconds; < 0: not loading
};

static_assert(requires(GameManager g) {
    g.PlayerCarNo; g.PlayerCars; g.Fill_fuel_start; g.respawingOnce; g.Dist; g.SirenOffPng;
    g.RewardForFuel(); g.DroppedIntoWater(); g.PoiceSirenSetting();
});
