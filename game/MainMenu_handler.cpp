/*
 * Runs the main menu scene: the start panel, the menu and its quit dialog, the garage with its
 * locked cars, and the way into the gameplay scene. The first frame schedules a background load of
 * that scene, which is then held back until Play has stored the car on show and gone through any
 * advert that is ready. Coins, bought cars and the number of watched videos live in the prefs, and
 * the garage's buttons are worked out from them again whenever the car on show changes or a video
 * is rewarded. Steps that run later are started by name through invoke or as routines, so they
 * look up the advert manager afresh.
 */
#include "game/MainMenu_handler.h"

#include "ads/AdmobManager.h"
#include "common/bindings.h"
#include "crosspromo/CPX_Manager.h"
#include "game/OptionsMenu.h"
#include "game/keys.h"
#include "game/ui_util.h"
#include "game/video_ads.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"

using namespace platform;
using game::detail::show;
using game::detail::visible;
namespace keys = game::keys;

// Set in awake and cleared in onDestroy; null while no menu is loaded, which is why the reward
// hook tests it before each use.
MainMenu_handler* MainMenu_handler::instance = nullptr;

namespace {
// The test mode counts as unset until someone gives it, so awake can tell a given value from the
// default and otherwise keep the menu's own testMode.
const settings::Declare kSettings{
    settings::stringKey("videoAds.gameId", "", "the game's id at the video advert service, when the menu names none"),
    settings::boolKey("videoAds.testMode", true, "video adverts in test mode").unsetUntilGiven("the menu's own choice"),
};

// Indexed by Player_no. Entry 0 is empty because car 0 is never locked, and the last entry is 9,
// so kLastLockedCar must not go beyond that without a new line here. The amounts are plain text,
// while Purchase_vehical charges carPrice, so a price change has to be made in both places.
const char* const kLockedMessages[] = {
    "",
    "Get 1000 coins to unlock this car",
    "Get 1500 coins to unlock this car",
    "Get 2000 coins to unlock this car",
    "Get 2500 coins to unlock this car",
    "Get 3000 coins to unlock this car",
    "Get 3500 coins to unlock this car",
    "Get 4000 coins to unlock this car",
    "Get 4500 coins to unlock this car",
    "Get 5000 coins to unlock this car",
};

// A store that keeps nothing is told to the player once per run (per reason), in the main
// menu: a line under the title, in the menu's caption style. The line is made here rather
// than in the scene, as it is shown only when the store says so.
void tellIfProgressIsNotKept(GameObject* menu) {
    // Static, so it outlives the menu object: coming back from the gameplay scene with the same
    // error shows nothing, while a different error is told once more.
    static std::string told;
    const Status& keeps = prefs::keepsWrites();
    // A missing menu returns before `told` is set, so the notice is not used up without having
    // been shown.
    if (keeps || !menu || keeps.error() == told) return;
    told = keeps.error();
    GameObject* g = GameObject::create("StoreNotice");
    g->setLayer(5);   // UI
    g->transform().setParent(&menu->transform(), false);
    auto* rect = g->addComponent<UIRect>();
    rect->setBox({0.5f, 0}, {0, 185}, {1040, 44});          // between the title and the car on show
    rect->setPortraitBox({0.5f, 0}, {0, 300}, {680, 60});   // below the title, which sits lower there
    auto* text = g->addComponent<Text>();
    text->setText("Progress cannot be saved: " + keeps.error());
    text->fontSize = 22;                      // the caption size
    text->color = Color{1.0f, 0.77f, 0.2f, 1};   // the menu's gold
    text->shadow = true;                      // over the 3D view
}
}  // namespace

// ---------------------------------------------------------------- creation and first frame

void MainMenu_handler::connectHooks() {
    // The hook captures no menu; it looks up `instance` when the reward arrives, so it reaches the
    // menu that is live at that moment.
    AdmobManager::rewardForCar = [] { if (instance) instance->RewardForCar(); };
}

