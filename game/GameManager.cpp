/*
 * Runs one driving session: spawns the chosen car and its traffic, then handles the dialogs,
 * resets, water respawn, fuel and coin balance. The frame update polls keys and animates the
 * refuelling gauge, while a one-second timer drains the tank and opens the fuel dialog once it is
 * empty. Camera, siren, traffic anchor and engine calls all go through CurrentPlayerVehicle, so
 * replacing the car means wiring them again. Panel visibility doubles as game state: isDriving()
 * derives from it whether the HUD's actions may run. Coins and sound live in the prefs store,
 * driving model and camera mode in the session.
 */
#include "game/GameManager.h"

#include "ads/AdmobManager.h"
#include "common/bindings.h"
#include "crosspromo/CPX_Manager.h"
#include "game/OptionsMenu.h"
#include "game/keys.h"
#include "game/session.h"
#include "game/ui_util.h"
#include "game/video_ads.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/device/device.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"
#include "traffic/TrafficLaneManager.h"
#include "world/UnfreezeManager.h"
#include "world/policeSirens.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace platform;
using game::detail::show;
using game::detail::visible;
namespace keys = game::keys;

GameManager* GameManager::instance = nullptr;

// ---------------------------------------------------------------- creation and first frame

void GameManager::connectHooks() {
    // Neither hook captures the manager; each looks up instance when called, so a call that comes
    // while there is no manager does nothing.
    AdmobManager::rewardForFuel = [] { if (instance) instance->RewardForFuel(); };
    policeSirens::showSirenIcon = [](bool on) {
        if (instance && instance->SirenOffPng) instance->SirenOffPng->setActive(on);
    };
}

void GameManager::awake() {
    instance = this;
    connectHooks();
    device::setSleepTimeout(device::kNeverSleep);
}

void GameManager::onDestroy() {
    // Another manager may already have taken over instance and the hooks in its awake(); the old
    // one must then leave them alone.
    if (instance != this) return;
    instance = nullptr;
    AdmobManager::rewardForFuel = nullptr;
    policeSirens::showSirenIcon = nullptr;
}

void GameManager::start() {
    PlayerCarNo = prefs::getInt(keys::kPlayerNo, 0);
    // The stored number may come from a longer car list. With an empty list car 0 is out of range
    // as well; spawnCar() checks again and leaves the game without a car.
    if (PlayerCarNo < 0 || PlayerCarNo >= int(PlayerCars.size())) {
        log::error("GameManager: PlayerNo " + std::to_string(PlayerCarNo) + " is outside the " +
                   std::to_string(PlayerCars.size()) + " car templates; using car 0");
        PlayerCarNo = 0;
    }
    // A driving model chosen earlier in this run applies to the new car too.
    if (auto model = game::session::drivingModel()) vehicle::setDrivingModel(static_cast<DrivingModel>(*model));

    Transform* at = PositionToCreatePlayer.get();
    spawnCar(at ? at->position() : Vec3{}, at ? at->rotation() : Quat{});
    Source = getComponent<AudioSource>();
    pointCameraAt(CurrentPlayerVehicle.get());
    if (auto mode = game::session::cameraMode())
        if (auto* cam = MainCamera ? MainCamera->getComponent<ChaseCamera>() : nullptr) cam->mode = *mode;
    show(GamePlayPanel, true);
    attachOptions();
    // A gamepad drives the car on the HUD (its buttons have keys and pad buttons of their
    // own); the menus' focus is for the dialogs, where it starts on the one that stays.
    game::detail::keepOffFocus(GamePlayPanel);
    game::detail::focusFirst(QuitPanel, "Box/No");
    markDrivingModel();
    // The siren icon follows the car: a police car starts with its sirens on.
    GameObject* car = CurrentPlayerVehicle.get();
    show(SirenOffPng, car && car->getComponentInChildren<policeSirens>(true));
    createTraffic();
    // Adding nothing leaves the balance as it is but fills in the coin text on the HUD.
    UpdateCash(0);
    applySound();
    if (UnfreezeManager::Instance) UnfreezeManager::Instance->ShowAllPhysicalObjects();
    invokeRepeating("Timer_Start", 1.0f, 1.0f);
    if (AdmobManager::instance) AdmobManager::instance->RequestInterstitial(false);
}

void GameManager::createTraffic() {
    GameObject* anchor = ObjForTraffic.get();
    GameObject* car = CurrentPlayerVehicle.get();
    // The traffic manager watches this anchor and not the car itself, so ChangeControl() can swap
    // cars by moving the anchor, without registering a new transform.
    if (anchor && car) {
        anchor->transform().setParent(&car->transform());
        anchor->transform().setLocalPosition(Vec3{});
    }
    TrafficLaneManager* traffic = TrafficLaneManager::Instance;
    if (!traffic) {
        log::error("GameManager: no traffic manager in the scene; driving without traffic");
        return;
    }
    traffic->SetActiveMap(0);
    if (anchor) traffic->AddMonitoredTransform(&anchor->transform());
    wireSirenToTraffic();
    // A map whose lanes cannot hold the wanted cars would otherwise never let the first frame end.
    int attempts = 0;
    while (traffic->TotalAIVehicles < kTrafficCars && attempts < kMaxSpawnAttempts) {
        traffic->SpawnRandomTrafficVehicle(-1, -1);
        ++attempts;
    }
    std::string line = "GameManager: " + std::to_string(traffic->TotalAIVehicles) + " traffic cars placed in " +
                       std::to_string(attempts) + " attempts";
    // Too few cars is reported but does not stop the game; the drive goes on with those that were
    // placed.
    if (traffic->TotalAIVehicles < kTrafficCars) log::error(line + " (wanted " + std::to_string(kTrafficCars) + ")");
    else log::info(line);
}