void MainMenu_handler::awake() {
    instance = this;
    connectHooks();
    // The gameplay scene may have been left paused.
    Time::setTimeScale(1);
    // The two settings rank differently: a game id named by the menu wins over the setting, while
    // a test mode that has been given wins over the menu's. Both must be settled here, as start
    // hands them to the video service.
    if (gameId.empty()) gameId = settings::getString("videoAds.gameId");
    if (settings::has("videoAds.testMode")) testMode = settings::getBool("videoAds.testMode");

    Player_no = prefs::getInt(keys::kPlayerNo, 0);
    // The stored number can lie outside the garage list, for example 10 with ten cars (0 to 9),
    // which falls back to car 0. With an empty list a number of 0 or more is kept. Only the member
    // is corrected; the pref changes when a car is selected.
    if (Player_no < 0 || (Player_no >= int(cars.size()) && !cars.empty())) {
        log::error("MainMenu_handler: PlayerNo " + std::to_string(Player_no) + " is outside the " +
                   std::to_string(cars.size()) + " garage cars; showing car 0");
        Player_no = 0;
    }
    // Goes through the whole list, so exactly the chosen car is on whatever state the scene file
    // left the others in.
    for (int i = 0; i < int(cars.size()); ++i) showCar(i, i == Player_no);
    device::setSleepTimeout(device::kNeverSleep);
}

void MainMenu_handler::onDestroy() {
    // If another menu has already taken over `instance` in its awake, the reward hook serves that
    // one too, so the old menu must leave both alone.
    if (instance != this) return;
    instance = nullptr;
    AdmobManager::rewardForCar = nullptr;
}

void MainMenu_handler::start() {
    game::videoads::initialize(gameId, testMode);
    show(MainMenu_Panel, false);
    show(Laoding_panel, false);
    show(Quit_panel, false);
    show(startpanel, true);
    game::detail::focusFirst(Quit_panel, "Box/No");   // the menus' focus starts on staying

    game::detail::setText(Cash_text, std::to_string(prefs::getInt(keys::kCash, keys::kCashDefault)));
    source = getComponent<AudioSource>();
    Vehical_lock();
    // The names passed to invoke are among those registered in reflect, so renaming such a method
    // means changing both places.
    invoke("Load_next_Scene", 0.5f);
    invoke("Start_panel_off", 5.0f);
    // Has to follow Vehical_lock, which shows this offer when the stored car is a locked car 1. It
    // returns with the next Vehical_lock, for example after browsing back to that car.
    show(rate_to_unlock, false);
    SoundStatus();
    attachOptions();
    show(MainCamera, !TestingCamera);
    show(TestCamera, TestingCamera);
    if (AdmobManager::instance) AdmobManager::instance->RequestInterstitial(false);
    tellIfProgressIsNotKept(MainMenu_Panel.get());
}

void MainMenu_handler::Load_next_Scene() {
    // Both the timer from start and Gameplay_active come through here; keeping the handle makes
    // sure a running load is not started twice.
    if (async) return;   // already loading
    async = SceneManager::loadSceneAsync("GamePlay");
    // Holds the loaded scene back, so the menu stays until Gameplay_active lets it in.
    if (async) async->allowSceneActivation = false;
}

void MainMenu_handler::Start_panel_off() {
    show(startpanel, false);
    show(MainMenu_Panel, true);
}

void MainMenu_handler::update() {
    frameShowroom();
    // A load that fails in the background is passed over quietly while the player is still in the
    // menu or garage; it matters once the loading screen is up. Gameplay_active drops such a load
    // and starts a new one.
    if (async && async->failed() && visible(Laoding_panel)) leaveFailedLoad();
    // Under a full-screen advert the menu is held, as on a phone; the back key is the advert's.
    if (platform::adsdk::fullScreenShowing()) return;
    if (!backPressed()) return;
    if (OptionsMenu::instance && OptionsMenu::instance->back()) return;   // closes the options first
    // One press closes one layer: options first, then the garage, then the quit dialog is toggled.
    // Behind the start panel or the loading screen the key does nothing.
    if (visible(GaragePanel)) GarageToMenu();
    else if (!visible(Laoding_panel) && !visible(startpanel)) Quit();
}

void MainMenu_handler::frameShowroom() {
    GameObject* cam = MainCamera.get();
    Camera* camera = cam ? cam->getComponent<Camera>() : nullptr;
    if (!camera) return;
    Transform& t = cam->transform();
    // The view placed in the scene is recorded once, before the first change to the camera. Each
    // frame is computed from this record; starting from the camera's current view instead would
    // feed every result into the next one and make it drift.
    if (!m_placedViewTaken) {
        m_placedView = {t.position(), t.rotation(), camera->fieldOfView};
        m_placedViewTaken = true;
    }
    // The car on show stands at the turntable's centre.
    const GameObject* car = Player_no >= 0 && Player_no < int(cars.size()) ? cars[size_t(Player_no)].get() : nullptr;
    // Without a car to look at, the camera keeps its last view.
    if (!car) return;
    const Vec3 focus = car->transform().position() + Vec3::up() * game::kShowroomCarMiddle;
    // Worked out every frame, so the framing follows a resized or rotated window as well as a
    // change of car.
    const game::ShowroomView v = game::showroomView(m_placedView, focus, camera->aspect());
    t.setPositionAndRotation(v.position, v.rotation);
    camera->fieldOfView = v.fieldOfView;
}

// ---------------------------------------------------------------- menu

void MainMenu_handler::playClick() {
    if (AudioSource* s = source.get()) s->playOneShot(button_sound, kClickVolume);
}

void MainMenu_handler::resetMainBanners() {
    if (CPX_Manager::Instance) CPX_Manager::Instance->ResetMainBanners();
}

// The options menu on the menu's canvas, opened by a button at the main menu's top left
// (across from the coins).
void MainMenu_handler::attachOptions() {
    GameObject* menu = MainMenu_Panel.get();
    Transform* canvas = menu ? menu->transform().parent() : nullptr;
    if (!canvas) return;
    OptionsMenu::attach(canvas->gameObject())->openButton(*menu, {0, 0}, {106, 44}, {180, 60});   // clear of a top banner in portrait
}

void MainMenu_handler::SoundStatus() {
    // Only a stored 1 means sound on. The listener's volume is set as well as the icon, so this
    // also applies the saved choice when the menu starts.
    if (prefs::getInt(keys::kSound, keys::kSoundDefault) == 1) {
        show(SoundOn, true);
        AudioListener::setVolume(1);
    } else {
        AudioListener::setVolume(0);
        show(SoundOn, false);
    }
}

void MainMenu_handler::SoundSetting() {
    // The new value is stored first because SoundStatus reads it back. The click comes last, so it
    // is heard when sound is switched on and stays silent when it is switched off.
    prefs::setInt(keys::kSound, prefs::getInt(keys::kSound, keys::kSoundDefault) == 0 ? 1 : 0).ignore();
    SoundStatus();
    playClick();
}

// A toggle: the same call opens and closes the dialog, so the back key also dismisses it. Time
// stands still while it is open, and the closing branch must set the scale back to 1 or the menu's
// timers would stay stopped.
void MainMenu_handler::Quit() {
    if (visible(Quit_panel)) {
        Time::setTimeScale(1);
        show(Quit_panel, false);
        show(MainMenu_Panel, true);
        resetMainBanners();
    } else {
        Time::setTimeScale(0);
        show(Quit_panel, true);
        show(MainMenu_Panel, false);
    }
    playClick();
}

void MainMenu_handler::Quit_Yes() {
    playClick();
    device::quit();
}

void MainMenu_handler::Rate_us() {
    prefs::setInt(keys::kFuelTank, 10).ignore();
    device::openURL(game::detail::gamePageURL()).ignore();
    playClick();
}

void MainMenu_handler::MoreGames() {
    playClick();
    device::openURL(game::detail::developerPageURL()).ignore();
}