// Leaves CurrentPlayerVehicle null when the index is out of range or the template is gone, so
// every user of it has to cope with having no car.
void GameManager::spawnCar(Vec3 position, Quat rotation) {
    GameObject* tmpl = PlayerCarNo >= 0 && PlayerCarNo < int(PlayerCars.size()) ? PlayerCars[PlayerCarNo].get()
                                                                                    : nullptr;
    if (!tmpl) {
        log::error("GameManager: no car template at index " + std::to_string(PlayerCarNo));
        CurrentPlayerVehicle = nullptr;
        return;
    }
    CurrentPlayerVehicle = instantiate(tmpl, position, rotation);
}

// ---------------------------------------------------------------- each frame

void GameManager::update() {
    // Comes before the advert check because a video that is showing is one of the things that end
    // the loading caption; after the return below it would not be noticed until the advert closed.
    videoLoadingState();
    // Under a full-screen advert the game is held, as on a phone: keys and focus belong to it.
    if (adsdk::fullScreenShowing()) return;
    if (Input::focusLostThisFrame()) OnApplicationFocus(false);
    watchProgress();
    keepStillCameraOutOfTheCar();
    // The options menu, open over the pause dialog, takes the keys (the back key closes it).
    if (OptionsMenu::instance && OptionsMenu::instance->isOpen()) {
        if (backPressed()) OptionsMenu::instance->back();
    } else if (backPressed()) {
        // One press acts on one dialog. With the tank empty the HUD is hidden and neither dialog
        // is open, so the back key does nothing until the car is refuelled.
        if (visible(PausePanel)) Pause_Resume();
        else if (visible(QuitPanel)) Quit("No");
        else if (visible(GamePlayPanel) && !visible(loading_advert_panel)) Quit("Open");
    } else {
        // Skipped in a frame with a back press or an open options menu, so a key bound to both
        // back and pause cannot open a dialog and close it again at once.
        keyboardShortcuts();
    }
    if (Fill_fuel_start) {
        // A full gauge takes five seconds: at 60 frames a second each frame adds 1/300. The
        // panel's gauge then copies the clamped value, so the two cannot drift apart.
        game::detail::setFill(fill_Image, game::detail::fill(fill_Image) + Time::deltaTime() / 5.0f);
        game::detail::setFill(fill_img_on_panel, game::detail::fill(fill_Image));
        // The image clamps the fill, so the gauge lands on exactly 1.
        if (game::detail::fill(fill_Image) >= 1.0f || !fill_Image) fillfuel();
    }
}

// Keys and gamepad buttons for the HUD's buttons (the actions of common/bindings.h): pause
// and resume, the camera, the reset, the sirens. They act only where the buttons could be
// pressed. F3 shows or hides the traffic debug view at any time.
void GameManager::keyboardShortcuts() {
    if (Input::getKeyDown(Key::F3) && TrafficLaneManager::Instance) TrafficLaneManager::Instance->ToggleDebugView();
    // Resuming makes isDriving() true at once, so the return keeps a camera, reset or siren press
    // of the same frame from acting on the drive just resumed.
    if (Input::getActionDown("pause") && (isDriving() || visible(PausePanel))) {
        Pause_Resume();
        return;
    }
    if (!isDriving()) return;
    if (Input::getActionDown("camera")) ChangeCamera();
    if (Input::getActionDown("reset")) ResetPressed();
    if (Input::getActionDown("sirens")) PoiceSirenSetting();
}

// The first press resets the car where it is; a second one within kSecondResetSeconds puts it on
// the nearest lane instead. Only this second case plays a click here, since ResetCar() plays its
// own.
void GameManager::ResetPressed() {
    const float now = Time::realtimeSinceStartup();
    if (now - m_lastResetAt <= kSecondResetSeconds) {
        // Far enough in the past that the next press cannot fall within kSecondResetSeconds of it.
        m_lastResetAt = -1e9f;   // a third press starts over with a plain reset
        playClick(0.5f);
        PutOnNearestLane();
        return;
    }
    m_lastResetAt = now;
    ResetCar();
}