void MainMenu_handler::MenuToGarage() {
    show(GaragePanel, true);
    show(MainMenu_Panel, false);
    videoCounts();
    // The advert routine starts only when an interstitial is already loaded; otherwise the garage
    // opens with no notice and no wait.
    if (AdmobManager::instance && AdmobManager::instance->IsInterstitialReady()) startRoutine(garageAdvert());
    resetMainBanners();
}

// Shows the notice for two seconds, then the advert, takes the notice down a second later and asks
// for the next adverts after one more. The manager is tested again after the wait, as it may have
// gone in the meantime.
Routine MainMenu_handler::garageAdvert() {
    show(loading_advert_panel, true);
    co_await WaitSeconds{2.0f};
    if (AdmobManager::instance) AdmobManager::instance->ShowInterstitial();
    co_await WaitSeconds{1.0f};
    show(loading_advert_panel, false);
    co_await WaitSeconds{1.0f};
    LoadInterstitial();
}

void MainMenu_handler::GarageToMenu() {
    show(GaragePanel, false);
    show(MainMenu_Panel, true);
    resetMainBanners();
}

void MainMenu_handler::LoadInterstitial() {
    if (!AdmobManager::instance) return;
    AdmobManager::instance->RequestInterstitial(false);
    AdmobManager::instance->RequestRewardedVideo("Vehicle");
}

// ---------------------------------------------------------------- play

void MainMenu_handler::OnClick_Play() {
    playClick();
    // Stores the car on show before anything else, since the gameplay scene takes its car number
    // from the prefs on its first frame.
    Select_vehicle();
    if (game::videoads::isReady()) {
        // Marks the video as one started by Play: ResultCallback goes on towards the game only
        // while this value is 0.
        prefs::setInt(keys::kHome, 0).ignore();
        show(loading_advert_panel, true);
        invoke("CallAd", 0.2f);
    } else {
        show_admob();
    }
}

void MainMenu_handler::CallAd() {
    // The result can arrive much later, so the callback holds a Ref instead of `this` and drops
    // the result if the menu no longer exists.
    Ref<MainMenu_handler> self(this);
    game::videoads::show([self](game::videoads::Result r) {
        if (MainMenu_handler* m = self.get()) m->ResultCallback(static_cast<int>(r));
    });
}

// Both ways out end in Gameplay_active: at once when no interstitial is ready, or after the advert
// through playAdvert.
void MainMenu_handler::show_admob() {
    if (!AdmobManager::instance || !AdmobManager::instance->IsInterstitialReady()) {
        Gameplay_active();
        return;
    }
    show(loading_advert_panel, true);
    startRoutine(playAdvert());
}

Routine MainMenu_handler::playAdvert() {
    co_await WaitSeconds{2.0f};
    if (AdmobManager::instance) AdmobManager::instance->ShowInterstitial();
    co_await WaitSeconds{1.0f};
    show(loading_advert_panel, false);
    Gameplay_active();
}

// Skipped and finished videos lead on to the game alike, as this video earns nothing. A failed one
// takes the notice down and leaves the player in the menu. Numbers outside the three known results
// are logged and change nothing.
void MainMenu_handler::ResultCallback(int result) {
    auto r = static_cast<game::videoads::Result>(result);
    if (r != game::videoads::Result::Failed && r != game::videoads::Result::Skipped &&
        r != game::videoads::Result::Finished) {
        log::error("MainMenu_handler: unknown video result " + std::to_string(result));
        return;
    }
    if (r == game::videoads::Result::Failed) {
        show(loading_advert_panel, false);
        return;
    }
    if (prefs::getInt(keys::kHome) == 0) show_admob();
    log::info(std::string("No award given. Result was :: ") + game::videoads::name(r));
}

void MainMenu_handler::Gameplay_active() {
    // A load that failed is started afresh, so pressing Play again retries.
    if (async && async->failed()) async = nullptr;
    // Play can only be reached after the background load began; start it now if it somehow has not.
    if (!async) Load_next_Scene();
    // Catches both a load that could not be started and one that failed at once, so the loading
    // screen is not raised for them.
    if (!async || async->failed()) {
        leaveFailedLoad();
        return;
    }
    async->allowSceneActivation = true;
    // Besides covering the menu, the visible panel is what makes update watch for a load that
    // fails from here on.
    show(Laoding_panel, true);
}