// Walks sample points along the lanes of the active map, keeps the one nearest to the car and
// turns the car along the lane there. Without a usable lane the nearest respawn point serves
// instead, with its own rotation.
void GameManager::PutOnNearestLane() {
    GameObject* car = CurrentPlayerVehicle.get();
    if (!car) return;
    const Vec3 at = car->transform().position();
    Vec3 best, dir;
    float bestD = std::numeric_limits<float>::infinity();
    TrafficLaneManager* traffic = TrafficLaneManager::Instance;
    if (traffic && traffic->ActiveMapTrafficData) {
        // Lanes of the roads between junctions, sampled every few metres.
        for (const TrafficRoadData& road : traffic->ActiveMapTrafficData->RoadData) {
            if (road.RoadClosed || road.IntersectionID >= 0) continue;
            for (const TrafficLaneData& lane : road.Lanes) {
                // A 90 m lane gets 30 steps. Lanes under 9 m still get 2, and the cap of 200 is
                // reached at 600 m, so on a 1,200 m lane the samples lie about 6 m apart.
                const int steps = std::clamp(int(lane.Curve.Length / 3.0f), 2, 200);
                Vec3 prev = lane.Curve.position(0);
                // Starts at 1 because a sample needs the one before it for a direction; the lane's
                // very first point is therefore never picked itself.
                for (int i = 1; i <= steps; ++i) {
                    const Vec3 p = lane.Curve.position(float(i) / float(steps));
                    const float d = (p - at).length();
                    // Two samples in the same spot would give a zero direction and so no heading;
                    // such a sample is passed over even if it is the nearest.
                    if (d < bestD && (p - prev).length() > 1e-3f) {
                        bestD = d;
                        best = p;
                        dir = p - prev;
                    }
                    prev = p;
                }
            }
        }
    }
    Quat rot;
    if (bestD < std::numeric_limits<float>::infinity()) {
        // Yaw is measured from +Z towards +X: a lane running along +X gives atan2(1, 0), which is
        // 90 degrees. Pitch and roll stay zero, so the car comes back upright even if it lay on
        // its roof.
        rot = Quat::euler(0, std::atan2(dir.x, dir.z) * kRad2Deg, 0);
    } else {
        GameObject* point = nullptr;
        for (const auto& p : Respawn_Objects)
            if (p && (!point || (p->transform().position() - at).length() <
                                    (point->transform().position() - at).length()))
                point = p.get();
        // With neither lane nor respawn point the car stays untouched: its speed is kept and no
        // lift is counted.
        if (!point) return;
        best = point->transform().position();
        rot = point->transform().rotation();
    }
    // Speed and spin are cleared, or the car would leave the lane with the motion it had before
    // the move.
    if (auto* rb = car->getComponent<RigidBody>()) {
        rb->setVelocity(Vec3{});
        rb->setAngularVelocity(Vec3{});
    }
    // On the road (the car's root is at its wheels' bottom): no drop, so no jump to score.
    car->transform().setPositionAndRotation(best + Vec3{0, 0.05f, 0}, rot);
    noteLift();
    if (auto* cam = MainCamera ? MainCamera->getComponent<ChaseCamera>() : nullptr) cam->snap();
    // The stuck watch starts afresh from here. A short move could stay within kProgressMetres of
    // the old mark, and with the old start time the hint would come straight back.
    m_progressFrom = car->transform().position();
    m_progressSince = Time::realtimeSinceStartup();
    show(StuckHint, false);
}

// While the chase camera stands still (dry tank, water respawn) the car may roll back into
// it: the camera then steps back from the car, looking at it, so no view is ever from inside
// the body.
void GameManager::keepStillCameraOutOfTheCar() {
    auto* cam = MainCamera ? MainCamera->getComponent<ChaseCamera>() : nullptr;
    GameObject* car = CurrentPlayerVehicle.get();
    // An enabled chase camera places itself; only a disabled one stands still and needs this
    // check.
    if (!cam || cam->enabled() || !car) return;
    Transform& t = MainCamera->transform();
    const Vec3 centre = car->transform().position() + Vec3{0, 0.8f, 0};
    Vec3 away = t.position() - centre;
    // Only the horizontal distance counts, so a camera high above the car still has to step aside.
    away.y = 0;
    if (away.length() >= kStillCameraClearance) return;
    // A camera straight above the centre gives no direction to step in, so it goes behind the car.
    if (away.length() < 1e-3f) away = -car->transform().forward();
    // The camera ends up kStillCameraClearance away from the centre and 1.5 m above it. As the
    // centre is 0.8 m over the car's root, that is 2.3 m above the root on level ground.
    const Vec3 at = centre + away.normalised() * kStillCameraClearance + Vec3{0, 1.5f, 0};
    t.setPositionAndRotation(at, Quat::lookRotation(centre - at, Vec3::up()));
}

// The hint to press R twice shows after a few seconds of trying to drive (throttle or brake
// held) without getting anywhere, and goes once the car gets going again.
void GameManager::watchProgress() {
    GameObject* car = CurrentPlayerVehicle.get();
    const float now = Time::realtimeSinceStartup();
    // The clock here is real time, which runs on while the game is paused. Moving the mark along
    // in every state but driving keeps time spent in dialogs or a respawn from counting as being
    // stuck.
    if (!car || !isDriving() || Time::timeScale() == 0) {
        m_progressSince = now;
        if (car) m_progressFrom = car->transform().position();
        show(StuckHint, false);
        return;
    }
    const Vec3 p = car->transform().position();
    // Only a player who is trying to drive is stuck; one who waits is not.
    const bool trying = Input::getAxis("throttle") > 0.1f || Input::getAxis("brake") > 0.1f;
    // Once the hint is up this branch is skipped, so letting go of the pedals does not hide it;
    // the car has to cover kProgressMetres first.
    if (!trying && !visible(StuckHint)) {
        m_progressFrom = p;
        m_progressSince = now;
    } else if ((p - m_progressFrom).length() > kProgressMetres) {
        // Progress is the straight distance from the last mark, not the path driven: rocking to
        // and fro within kProgressMetres leaves the mark and its time alone, and the hint still
        // comes.
        m_progressFrom = p;
        m_progressSince = now;
        show(StuckHint, false);
    } else if (now - m_progressSince >= kStuckHintSeconds && !visible(StuckHint)) {
        show(StuckHint, true);
    }
}

// The fuel video offer reads "VIDEO LOADING..." from a tap that found no video loaded
// until one has loaded (or a while has passed), so the tap is never lost without a sign.
void GameManager::videoLoadingState() {
    // A negative time means that no loading caption is up, so there is nothing to restore.
    if (m_videoLoadingUntil < 0) return;
    const bool loaded = adsdk::RewardBasedVideoAd::Instance().isLoaded() ||
                        adsdk::RewardBasedVideoAd::Instance().isShowing();
    // Extra fuel ends the wait as well, since the reward has then arrived. Resetting the time to
    // -1 makes the caption go back just once.
    if (loaded || Time::realtimeSinceStartup() >= m_videoLoadingUntil || ExtraFueling) {
        m_videoLoadingUntil = -1;
        if (Text* t = VideoIconFor2xFuel ? VideoIconFor2xFuel->getComponentInChildren<Text>(true) : nullptr)
            t->setText(m_videoCaption);
    }
}

// The common gate for the HUD's keys, the pause on lost focus and the stuck hint. During a water
// respawn it is false although the HUD stays visible, so the car cannot be reset in the middle of
// the sequence.
bool GameManager::isDriving() const {
    return visible(GamePlayPanel) && !visible(PausePanel) && !visible(QuitPanel) && !visible(Fuel_Panel) &&
           !visible(loading_advert_panel) && !respawingOnce;
}

void GameManager::OnApplicationFocus(bool hasFocus) {
    // Pause_Resume() is a toggle: without the isDriving() check, losing focus while paused would
    // resume the game. Getting the focus back does not resume it; the player does that.
    if (!hasFocus && isDriving()) Pause_Resume();
}

bool GameManager::isPlayerCar(Collider& other) const {
    GameObject* car = CurrentPlayerVehicle.get();
    if (!car) return false;
    // The car's wheels and body parts are children of the car, or share its rigid body.
    GameObject* hit = &other.gameObject();
    if (RigidBody* rb = other.attachedRigidbody()) hit = &rb->gameObject();
    return hit->transform().isChildOf(&car->transform());
}

// ---------------------------------------------------------------- buttons

void GameManager::UpdateCash(int32_t amount) {
    // Saturates instead of wrapping round.
    const int64_t sum = int64_t(prefs::getInt(keys::kCash, keys::kCashDefault)) + amount;
    // Summing in 64 bits makes the clamp possible: 2,147,483,640 plus 50 is stored as
    // 2,147,483,647. A negative amount may take the balance below zero, so code that charges the
    // player has to check the price beforehand.
    prefs::setInt(keys::kCash, int32_t(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max()))).ignore();
    // Read back from the store instead of taken from the sum, so the text shows the balance that
    // later reads will see.
    game::detail::setText(CashText, std::to_string(prefs::getInt(keys::kCash, keys::kCashDefault)));
}

void GameManager::applySound() {
    // Only a stored 1 means sound on. Pausing and the quit dialog set the volume to 0 directly, so
    // leaving them goes through here to bring back the player's own choice and not simply full
    // volume.
    AudioListener::setVolume(prefs::getInt(keys::kSound, keys::kSoundDefault) == 1 ? 1.0f : 0.0f);
}

void GameManager::playClick(float volume) {
    if (AudioSource* s = Source.get()) s->playOneShot(click, volume);
}

// The options menu on the HUD's canvas, opened from the pause dialog: its buttons in a row of
// three (resume, options, garage).
void GameManager::attachOptions() {
    GameObject* pause = PausePanel.get();
    Transform* canvas = pause ? pause->transform().parent() : nullptr;
    Transform* box = pause ? pause->transform().find("Box") : nullptr;
    // The menu needs both the canvas above the pause dialog and its "Box"; if either is missing,
    // the dialog keeps its two buttons as they were.
    if (!canvas || !box) return;
    OptionsMenu* options = OptionsMenu::attach(canvas->gameObject());
    for (auto [name, x] : {std::pair{"Resume", -200.0f}, std::pair{"Garage", 200.0f}})
        if (Transform* b = box->find(name))
            if (auto* r = b->gameObject().getComponent<UIRect>()) {
                // Buttons 180 wide centred at -200, 0 and 200 leave gaps of 20 between them; the
                // options button added below takes the middle place, so its size and height have
                // to match these.
                r->setBox({0.5f, 0.5f}, {x, 60}, {180, 80});
                if (Transform* c = b->find("Caption"))
                    if (auto* cr = c->gameObject().getComponent<UIRect>()) cr->setBox({0.5f, 0.5f}, {0, -2.5f}, {168, 75});
            }
    options->openButton(box->gameObject(), {0.5f, 0.5f}, {0, 60}, {180, 80});
}

void GameManager::resetMainBanners() {
    if (CPX_Manager::Instance) CPX_Manager::Instance->ResetMainBanners();
}