void MainMenu_handler::leaveFailedLoad() {
    // The back key is ignored while loading, so a load that can never finish must not keep the
    // loading screen up: the player stays in the menu and may press Play again.
    log::error("MainMenu_handler: the gameplay scene could not be loaded; staying in the menu");
    // Clearing the handle lets the next press of Play start a new load; Load_next_Scene returns
    // early while one is held.
    async = nullptr;
    show(Laoding_panel, false);
    // The advert notice can still be up here: after a video with no interstitial ready, show_admob
    // goes straight to Gameplay_active without hiding it.
    show(loading_advert_panel, false);
}

// ---------------------------------------------------------------- messages

void MainMenu_handler::ShowMessage(std::string message) {
    show(InstructionText, true);
    // The text sits on the first child: an AnimatedText is preferred and replayed with the new
    // message, and a plain Text is the fallback.
    if (GameObject* c = game::detail::child(InstructionText, 0)) {
        if (auto* anim = c->getComponent<AnimatedText>()) anim->setTextAndPlay(message);
        else if (auto* t = c->getComponent<Text>()) t->setText(message);
    }
    // Drops the timer of an earlier message, so each one gets its full three seconds. With
    // messages at 0 s and 2 s, the old timer would hide the second at 3 s; now it stays until 5 s.
    cancelInvoke("SetInstructionOff");
    invoke("SetInstructionOff", 3.0f);
}

void MainMenu_handler::SetInstructionOff() { show(InstructionText, false); }

// ---------------------------------------------------------------- garage

bool MainMenu_handler::carUnlocked(int index) const {
    // Car 0 is open to everyone and a negative index never is. Other cars open by their bought
    // flag or, up to kLastLockedCar, by ten videos per index: car 3 needs 30. The count is a
    // running total that is only read here, so those 30 videos satisfy cars 1 and 2 as well.
    if (index == 0) return true;
    if (index < 0) return false;
    if (prefs::getInt(keys::buyCar(index)) == 1) return true;
    return index <= kLastLockedCar && prefs::getInt(keys::kTotalVideosWatched, 0) >= 10 * index;
}

void MainMenu_handler::showCar(int index, bool on) {
    // The range check lets callers pass Player_no as it stands, even with an empty garage.
    if (index >= 0 && index < int(cars.size())) show(cars[index], on);
}

void MainMenu_handler::Vehical_lock() {
    show(buy_button, false);
    if (Player_no == 0) {
        show(cpx, true);
        show(buy_button, false);
        show(car_select_button, true);
        show(VideoAdBtn, false);
        show(InstructionText, false);
    } else if (Player_no >= 1 && Player_no <= kLastLockedCar) {
        if (carUnlocked(Player_no)) {
            show(InstructionText, false);
            show(cpx, true);
            show(buy_button, false);
            show(car_select_button, true);
            show(VideoAdBtn, false);
        } else {
            show(cpx, false);
            show(buy_button, true);
            // ShowMessage turns InstructionText on and hides it after three seconds, whereas the
            // unlocked branches hide it straight away so no old price lingers.
            ShowMessage(kLockedMessages[Player_no]);
            show(car_select_button, false);
            show(VideoAdBtn, true);
        }
    }
    // The rating offer is for the second car only, while it is locked (the first frame hides it again).
    show(rate_to_unlock, Player_no == 1 && !carUnlocked(1));
    if (visible(VideoAdBtn)) videoCounts();
}

// The video offer's counts. The lock check fills them when the offer is on screen; the
// garage fills them again when it opens, so the offer never shows with empty counts.
void MainMenu_handler::videoCounts() {
    // activeSelf asks for the button's own switch, which Vehical_lock sets according to the lock.
    // The test for at least 1 also keeps the division below away from zero.
    if (Player_no < 1 || !VideoAdBtn || !VideoAdBtn->activeSelf()) return;
    show(cpx, false);
    int videos = prefs::getInt(keys::kTotalVideosWatched, 0);
    std::string n = std::to_string(Player_no);
    // The goal is written by putting a 0 after the car number, so car 3 reads 30, matching the ten
    // videos per index in carUnlocked.
    game::detail::setText(VideosToWatch, "You can unlock this car by watching " + n + "0 videos");
    game::detail::setText(VideosWatched, std::to_string(videos) + "/" + n + "0");
    ValueForVideoFillBar = 1.0f / float(Player_no);
    // Equals videos / (10 * Player_no): car 3 with 12 videos gives 1/3 * 12 * 0.1 = 0.4, next to
    // the text 12/30. It stays below 1 while the car is locked, as the full count unlocks it.
    game::detail::setFill(VideosFillImg, ValueForVideoFillBar * float(videos) * 0.1f);
}

void MainMenu_handler::Next() {
    playClick();
    if (cars.empty()) return;
    // The old car must be hidden before Player_no moves on, as the number is the only record of
    // which one is showing.
    showCar(Player_no, false);
    // Wraps at the end: with ten cars, 9 is followed by 0. Browsing leaves the stored choice alone
    // until Select_vehicle.
    Player_no = Player_no >= int(cars.size()) - 1 ? 0 : Player_no + 1;
    showCar(Player_no, true);
    Vehical_lock();
}

void MainMenu_handler::Previous() {
    playClick();
    if (cars.empty()) return;
    showCar(Player_no, false);
    // Wraps the other way: with ten cars, 0 is followed by 9.
    Player_no = Player_no <= 0 ? int(cars.size()) - 1 : Player_no - 1;
    showCar(Player_no, true);
    Vehical_lock();
}

void MainMenu_handler::Select_vehicle() {
    playClick();
    prefs::setInt(keys::kPlayerNo, Player_no).ignore();
    ShowMessage("Player car selected");
}

void MainMenu_handler::Purchase_vehical() {
    playClick();
    if (Player_no >= 1 && Player_no <= kLastBuyableCar) {
        int price = carPrice(Player_no);
        int cash = prefs::getInt(keys::kCash, keys::kCashDefault);
        // Having exactly the price is enough. With 2500 coins and a price of 1500 the purchase
        // goes through and leaves 1000.
        if (cash < price) {
            ShowMessage("You don't have enough coins");
        } else {
            show(buy_button, false);
            show(car_select_button, true);
            prefs::setInt(keys::buyCar(Player_no), 1).ignore();
            prefs::setInt(keys::kCash, cash - price).ignore();
            ShowMessage("Player car unlocked");
            if (Player_no == 1) show(rate_to_unlock, false);
        }
    }
    // Reads the coins back from the prefs after either outcome, so the label shows the stored
    // amount.
    game::detail::setText(Cash_text, std::to_string(prefs::getInt(keys::kCash, keys::kCashDefault)));
}

void MainMenu_handler::WatchRewardVideoAD() {
    playClick();
    // The two flags are written as a pair, car on and fuel off, before the video is shown, so a
    // flag left from a fuel video does not stay set beside this one.
    prefs::setInt(keys::kAdForCar, 1).ignore();
    prefs::setInt(keys::kAdForFuel, 0).ignore();
    if (AdmobManager::instance) AdmobManager::instance->ShowRewardBasedVideo();
}

void MainMenu_handler::RewardForCar() {
    int videos = prefs::getInt(keys::kTotalVideosWatched, 0) + 1;
    // The new total must be stored before Vehical_lock, which reads it to decide the lock. On car
    // 1 the step from 9 to 10 opens the car and replaces the offer with the select button.
    prefs::setInt(keys::kTotalVideosWatched, videos).ignore();
    // Writes the bare count; when the offer is still on screen, Vehical_lock goes on to rewrite it
    // with the goal, such as 4/10.
    game::detail::setText(VideosWatched, std::to_string(videos));
    Vehical_lock();
    if (AdmobManager::instance) AdmobManager::instance->RequestRewardedVideo("Vehicle");
}