void GameManager::Pause_Resume() {
    // The pause dialog's visibility is the only record of being paused, so anything that shows or
    // hides it elsewhere must also set the time scale and the volume.
    if (visible(PausePanel)) {
        Time::setTimeScale(1);
        applySound();
        show(PausePanel, false);
        show(GamePlayPanel, true);
        resetMainBanners();
    } else {
        Time::setTimeScale(0);
        AudioListener::setVolume(0);
        show(PausePanel, true);
        show(GamePlayPanel, false);
    }
    playClick(0.7f);
}

// "Open" holds the game behind the dialog and "No" undoes each of its steps. "Rate" opens the page
// and leaves the dialog up with the game still held; an unknown command does no more than click.
void GameManager::Quit(std::string command) {
    playClick(0.5f);
    if (command == "Open") {
        show(QuitPanel, true);
        show(GamePlayPanel, false);
        Time::setTimeScale(0);
        AudioListener::setVolume(0);
    } else if (command == "No") {
        show(QuitPanel, false);
        show(GamePlayPanel, true);
        Time::setTimeScale(1);
        applySound();
    } else if (command == "Rate") {
        device::openURL(game::detail::gamePageURL()).ignore();
    } else if (command == "Yes") {
        device::quit();
    }
}

void GameManager::BackToHome() {
    playClick(0.7f);
    SceneManager::loadScene("Garage").ignore();
}

// Serves the reset button and also the water respawn, which calls it right after moving the car.
void GameManager::ResetCar() {
    playClick(0.5f);
    if (GameObject* car = CurrentPlayerVehicle.get())
        if (auto* cc = car->getComponent<CarController>()) cc->resetCar();
    noteLift();
}

// Every reset, put-back and respawn is counted: the car's stunt scoring (Booster) reads the
// count each frame, and the drop that follows a lift is no jump.
void GameManager::noteLift() { ++m_lifts; }

void GameManager::ChangeCamera() {
    playClick(0.5f);
    if (auto* cam = MainCamera ? MainCamera->getComponent<ChaseCamera>() : nullptr) {
        cam->nextMode();
        // Kept for the session so that start() gives the next car's camera the same mode.
        game::session::setCameraMode(cam->mode);
    }
}

void GameManager::ChangeControl(std::string name) {
    // An unknown name leaves the driving model alone, but the car is still replaced below by a new
    // one of the same model.
    if (name == "Drift") vehicle::setDrivingModel(DrivingModel::Drift);
    else if (name == "Simulator") vehicle::setDrivingModel(DrivingModel::Simulator);
    else if (name == "Arcade") vehicle::setDrivingModel(DrivingModel::SemiArcade);
    if (name == "Drift" || name == "Simulator" || name == "Arcade")
        game::session::setDrivingModel(static_cast<int>(vehicle::drivingModel()));

    // The model takes effect on a new car, made in place of the old one.
    GameObject* anchor = ObjForTraffic.get();
    // The anchor is a child of the old car and would be destroyed along with it, taking away the
    // transform that the traffic manager watches.
    if (anchor) anchor->transform().setParent(nullptr);
    Vec3 pos;
    Quat rot;
    // The start marker is just the fallback place; when there is an old car, its position and
    // rotation win. Its speed is not carried over.
    if (Transform* at = PositionToCreatePlayer.get()) {
        pos = at->position();
        rot = at->rotation();
    }
    if (GameObject* old = CurrentPlayerVehicle.get()) {
        pos = old->transform().position();
        rot = old->transform().rotation();
        // Out of the physics world at once: the new car takes the same spot in this frame's steps.
        old->setActive(false);
        destroy(old);
    }
    spawnCar(pos, rot);
    GameObject* car = CurrentPlayerVehicle.get();
    pointCameraAt(car);
    // The touch buttons have to look for the vehicle again, because the one they worked on has
    // just been destroyed.
    if (TouchButtons* tb = mobileButtons.get()) tb->findVehicles();
    if (anchor && car) {
        anchor->transform().setParent(&car->transform());
        anchor->transform().setLocalPosition(Vec3{});
    }
    // A new car's sirens start switched on; a car without sirens has no indicator to show.
    show(SirenOffPng, car && car->getComponentInChildren<policeSirens>(true));
    markDrivingModel();
    wireSirenToTraffic();
}

void GameManager::markDrivingModel() {
    const int current = static_cast<int>(vehicle::drivingModel());
    // The marks are matched by index, so their order in DrivingModelMarks must follow the numeric
    // values of DrivingModel.
    for (size_t i = 0; i < DrivingModelMarks.size(); ++i) show(DrivingModelMarks[i], int(i) == current);
}

// Traffic yields to the car's siren while it sounds; a car without sirens has none.
void GameManager::wireSirenToTraffic() {
    TrafficLaneManager* traffic = TrafficLaneManager::Instance;
    if (!traffic) return;
    GameObject* car = CurrentPlayerVehicle.get();
    policeSirens* sirens = car ? car->getComponentInChildren<policeSirens>(true) : nullptr;
    if (!sirens) {
        // Clears what an earlier car may have registered, so traffic does not go on yielding to a
        // siren that is gone.
        traffic->SetPlayerSiren(nullptr, {});
        return;
    }
    // The traffic manager keeps the function and may call it after the car has been destroyed. The
    // Ref then yields null and the answer is false, where a plain pointer would dangle.
    const Ref<policeSirens> ref(sirens);
    traffic->SetPlayerSiren(&car->transform(), [ref] {
        const policeSirens* s = ref.get();
        return s && s->moop_enabled;
    });
}

void GameManager::PoiceSirenSetting() {
    if (policeSirens::Instance) policeSirens::Instance->AlarmSet();
}

// ---------------------------------------------------------------- water respawn

void GameManager::DroppedIntoWater() {
    // Several colliders of the car can touch the water, and it may stay in there for a while; the
    // flag lets one respawn run at a time and is cleared at the end of respawnFade().
    if (respawingOnce) return;
    respawingOnce = true;
    noteLift();   // a fall into the water is no stunt either
    setChaseCameraEnabled(false);
    stopEngine();
    startRoutine(respawnFade());
}

// Takes 4.5 seconds: two with the camera still on the car in the water, one more behind the black
// screen, then the move, and 1.5 for the car to settle unseen before the screen clears.
Routine GameManager::respawnFade() {
    co_await WaitSeconds{2.0f};
    show(blackScreen, true);
    co_await WaitSeconds{1.0f};
    // The order matters: respawn() turns the car back in advance for the turn that ResetCar()
    // adds, and a reset done first would act at the spot in the water.
    respawn();
    ResetCar();
    co_await WaitSeconds{1.5f};
    show(blackScreen, false);
    startEngine();
    // Cleared last, so the HUD's keys and a new fall into the water count only once the engine
    // runs again.
    respawingOnce = false;
}

void GameManager::respawn() {
    GameObject* car = CurrentPlayerVehicle.get();
    if (!car) {
        // The camera was switched off when the fall began, so even without a car it has to come
        // back on.
        setChaseCameraEnabled(true);
        return;
    }
    // One distance per point, however many points the scene has.
    Dist.resize(Respawn_Objects.size());
    Vec3 carPos = car->transform().position();
    int best = -1;
    for (size_t i = 0; i < Respawn_Objects.size(); ++i) {
        GameObject* p = Respawn_Objects[i].get();
        // A missing point gets an infinite distance, which keeps Dist lined up index by index with
        // Respawn_Objects. Of two points equally near, the earlier one wins.
        Dist[i] = p ? (p->transform().position() - carPos).length() : std::numeric_limits<float>::infinity();
        if (p && (best < 0 || Dist[i] < Dist[best])) best = int(i);
    }
    if (best >= 0) {
        // Facing the point's own way (along the road); the reset that follows turns the car
        // 10 degrees further, so it starts turned back by as much.
        const Transform& point = Respawn_Objects[best]->transform();
        car->transform().setPositionAndRotation(point.position(),
                                                point.rotation() * Quat::euler(0, -10.0f, 0));
    }
    else log::error("GameManager: no respawn point in the scene; the car stays where it is");
    // Only after the move, so the camera takes up the chase at the new place and not at the water.
    setChaseCameraEnabled(true);
}

// ---------------------------------------------------------------- fuel

void GameManager::Timer_Start() {
    // One counter serves both tanks. While the extra one is in use, count belongs to it and the
    // main gauge stands still; when it runs out, the main tank starts from kTankSeconds, matching
    // the full gauge that RewardForFuel() set.
    if (ExtraFueling) {
        if (count > 0) {
            --count;
            game::detail::setFill(extraFuelFillImg, game::detail::fill(extraFuelFillImg) - kFuelPerTick);
        } else {
            ExtraFueling = false;
            // Many small subtractions may leave a sliver on the gauge; it is set to exactly empty.
            game::detail::setFill(extraFuelFillImg, 0);
            show(VideoIconFor2xFuel, true);
            count = kTankSeconds;
        }
        return;
    }
    if (count > 0) {
        --count;
        game::detail::setFill(fill_Image, game::detail::fill(fill_Image) - kFuelPerTick);
        // Asked for with 60 ticks left in the main tank, so an advert has time to load before the
        // fuel dialog may want one.
        if (count == 60 && AdmobManager::instance && !AdmobManager::instance->IsInterstitialReady())
            AdmobManager::instance->RequestInterstitial(false);
        return;
    }
    // Reached one tick after count has come down to 0. Cancelling the timer makes this run once
    // per tank; otherwise each further tick would schedule the fuel window again.
    setChaseCameraEnabled(false);
    cancelInvoke("Timer_Start");
    stopEngine();
    show(GamePlayPanel, false);
    invoke("FuelEndWindow", 2.0f);
}

void GameManager::FuelEndWindow() {
    show(Fuel_Panel, true);
    // Children 2 and 3 stay hidden until the gauge is full, when fillfuel() shows them. They are
    // found by position, so reordering the panel's children in the scene would hide the wrong
    // ones.
    show(game::detail::child(Fuel_Panel, 2), false);
    show(game::detail::child(Fuel_Panel, 3), false);
    // From here update() raises both gauges from zero each frame until they are full.
    Fill_fuel_start = true;
    game::detail::setFill(fill_Image, 0);
    game::detail::setFill(fill_img_on_panel, 0);
    resetMainBanners();
}