void MainMenu_handler::Rate_game_to_unlock_bike() {
    Rate_us();
    // Sets the same flag as a purchase, so carUnlocked treats both alike from then on; the coins
    // are not touched.
    prefs::setInt(keys::buyCar(1), 1).ignore();
    show(rate_to_unlock, false);
    show(buy_button, false);
    show(car_select_button, true);
    ShowMessage("Player car unlocked");
}

// ---------------------------------------------------------------- fields

void MainMenu_handler::reflect(Fields& f) {
    // The strings below are the names the scene file uses for these fields, so their spelling, odd
    // as some of it is, must stay or the scene's values would no longer reach them.
    Behaviour::reflect(f);
    f("Laoding_panel", Laoding_panel);
    f("MainMenu_Panel", MainMenu_Panel);
    f("GaragePanel", GaragePanel);
    f("Quit_panel", Quit_panel);
    f("startpanel", startpanel);
    f("buy_button", buy_button);
    f("car_select_button", car_select_button);
    f("SoundOn", SoundOn);
    f("loading_advert_panel", loading_advert_panel);
    f("rate_to_unlock", rate_to_unlock);
    f("MainCamera", MainCamera);
    f("InstructionText", InstructionText);
    f("TestCamera", TestCamera);
    f("VideoAdBtn", VideoAdBtn);
    f("Cash_text", Cash_text);
    f("VideosToWatch", VideosToWatch);
    f("VideosWatched", VideosWatched);
    f("source", source);
    f("TestingCamera", TestingCamera);
    f("VideosFillImg", VideosFillImg);
    f("button_sound", button_sound);
    f("cars", cars);
    f("Player_no", Player_no);
    f("ValueForVideoFillBar", ValueForVideoFillBar);
    f("cpx", cpx);
    f("gameId", gameId);
    f("testMode", testMode);

    // Methods reachable by name, from the scene's buttons as well as from invoke in this class,
    // which uses Load_next_Scene, Start_panel_off, CallAd and SetInstructionOff.
    f.method("OnClick_Play", &MainMenu_handler::OnClick_Play);
    f.method("CallAd", &MainMenu_handler::CallAd);
    f.method("MenuToGarage", &MainMenu_handler::MenuToGarage);
    f.method("GarageToMenu", &MainMenu_handler::GarageToMenu);
    f.method("Quit", &MainMenu_handler::Quit);
    f.method("Quit_Yes", &MainMenu_handler::Quit_Yes);
    f.method("Rate_us", &MainMenu_handler::Rate_us);
    f.method("MoreGames", &MainMenu_handler::MoreGames);
    f.method("SoundSetting", &MainMenu_handler::SoundSetting);
    f.method("ShowMessage", &MainMenu_handler::ShowMessage);
    f.method("Next", &MainMenu_handler::Next);
    f.method("Previous", &MainMenu_handler::Previous);
    f.method("Purchase_vehical", &MainMenu_handler::Purchase_vehical);
    f.method("Select_vehicle", &MainMenu_handler::Select_vehicle);
    f.method("WatchRewardVideoAD", &MainMenu_handler::WatchRewardVideoAD);
    f.method("RewardForCar", &MainMenu_handler::RewardForCar);
    f.method("Rate_game_to_unlock_bike", &MainMenu_handler::Rate_game_to_unlock_bike);
    f.method("Vehical_lock", &MainMenu_handler::Vehical_lock);
    f.method("Load_next_Scene", &MainMenu_handler::Load_next_Scene);
    f.method("Start_panel_off", &MainMenu_handler::Start_panel_off);
    f.method("SetInstructionOff", &MainMenu_handler::SetInstructionOff);
    f.method("SoundStatus", &MainMenu_handler::SoundStatus);
    f.method("LoadInterstitial", &MainMenu_handler::LoadInterstitial);
    f.method("show_admob", &MainMenu_handler::show_admob);
    f.method("Gameplay_active", &MainMenu_handler::Gameplay_active);
    f.method("ResultCallback", &MainMenu_handler::ResultCallback);
}