// Ends the gauge animation only. The seconds in count, the timer and the engine come back in
// OnClickFuelFill().
void GameManager::fillfuel() {
    playClick(0.7f);
    show(game::detail::child(Fuel_Panel, 3), true);
    show(game::detail::child(Fuel_Panel, 2), true);
    Fill_fuel_start = false;
}

// Undoes what the empty tank did: camera, HUD, counter, timer and engine. The advert paths end
// here too, so it must work whether or not the timer is still running.
void GameManager::OnClickFuelFill() {
    playClick(0.7f);
    setChaseCameraEnabled(true);
    show(GamePlayPanel, true);
    show(Fuel_Panel, false);
    count = kTankSeconds;
    // Restarting replaces a timer that may still run, so ticks never double up.
    cancelInvoke("Timer_Start");
    invokeRepeating("Timer_Start", 1.0f, 1.0f);
    startEngine();
    resetMainBanners();
}

void GameManager::FuelAD() {
    if (game::videoads::isReady()) {
        // These two values tell ResultCallback() that the video was started from the fuel dialog,
        // so they have to be stored before it plays. The short delay before CallAd() lets the
        // loading panel appear first.
        prefs::setInt(keys::kHome, 0).ignore();
        prefs::setInt(keys::kOnClick, 1).ignore();
        show(loading_advert_panel, true);
        invoke("CallAd", 0.2f);
    } else {
        show_admobFuel();
    }
}

void GameManager::CallAd() {
    // The result may arrive after the scene has been left; the Ref is null by then and the result
    // is dropped.
    Ref<GameManager> self(this);
    game::videoads::show([self](game::videoads::Result r) {
        if (GameManager* gm = self.get()) gm->ResultCallback(static_cast<int>(r));
    });
}

// The tank is refilled either way: after the interstitial if one is ready, otherwise at once. A
// missing advert therefore never leaves the player without fuel.
void GameManager::show_admobFuel() {
    if (AdmobManager::instance && AdmobManager::instance->IsInterstitialReady()) {
        startRoutine(waitAdvertFuel());
    } else {
        show(loading_advert_panel, false);
        OnClickFuelFill();
        LoadInterstitial();
    }
}

Routine GameManager::waitAdvertFuel() {
    show(loading_advert_panel, true);
    co_await WaitSeconds{1.0f};
    if (AdmobManager::instance) AdmobManager::instance->ShowInterstitial();
    co_await WaitSeconds{1.0f};
    show(loading_advert_panel, false);
    OnClickFuelFill();
    // The drive has already resumed, so this wait delays nothing but the request for the next
    // advert.
    co_await WaitSeconds{3.0f};
    LoadInterstitial();
}

void GameManager::LoadInterstitial() {
    if (AdmobManager::instance) AdmobManager::instance->RequestInterstitial(false);
}

void GameManager::ResultCallback(int result) {
    auto r = static_cast<game::videoads::Result>(result);
    // The result comes in as a plain int, and the cast accepts any number, so values outside the
    // three known results are turned away here.
    if (r != game::videoads::Result::Failed && r != game::videoads::Result::Skipped &&
        r != game::videoads::Result::Finished) {
        log::error("GameManager: unknown video result " + std::to_string(result));
        return;
    }
    if (r == game::videoads::Result::Failed) {
        // Only the loading panel goes; the fuel dialog stays open behind it and the player can try
        // again.
        show(loading_advert_panel, false);
        return;
    }
    if (r == game::videoads::Result::Finished) {
        if (prefs::getInt(keys::kHome) == 0 && prefs::getInt(keys::kOnClick) == 1) {
            show_admobFuel();
            // Cleared after use, so a repeated result for the same click does not refill the tank
            // a second time.
            prefs::setInt(keys::kOnClick, 0).ignore();
        }
    } else if (prefs::getInt(keys::kHome) == 0) {
        log::info("asadddd");
        if (prefs::getInt(keys::kOnClick) == 1) {
            show_admobFuel();
            prefs::setInt(keys::kOnClick, 0).ignore();
        }
    }
    log::info(std::string("No award given. Result was :: ") + game::videoads::name(r));
}

void GameManager::WatchRewardVideoAD() {
    playClick(0.7f);
    // Extra tanks do not stack: a tap while one is in use does nothing more.
    if (ExtraFueling) return;
    prefs::setInt(keys::kAdForCar, 0).ignore();
    prefs::setInt(keys::kAdForFuel, 1).ignore();
    // Read before the call below, because showing the video may use up the loaded one and make it
    // look as if none had been there.
    const bool wasLoaded = adsdk::RewardBasedVideoAd::Instance().isLoaded();
    if (AdmobManager::instance) AdmobManager::instance->ShowRewardBasedVideo();
    if (!wasLoaded && AdmobManager::instance) {
        if (Text* t = VideoIconFor2xFuel ? VideoIconFor2xFuel->getComponentInChildren<Text>(true) : nullptr) {
            // On a second tap during the wait the text already reads as loading; saving it again
            // would lose the real caption for good.
            if (m_videoLoadingUntil < 0) m_videoCaption = t->text();
            t->setText(kVideoLoadingCaption);
        }
        // Each tap without a loaded video pushes the deadline back; videoLoadingState() restores
        // the caption when it passes.
        m_videoLoadingUntil = Time::realtimeSinceStartup() + kVideoLoadingSeconds;
    }
}

// The reward replaces what was left in the main tank: both gauges go to full, count now runs for
// the extra tank, and Timer_Start() returns to a full main tank afterwards.
void GameManager::RewardForFuel() {
    game::detail::setFill(extraFuelFillImg, 1);
    game::detail::setFill(fill_Image, 1);
    ExtraFueling = true;
    count = kTankSeconds;
    // Stays hidden until the extra tank is used up, when Timer_Start() shows the offer again.
    show(VideoIconFor2xFuel, false);
    prefs::setInt(keys::kTotalVideosWatched, prefs::getInt(keys::kTotalVideosWatched, 0) + 1).ignore();
    if (AdmobManager::instance) AdmobManager::instance->RequestRewardedVideo("Fuel");
}

// ---------------------------------------------------------------- the car and its camera

void GameManager::pointCameraAt(GameObject* car) {
    if (!car) return;
    if (auto* cam = MainCamera ? MainCamera->getComponent<ChaseCamera>() : nullptr) cam->setTarget(&car->transform());
}

// Switching it off leaves the camera where it stands; keepStillCameraOutOfTheCar() reads the same
// enabled state to know when to watch the distance.
void GameManager::setChaseCameraEnabled(bool on) {
    if (auto* cam = MainCamera ? MainCamera->getComponent<ChaseCamera>() : nullptr) cam->setEnabled(on);
}

void GameManager::stopEngine() {
    if (GameObject* car = CurrentPlayerVehicle.get())
        if (auto* cc = car->getComponent<CarController>()) cc->stopEngine();
}

void GameManager::startEngine() {
    if (GameObject* car = CurrentPlayerVehicle.get())
        if (auto* cc = car->getComponent<CarController>()) cc->startEngine();
}

// ---------------------------------------------------------------- fields

void GameManager::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("PlayerCarNo", PlayerCarNo);
    f("PlayerCars", PlayerCars);
    f("MainCamera", MainCamera);
    f("GamePlayPanel", GamePlayPanel);
    f("QuitPanel", QuitPanel);
    f("PausePanel", PausePanel);
    f("ObjForTraffic", ObjForTraffic);
    f("Fuel_Panel", Fuel_Panel);
    f("VideoIconFor2xFuel", VideoIconFor2xFuel);
    f("loading_advert_panel", loading_advert_panel);
    f("blackScreen", blackScreen);
    f("SirenOffPng", SirenOffPng);
    f("HighScore", HighScore);
    f("PositionToCreatePlayer", PositionToCreatePlayer);
    f("CashText", CashText);
    f("bigAirText", bigAirText);
    f("Jumptext", Jumptext);
    f("Source", Source);
    f("click", click);
    f("CurrentPlayerVehicle", CurrentPlayerVehicle);
    f("Respawn_Objects", Respawn_Objects);
    f("Dist", Dist);
    f("Fill_fuel_start", Fill_fuel_start);
    f("fill_Image", fill_Image);
    f("fill_img_on_panel", fill_img_on_panel);
    f("extraFuelFillImg", extraFuelFillImg);
    f("count", count);
    f("ExtraFueling", ExtraFueling);
    f("mobileButtons", mobileButtons);
    f("respawingOnce", respawingOnce);
    f("StuckHint", StuckHint);
    f("DrivingModelMarks", DrivingModelMarks);

    // Methods are registered under the names that invoke(), invokeRepeating() and cancelInvoke()
    // use here, such as "Timer_Start", "FuelEndWindow" and "CallAd". A renamed method needs its
    // string changed in both places.
    f.method("UpdateCash", &GameManager::UpdateCash);
    f.method("Quit", &GameManager::Quit);
    f.method("Pause_Resume", &GameManager::Pause_Resume);
    f.method("BackToHome", &GameManager::BackToHome);
    f.method("ResetCar", &GameManager::ResetCar);
    f.method("ChangeCamera", &GameManager::ChangeCamera);
    f.method("ChangeControl", &GameManager::ChangeControl);
    f.method("DroppedIntoWater", &GameManager::DroppedIntoWater);
    f.method("PoiceSirenSetting", &GameManager::PoiceSirenSetting);
    f.method("OnClickFuelFill", &GameManager::OnClickFuelFill);
    f.method("FuelAD", &GameManager::FuelAD);
    f.method("CallAd", &GameManager::CallAd);
    f.method("WatchRewardVideoAD", &GameManager::WatchRewardVideoAD);
    f.method("RewardForFuel", &GameManager::RewardForFuel);
    f.method("Timer_Start", &GameManager::Timer_Start);
    f.method("FuelEndWindow", &GameManager::FuelEndWindow);
    f.method("fillfuel", &GameManager::fillfuel);
    f.method("show_admobFuel", &GameManager::show_admobFuel);
    f.method("LoadInterstitial", &GameManager::LoadInterstitial);
    f.method("ResultCallback", &GameManager::ResultCallback);
    f.method("OnApplicationFocus", &GameManager::OnApplicationFocus);
    f.method("ResetPressed", &GameManager::ResetPressed);
    f.method("PutOnNearestLane", &GameManager::PutOnNearestLane);
}
