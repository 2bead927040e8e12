#include "scenes.h"

#include "cars.h"
#include "coin_mesh.h"
#include "showroom.h"
#include "ui_build.h"

#include "common/layers.h"
#include "crosspromo/CPX_Handler.h"
#include "crosspromo/CPX_Manager.h"
#include "game/ClearOfBanner.h"
#include "game/CoinPickup.h"
#include "game/GameManager.h"
#include "game/GarageCarInfo.h"
#include "game/MainMenu_handler.h"
#include "game/register.h"
#include "platform/adsdk/adsdk.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"
#include "platform/ui/ui.h"
#include "platform/vehicle/vehicle.h"
#include "tools/content/common/roadgraph.h"
#include "tools/content/vehicle/car_mesh.h"
#include "world/LimitRenderDistance.h"
#include "world/UnfreezeManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace content::scenes {

using namespace platform;
namespace u = content::ui;

namespace {

const Color kPanel = u::colour::kPanel;
const Color kDim = u::colour::kDim;
const Color kGreen = u::colour::kGreen;
const Color kRed = u::colour::kRed;
const Color kGold = u::colour::kGold;
const Color kGrey = u::colour::kSlate;
const Color kBlue = u::colour::kBlue;
const Color kPurple = u::colour::kPurple;
namespace ty = u::type;

GameObject* world(const std::string& name, Vec3 pos = {}, GameObject* parent = nullptr) {
    GameObject* g = GameObject::create(name);
    if (parent) g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(pos);
    return g;
}

void mesh(GameObject* g, const std::string& asset, Color c) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = Mesh::loadAsset(asset);
    r->setMaterial(content::cars::paint(c));
}

GameObject* sun() {
    GameObject* g = world("Sun");
    g->transform().setEulerAngles({50, -30, 0});
    g->addComponent<Light>()->intensity = 1.1f;
    return g;
}

// Component names that go with the controller object and a method name into a button's click. They
// are plain strings, so a renamed class or method is not noticed when this compiles.
const std::string kMenu = "MainMenu_handler";
const std::string kGame = "GameManager";

// A cross-promotion banner slot: a placeholder plate with a caption, and over it the slot's
// image (invisible until its banner arrives) whose click opens the banner's address.
GameObject* bannerSlot(const std::string& name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, int bannerID,
                       bool backscreen) {
    GameObject* plate = u::box(name, parent, anchor, pos, size, Color{0.07f, 0.09f, 0.14f, 0.6f});
    u::label("Caption", plate, u::kCenter, {0, 0}, size, "MORE GAMES", std::min(ty::kCaption, size.y * 0.4f),
             Color{1, 1, 1, 0.5f}, true);
    GameObject* slot = u::box("Banner", plate, u::kCenter, {0, 0}, size, Color::white());
    slot->getComponent<UIRect>()->setStretch();
    slot->setActive(false);   // fields first, then awake
    auto* h = slot->addComponent<CPX_Handler>();
    h->bannerID = bannerID;
    h->backscreen_ad = backscreen;
    slot->addComponent<Button>();
    u::addCall(slot, slot, "CPX_Handler", "FncBtnPress");
    slot->setActive(true);
    return plate;
}

// The scene's cross-promotion manager: the feed address and bundle come from the settings
// when the scene starts; these screens get their images and rotate.
GameObject* crossPromoManager(std::vector<int32_t> screens) {
    GameObject* g = world("CrossPromo");
    g->setActive(false);
    auto* m = g->addComponent<CPX_Manager>();
    m->includedScreenIDs = screens;
    // Table from screen number to flag: screen 3 sets flags[2], isAd3. Numbers outside 1 to 5 stay
    // in includedScreenIDs but raise no flag.
    bool* flags[5] = {&m->isAd1, &m->isAd2, &m->isAd3, &m->isAd4, &m->isAd5};
    for (int32_t s : screens)
        if (s >= 1 && s <= 5) *flags[s - 1] = true;
    g->setActive(true);
    return g;
}

// Three backscreen banners in a row under a dialog (narrow enough for a portrait screen).
void backscreenRow(GameObject* parent, float y) {
    // Centres at -215, 0 and 215 leave gaps of 15 between plates 200 wide, 630 in total. The
    // plates take banner numbers 1 to 3 with the backscreen mark set.
    for (int i = 0; i < 3; ++i)
        bannerSlot("Backscreen" + std::to_string(i + 1), parent, u::kCenter, {-215.0f + 215.0f * float(i), y}, {200, 50},
                   i + 1, true);
}

// A caption-only message line inside a dialog.
Text* line(GameObject* parent, Vec2 pos, const std::string& text, float size = ty::kHeading) {
    return u::label("Label", parent, u::kCenter, pos, {640, 60}, text, size, u::colour::kText, true);
}

// The coin count: the coin icon, then the figure, in a box in the top-right corner.
GameObject* coinBox(GameObject* parent, Text*& cash) {
    GameObject* coins = u::box("CoinBar", parent, u::kTopRight, {-126, 44}, {212, 60}, kPanel);
    coins->getComponent<Image>()->cornerRadius = 30;
    u::icon("Icon", coins, u::kLeft, {34, 0}, {40, 40}, "coin", kGold);
    cash = u::label("Cash", coins, u::kCenter, {18, 0}, {140, 50}, "100", ty::kButton, kGold, true);
    return coins;
}

// Roots built inactive so that no behaviour's creation code runs in the tool (a siren or a
// controller woken here would be saved with the state it set up); saved active.
std::vector<const GameObject*>& sleepers() {
    // Holds addresses for comparison only and owns nothing. It has to be emptied when the objects
    // go, or a later object at a reused address would be taken for a sleeper.
    static std::vector<const GameObject*> list;
    return list;
}
GameObject* asleep(GameObject* root) {
    // Call this on a bare object, before any component is added: a behaviour added to an active
    // object may already have woken.
    root->setActive(false);
    sleepers().push_back(root);
    return root;
}

// Keeps these widgets clear of the advert banner, testing the first of them.
void clearOfBanner(GameObject* holder, std::initializer_list<GameObject*> widgets) {
    // The list must not be empty, as its first element is read as the probe. That widget is also a
    // follower, so it moves along with the rest.
    auto* c = holder->addComponent<ClearOfBanner>();
    c->Probe = *widgets.begin();
    for (GameObject* w : widgets) c->Followers.emplace_back(w);
}

}  // namespace

// ---------------------------------------------------------------- Garage

std::vector<GameObject*> buildGarage() {
    std::vector<GameObject*> roots;
    GameObject* ctrl = asleep(world("GameController"));
    auto* src = ctrl->addComponent<AudioSource>();
    src->playOnAwake = false;
    auto* m = ctrl->addComponent<MainMenu_handler>();
    m->button_sound = AudioClip::loadAsset("sounds/click.wav");
    m->gameId = settings::getString("videoAds.gameId");
    m->testMode = settings::getBool("videoAds.testMode");
    roots.push_back(ctrl);

    GameObject* cam = world("Main Camera", {0, 1.8f, -7.2f});
    cam->setTag("MainCamera");
    // Aimed low, so the car on show sits above the menu's buttons.
    cam->transform().lookAt({0, 0.1f, 0});
    cam->addComponent<Camera>()->fieldOfView = 50;
    cam->addComponent<AudioListener>();
    m->MainCamera = cam;
    roots.push_back(cam);
    GameObject* testCam = world("TestCamera", {6, 3.5f, -6});
    testCam->transform().lookAt({0, 0.7f, 0});
    testCam->addComponent<Camera>();
    testCam->setActive(false);
    m->TestCamera = testCam;
    roots.push_back(testCam);
    roots.push_back(sun());

    // The showroom: a garage interior round a lit turntable, the car on show mirrored in its top.
    GameObject* showroom = asleep(world("Showroom"));
    GameObject* carsRoot = content::showroom::build(showroom);
    const auto& designs = content::cars::all();
    for (size_t i = 0; i < designs.size(); ++i) {
        GameObject* model = content::cars::buildModel(designs[i], carsRoot);
        model->transform().setLocalEulerAngles({0, 215, 0});   // nose toward the camera
        // The longest and tallest cars are shown a little smaller, so every car keeps to the
        // space the captions leave it.
        const Vec3 size = designs[i].size;
        const float fit = std::min({1.0f, 4.8f / size.z, 1.55f / size.y});
        if (fit < 1.0f) model->transform().setLocalScale({fit, fit, fit});
        model->setActive(i == 0);
        m->cars.push_back(model);
    }
    roots.push_back(showroom);

    GameObject* canvas = u::canvas("Canvas");
    roots.push_back(canvas);

    // Coins, always in view above the menu and the garage.
    Text* cash = nullptr;
    GameObject* coins = coinBox(canvas, cash);
    m->Cash_text = cash;
    clearOfBanner(canvas, {coins});

    // Main menu: the car on show keeps the middle of the screen; the buttons sit below it.
    GameObject* menu = u::group("MainMenu", canvas, false);
    Text* menuTitle = u::title("Title", menu, u::kTop, {0, 110}, {560, 100}, "KERBSIDE", 76, kGold);
    // On a portrait screen the banner and the coins share the top: the title goes below both.
    u::portrait(&menuTitle->gameObject(), u::kTop, {0, 215}, {560, 100});
    u::button("Play", menu, u::kBottom, {-170, -134}, {320, 84}, "PLAY", ctrl, kMenu, "OnClick_Play", nullptr, kGreen);
    u::button("Garage", menu, u::kBottom, {170, -134}, {320, 84}, "GARAGE", ctrl, kMenu, "MenuToGarage", nullptr, kBlue);
    // The bottom row in four equal slots, so it fits a portrait screen too; there the buttons
    // narrow to keep a margin at the screen's edges as wide as the gaps between them.
    auto slot = [](float i) { return Vec2{0.125f + 0.25f * i, 1}; };
    auto narrowInPortrait = [&](GameObject* b, float i) {
        u::portrait(b, slot(i), {0, -50}, {160, 60});
        GameObject& caption = b->transform().find("Caption")->gameObject();
        if (b->name() != "Sound") u::portrait(&caption, u::kCenter, {0, -2.5f}, {144, 55});
        return b;
    };
    narrowInPortrait(u::button("RateUs", menu, slot(0), {0, -50}, {170, 60}, "RATE US", ctrl, kMenu, "Rate_us", nullptr,
                               kGrey),
                     0);
    narrowInPortrait(u::button("MoreGames", menu, slot(1), {0, -50}, {170, 60}, "MORE GAMES", ctrl, kMenu, "MoreGames",
                               nullptr, kGrey),
                     1);
    GameObject* sound = u::button("Sound", menu, slot(2), {0, -50}, {170, 60}, "SOUND", ctrl, kMenu, "SoundSetting",
                                  nullptr, kGrey);
    narrowInPortrait(sound, 2);
    GameObject* soundCaption = &sound->transform().find("Caption")->gameObject();
    soundCaption->getComponent<UIRect>()->setBox(u::kCenter, {-10, -2.5f}, {130, 55});
    u::portrait(soundCaption, u::kCenter, {-12, -2.5f}, {116, 55});
    m->SoundOn = u::box("SoundOn", sound, u::kRight, {-20, -2.5f}, {14, 14}, kGreen);
    m->SoundOn->getComponent<Image>()->raycastTarget = false;
    narrowInPortrait(u::button("Quit", menu, slot(3), {0, -50}, {170, 60}, "QUIT", ctrl, kMenu, "Quit", nullptr, kRed), 3);
    // Below the car on show (clear of its nearest corner as the turntable turns it), above the
    // play and garage buttons.
    bannerSlot("CrossPromo", menu, u::kBottom, {0, -234}, {368, 92}, 1, false);   // screen 1 of the feed
    m->MainMenu_Panel = menu;

    // Garage. Landscape: the card bottom left, the video offer bottom right; portrait: both
    // stacked above the buttons, the car in the space over them.
    GameObject* garage = u::group("GaragePanel", canvas, false);
    // Landscape: the title, the message strip and the rating offer stack close under the top edge,
    // clear of the tallest car on show.
    Text* garageTitle = u::title("Title", garage, u::kTop, {0, 80}, {240, 50}, "GARAGE", ty::kHeading);
    u::portrait(&garageTitle->gameObject(), u::kTop, {0, 148}, {240, 54});
    GameObject* backButton =
        u::button("Back", garage, u::kTopLeft, {100, 45}, {160, 60}, "BACK", ctrl, kMenu, "GarageToMenu", nullptr, kGrey);
    clearOfBanner(backButton, {backButton});
    // The car switchers at the sides; in portrait, where the car on show fills the width, they
    // flank the video offer below it.
    GameObject* previous = u::iconButton("Previous", garage, u::kLeft, {80, 0}, {104, 104}, "left", "<", ctrl, kMenu, "Previous", kBlue);
    GameObject* next = u::iconButton("Next", garage, u::kRight, {-80, 0}, {104, 104}, "right", ">", ctrl, kMenu, "Next", kBlue);
    u::portrait(previous, u::kBottomLeft, {80, -375}, {104, 104});
    u::portrait(next, u::kBottomRight, {-80, -375}, {104, 104});
    m->buy_button = u::button("Buy", garage, u::kBottom, {-170, -70}, {300, 80}, "BUY", ctrl, kMenu,
                              "Purchase_vehical", nullptr, kGold);
    m->car_select_button = u::button("Select", garage, u::kBottom, {-170, -70}, {300, 80}, "SELECT", ctrl, kMenu,
                                     "Select_vehicle", nullptr, kGreen);
    u::button("Play", garage, u::kBottom, {170, -70}, {300, 80}, "PLAY", ctrl, kMenu, "OnClick_Play", nullptr, kGreen);
    GameObject* video = u::button("VideoUnlock", garage, u::kBottomRight, {-210, -205}, {380, 150}, "", ctrl, kMenu,
                                  "WatchRewardVideoAD", nullptr, kPurple);
    u::portrait(video, u::kBottom, {0, -375}, {420, 150});
    u::icon("Icon", video, u::kTopLeft, {36, 36}, {40, 40}, "video");
    m->VideosToWatch = u::label("VideosToWatch", video, u::kTop, {22, 36}, {300, 56}, "", ty::kCaption);
    m->VideosWatched = u::label("VideosWatched", video, u::kCenter, {0, 12}, {360, 40}, "", ty::kButton, u::colour::kText,
                                true);
    GameObject* barBack = u::box("BarBack", video, u::kBottom, {0, -30}, {320, 22}, u::colour::kTrack);
    barBack->getComponent<Image>()->cornerRadius = 11;
    m->VideosFillImg = u::gauge("Bar", video, u::kBottom, {0, -30}, {320, 22}, kGold, 0);
    m->VideoAdBtn = video;
    // Under the message strip, never on it.
    m->rate_to_unlock = u::button("RateToUnlock", garage, u::kTop, {0, 192}, {440, 52}, "RATE THE GAME TO UNLOCK", ctrl,
                                  kMenu, "Rate_game_to_unlock_bike", nullptr, kGold);
    u::portrait(m->rate_to_unlock.get(), u::kTop, {0, 310}, {440, 68});
    // The garage's cross-promotion banner (screen 2 of the feed): the video offer takes its place.
    m->cpx = bannerSlot("CrossPromo", garage, u::kBottomRight, {-210, -205}, {380, 95}, 2, false);
    u::portrait(m->cpx.get(), u::kBottom, {0, -375}, {384, 96});
    m->GaragePanel = garage;

    // The card of the car on display: name, then top speed, acceleration and handling as bars,
    // each a share of the best car's figure.
    {
        GameObject* card = u::box("CarInfo", garage, u::kBottomLeft, {210, -205}, {380, 150}, kPanel);
        u::portrait(card, u::kBottom, {0, -205}, {420, 150});
        auto* info = card->addComponent<GarageCarInfo>();
        info->NameText = u::label("Name", card, u::kTop, {0, 30}, {360, 44}, "", 34, kGold, true);
        info->NameText->getComponent<UIRect>()->anchorMax = {1, 0};
        info->NameText->getComponent<UIRect>()->anchorMin = {0, 0};
        info->NameText->getComponent<UIRect>()->offsetMin = {16, 8};
        info->NameText->getComponent<UIRect>()->offsetMax = {-16, 52};
        float best[3] = {0, 0, 0};
        std::vector<std::array<float, 3>> figures;
        for (const auto& d : designs) {
            const float handling = 1.0f / (d.mass / 1000.0f) * (d.size.x / 1.8f) * (1.4f / d.size.y);
            figures.push_back({d.topSpeedKmh, d.motorTorque / d.mass, handling});
            for (int k = 0; k < 3; ++k) best[k] = std::max(best[k], figures.back()[size_t(k)]);
            std::string name = d.name;
            for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            info->Names.push_back(name);
        }
        for (const auto& fig : figures) {
            info->TopSpeed.push_back(fig[0] / best[0]);
            info->Acceleration.push_back(fig[1] / best[1]);
            info->Handling.push_back(fig[2] / best[2]);
        }
        const char* captions[3] = {"SPEED", "ACCEL", "HANDLING"};
        const Color bars[3] = {kGold, Color{0.98f, 0.5f, 0.22f, 1}, Color{0.3f, 0.78f, 0.98f, 1}};
        Ref<Image>* slots[3] = {&info->TopSpeedBar, &info->AccelerationBar, &info->HandlingBar};
        // Each bar runs from after its caption to the card's right edge, at either card width.
        auto rowRect = [](UIRect* r, float y, float half) {
            r->anchorMin = {0, 0};
            r->anchorMax = {1, 0};
            r->offsetMin = {148, y - half};
            r->offsetMax = {-22, y + half};
        };
        for (int k = 0; k < 3; ++k) {
            const float y = 74 + 26.0f * float(k);
            Text* cap = u::label(std::string("Caption") + captions[k], card, u::kTopLeft, {80, y}, {124, 26}, captions[k],
                                 ty::kCaption, u::colour::kMuted, true);
            cap->alignment = TextAlign::MiddleLeft;
            GameObject* track =
                u::box(std::string("Back") + captions[k], card, u::kTopLeft, {0, 0}, {1, 1}, u::colour::kTrack);
            rowRect(track->getComponent<UIRect>(), y, 7);
            *slots[k] = u::gauge(std::string("Bar") + captions[k], card, u::kTopLeft, {0, 0}, {1, 14}, bars[k], 1);
            rowRect((*slots[k])->getComponent<UIRect>(), y, 7);
        }
    }

    // Quit dialog.
    GameObject* quit = u::panel("QuitPanel", canvas, kDim, false);
    GameObject* qbox = u::box("Box", quit, u::kCenter, {0, 0}, {680, 340}, kPanel);
    line(qbox, {0, -80}, "Do you want to quit?");
    u::button("Yes", qbox, u::kCenter, {-150, 70}, {240, 80}, "YES", ctrl, kMenu, "Quit_Yes", nullptr, kRed);
    u::button("No", qbox, u::kCenter, {150, 70}, {240, 80}, "NO", ctrl, kMenu, "Quit", nullptr, kGreen);
    backscreenRow(quit, 255);
    m->Quit_panel = quit;

    // Start screen, then the panels that cover everything.
    GameObject* start = u::panel("StartPanel", canvas, u::colour::kPanelSolid);
    u::title("Title", start, u::kCenter, {0, -40}, {680, 130}, "KERBSIDE", 104, kGold);
    u::label("Sub", start, u::kCenter, {0, 60}, {680, 60}, "city driving", ty::kHeading - 8, u::colour::kMuted);
    m->startpanel = start;
    GameObject* loading = u::panel("LoadingPanel", canvas, u::colour::kPanelSolid, false);
    line(loading, {0, 0}, "Loading...", ty::kTitle - 12);
    m->Laoding_panel = loading;
    GameObject* advert = u::panel("AdvertLoading", canvas, kDim, false);
    line(advert, {0, 0}, "Loading advert...", ty::kHeading);
    m->loading_advert_panel = advert;

    // Message box: its first child carries the animated text.
    GameObject* msg = u::box("Message", canvas, u::kTop, {0, 136}, {760, 52}, Color{0, 0, 0, 0.75f}, false);
    u::portrait(msg, u::kTop, {0, 218}, {680, 70});
    Text* msgText = u::label("Text", msg, u::kCenter, {0, 0}, {740, 44}, "", ty::kBody);
    msgText->getComponent<UIRect>()->setStretch(6);
    msgText->gameObject().addComponent<AnimatedText>();
    m->InstructionText = msg;

    roots.push_back(crossPromoManager({1, 2}));
    return roots;
}

// ---------------------------------------------------------------- GamePlay

namespace {

struct Placement {
    // The defaults serve when the road graph gives no street: the origin, slightly raised, facing
    // +z. heading is in degrees about the vertical axis.
    Vec3 spawn{0, 0.2f, 0};
    float heading = 0;
    std::vector<Vec3> respawns;
};

// The player starts in the middle of a long straight street; respawn points sit on lanes
// spread over the whole map (the nearest one to where the car fell in is used).
Placement placements() {
    Placement p;
    RoadGraph g;
    std::string path = settings::assetPath("city/roadgraph.json");
    // The checks run left to right, so the graph is read only if the file exists and its edges are
    // looked at only after a successful load. Otherwise the default spawn and a single respawn
    // point at the origin are returned.
    if (!std::filesystem::exists(path) || !loadRoadGraph(path, g) || g.edges.empty()) {
        p.respawns = {{0, 0.5f, 0}};
        return p;
    }
    const RoadEdge* best = nullptr;
    for (const RoadEdge& e : g.edges)
        if (!e.bridge && e.centre.size() >= 2 && (!best || e.length() > best->length())) best = &e;
    if (best) {
        auto lane = g.laneLine(*best, true, 0);
        if (lane.size() >= 2) {
            // Takes the two points of a middle stretch: with 6 points, indices 2 and 3; with 3
            // points, 0 and 1. With 2 points both expressions give index 1, and the zero
            // difference would have no direction, so the next line picks 0 and 1 instead.
            Vec3 a = lane[lane.size() / 2 - (lane.size() > 2 ? 1 : 0)], b = lane[lane.size() / 2];
            if (lane.size() == 2) a = lane[0], b = lane[1];
            p.spawn = (a + b) * 0.5f + Vec3{0, 0.2f, 0};
            Vec3 d = b - a;
            // Arguments in the order x, z measure the angle from +z: a street along +z gives 0,
            // one along +x gives 90. The factor turns radians into degrees.
            p.heading = std::atan2(d.x, d.z) * 57.2957795f;
        }
    }
    // Steps through the edges in about ten strides: 95 edges give a stride of 9 and look at 11 of
    // them; 7 edges give 0, raised to 1 so the loop advances. Skipped bridges and empty lanes
    // lower the number of points.
    for (size_t i = 0; i < g.edges.size(); i += std::max<size_t>(1, g.edges.size() / 10)) {
        const RoadEdge& e = g.edges[i];
        if (e.bridge) continue;
        auto lane = g.laneLine(e, true, 0);
        if (lane.empty()) continue;
        p.respawns.push_back(lane[lane.size() / 2] + Vec3{0, 0.5f, 0});
    }
    // Keeps the list from being empty, so there is a place to put the car back.
    if (p.respawns.empty()) p.respawns.push_back(p.spawn);
    return p;
}

}  // namespace

// A spot is a ground position; the prop's origin is raised by half its height to stand on it. The
// props are rigid bodies with an UnfreezeOnCollision each, and the root carries the one
// UnfreezeManager for them.
GameObject* buildProps(const std::vector<Vec3>& spots) {
    struct Kind {
        const char* name;
        const char* mesh;
        Vec3 box;          // collider size
        float lift;        // half height: the prop stands on its spot
        float mass;
        Color color;
    };
    // Collider and mesh must agree by hand: the cone's radius 0.22 gives a box 0.44 wide, its
    // height 0.7 a lift of 0.35. A round prop thus collides as a square box.
    static const Kind kinds[] = {
        {"Cone", "builtin:cylinder(0.22,0.7,12)", {0.44f, 0.7f, 0.44f}, 0.35f, 4, {1, 0.45f, 0.05f, 1}},
        {"Barrel", "builtin:cylinder(0.3,0.9,16)", {0.6f, 0.9f, 0.6f}, 0.45f, 25, {0.75f, 0.12f, 0.1f, 1}},
        {"Crate", "builtin:box(0.8,0.8,0.8)", {0.8f, 0.8f, 0.8f}, 0.4f, 18, {0.6f, 0.45f, 0.25f, 1}},
        {"Bin", "builtin:box(0.6,1,0.6)", {0.6f, 1, 0.6f}, 0.5f, 12, {0.15f, 0.45f, 0.2f, 1}},
    };
    GameObject* root = world("Props");
    for (size_t i = 0; i < spots.size(); ++i) {
        // Kinds take turns along the list, and 4 is the length of the table above, so it changes
        // with it. The first spot becomes Cone_1, the fifth Cone_5.
        const Kind& k = kinds[i % 4];
        GameObject* p = world(std::string(k.name) + "_" + std::to_string(i + 1), spots[i] + Vec3{0, k.lift, 0}, root);
        p->setLayer(gamelayers::Prop);
        mesh(p, k.mesh, k.color);
        p->addComponent<BoxCollider>()->setSize(k.box);
        p->addComponent<RigidBody>()->setMass(k.mass);
        p->addComponent<UnfreezeOnCollision>();
    }
    auto* registry = root->addComponent<UnfreezeManager>();
    registry->PopulateList();
    return root;
}

GameObject* buildCoins(const std::vector<Vec3>& street, const std::vector<Vec3>& stunt) {
    GameObject* root = world("Coins");
    // A rimmed, reeded coin with a raised star either side; polished gold that shines as it
    // turns through the sun (a strong highlight, a little of the sky mirrored) and glows a
    // little, so it reads in the shade. One mesh and material: the coins in view draw together.
    const std::shared_ptr<Mesh> coinLook = content::vehicle::saved(content::coins::coinMesh(), "coins/coin.json");
    auto goldOf = [](const std::string& name, Color c, Color glow) {
        auto m = Material::create(c, name);
        m->shininess = 1.0f;
        m->reflectivity = 0.25f;
        m->emission = glow;
        if (Status saved = m->saveAsset("coins/" + name + ".json"); !saved) log::error(saved.error());
        return m;
    };
    const auto gold = goldOf("gold", {0.95f, 0.72f, 0.14f, 1}, {0.16f, 0.1f, 0, 1});
    int n = 0;
    auto coin = [&](Vec3 at, int32_t value, float size) {
        GameObject* c = world("Coin_" + std::to_string(++n), at, root);
        c->setLayer(gamelayers::Trigger);
        auto* box = c->addComponent<BoxCollider>();
        box->setSize({2.4f, 2.2f, 2.4f});
        box->setTrigger(true);
        GameObject* look = world("Visual", {}, c);
        look->setLayer(gamelayers::Trigger);
        look->addComponent<rotate>()->axis = Vec3{0, 140, 0};
        GameObject* disc = world("Disc", {}, look);
        disc->setLayer(gamelayers::Trigger);
        disc->transform().setLocalEulerAngles({90, 0, 0});
        disc->transform().setLocalScale({size, 0.5f, size});   // 0.12 m thick, as the coins have always been
        auto* r = disc->addComponent<MeshRenderer>();
        r->mesh = coinLook;
        r->setMaterial(gold);
        // A sparkle on the rim, swinging across the coin as it turns.
        GameObject* glint = world("Glint", {-0.6f * size, 0.6f * size, 0}, look);
        glint->setLayer(gamelayers::Trigger);
        auto* flare = glint->addComponent<LensFlare>();
        flare->color = {1, 0.95f, 0.8f, 1};
        flare->brightness = 0.7f;
        flare->size = 1.3f * size;
        auto* pickup = c->addComponent<CoinPickup>();
        pickup->Value = value;
        pickup->RespawnSeconds = CoinPickup::kStreetRespawnSeconds;
        pickup->Visual = look;
    };
    for (Vec3 p : street) coin(p, CoinPickup::kStreetValue, 0.45f);
    for (Vec3 p : stunt) coin(p, CoinPickup::kStuntValue, 0.7f);
    return root;
}

std::vector<GameObject*> buildGamePlay(bool ownPlacements) {
    std::vector<GameObject*> roots;
    GameObject* ctrl = asleep(world("GameManager"));
    auto* src = ctrl->addComponent<AudioSource>();
    src->playOnAwake = false;
    auto* gm = ctrl->addComponent<GameManager>();
    gm->click = AudioClip::loadAsset("sounds/click.wav");
    for (const auto& design : content::cars::all()) {
        GameObject* t = templates::load("cars/" + design.name);
        if (!t) log::error("scenes: car template cars/" + design.name + " is missing");
        gm->PlayerCars.push_back(t);
    }
    roots.push_back(ctrl);

    GameObject* cam = world("Main Camera", {0, 3, -8});
    cam->setTag("MainCamera");
    auto* c = cam->addComponent<Camera>();
    c->fieldOfView = 62;
    c->farClipPlane = 900;
    cam->addComponent<AudioListener>();
    cam->addComponent<ChaseCamera>()->obstacleMask = gamelayers::ChaseCameraObstacles;
    // Small things are not drawn as far out as the buildings; a traffic car's windows and driver
    // only close up.
    auto* limits = cam->addComponent<LimitRenderDistance>();
    const std::pair<const char*, float> distances[] = {{"Detail", 45}, {"Prop", 120}, {"Furniture", 170}, {"Trigger", 220}, {"AI", 400}};
    for (const auto& [layerName, metres] : distances) {
        LayerRenderLimitData d;
        d.LayerName = layerName;
        d.RenderDistance = metres;
        limits->RenderLimitData.push_back(d);
    }
    gm->MainCamera = cam;
    roots.push_back(cam);
    roots.push_back(sun());

    // With the city included, its own spawn and respawn points are wired in by path (writeAll).
    if (ownPlacements) {
        Placement place = placements();
        GameObject* spawn = world("PlayerSpawn", place.spawn);
        spawn->transform().setEulerAngles({0, place.heading, 0});
        gm->PositionToCreatePlayer = &spawn->transform();
        roots.push_back(spawn);
        GameObject* respawns = world("RespawnPoints");
        for (size_t i = 0; i < place.respawns.size(); ++i)
            gm->Respawn_Objects.push_back(world("Point" + std::to_string(i), place.respawns[i], respawns));
        roots.push_back(respawns);
    }
    GameObject* anchor = world("TrafficAnchor");
    gm->ObjForTraffic = anchor;
    roots.push_back(anchor);

    GameObject* canvas = u::canvas("Canvas");
    roots.push_back(canvas);

    // ---- HUD. Landscape: fuel and the driving models top left, coins and the icon column top
    // right, the pads along the bottom. Portrait: the same corners; the live stunt figures and
    // the stuck hint move down clear of both columns.
    GameObject* hud = u::group("HUD", canvas, true);
    Text* cash = nullptr;
    GameObject* coins = coinBox(hud, cash);
    gm->CashText = cash;
    GameObject* fuel = u::box("FuelGauge", hud, u::kTopLeft, {190, 44}, {340, 60}, kPanel);
    fuel->getComponent<Image>()->cornerRadius = 30;
    u::icon("Icon", fuel, u::kLeft, {36, 0}, {36, 36}, "fuel", Color{0.55f, 0.95f, 0.6f, 1});
    const Color fuelGreen{0.25f, 0.88f, 0.38f, 1};
    GameObject* fuelTrack = u::box("Back", fuel, u::kLeft, {196, -7}, {236, 20}, u::colour::kTrack);
    fuelTrack->getComponent<Image>()->cornerRadius = 10;
    gm->fill_Image = u::gauge("Fill", fuel, u::kLeft, {196, -7}, {236, 20}, fuelGreen);
    GameObject* extraTrack = u::box("ExtraBack", fuel, u::kLeft, {196, 14}, {236, 9}, u::colour::kTrack);
    extraTrack->getComponent<Image>()->cornerRadius = 4.5f;
    gm->extraFuelFillImg = u::gauge("ExtraFill", fuel, u::kLeft, {196, 14}, {236, 9}, kGold, 0);
    gm->VideoIconFor2xFuel = u::button("VideoFuel", hud, u::kTopLeft, {190, 110}, {340, 58}, "2x FUEL (VIDEO)", ctrl, kGame,
                                       "WatchRewardVideoAD", nullptr, kPurple);
    {
        GameObject* v = gm->VideoIconFor2xFuel.get();
        v->transform().find("Caption")->gameObject().getComponent<UIRect>()->setBox(u::kCenter, {24, -2.5f}, {270, 50});
        u::icon("Icon", v, u::kLeft, {34, -2.5f}, {34, 34}, "video");
    }
    // Lit while the car's sirens sound (the world tells the HUD).
    gm->SirenOffPng = u::box("SirenIcon", hud, u::kTopRight, {-150, 120}, {60, 60}, Color{0.2f, 0.4f, 1, 0.95f}, false);
    gm->SirenOffPng->getComponent<Image>()->cornerRadius = 30;
    u::icon("Icon", gm->SirenOffPng.get(), u::kCenter, {0, 0}, {36, 36}, "siren");
    GameObject* stuck = u::box("StuckHint", hud, u::kTop, {0, 245}, {560, 56}, Color{0, 0, 0, 0.7f}, false);
    u::portrait(stuck, u::kTop, {0, 470}, {520, 56});
    Text* stuckText = u::label("Text", stuck, u::kCenter, {0, 0}, {540, 50}, "STUCK? PRESS R (OR RESET) TWICE", ty::kBody - 2,
                               kGold, true);
    stuckText->getComponent<UIRect>()->setStretch(8);
    gm->StuckHint = stuck;
    gm->bigAirText = u::title("BigAirLive", hud, u::kTop, {0, 110}, {440, 44}, "", 36, kGold);
    gm->Jumptext = u::title("JumpLive", hud, u::kTop, {0, 158}, {440, 44}, "", 36, kGold);
    u::portrait(&gm->bigAirText->gameObject(), u::kTop, {0, 320}, {440, 44});
    u::portrait(&gm->Jumptext->gameObject(), u::kTop, {0, 368}, {440, 44});

    // The icon column: pause, camera, reset, sirens, home.
    const Vec2 iconSize{76, 76};
    auto columnAt = [](int i) { return Vec2{-56, 126 + 86.0f * float(i)}; };
    GameObject* pauseBtn = u::iconButton("Pause", hud, u::kTopRight, columnAt(0), iconSize, "pause", "PAUSE", ctrl, kGame,
                                         "Pause_Resume");
    GameObject* camBtn = u::iconButton("Camera", hud, u::kTopRight, columnAt(1), iconSize, "camera", "CAMERA", ctrl, kGame,
                                       "ChangeCamera");
    GameObject* resetBtn = u::iconButton("Reset", hud, u::kTopRight, columnAt(2), iconSize, "reset", "RESET", ctrl, kGame,
                                         "ResetPressed");
    GameObject* sirenBtn = u::iconButton("Sirens", hud, u::kTopRight, columnAt(3), iconSize, "siren", "SIREN", ctrl, kGame,
                                         "PoiceSirenSetting");
    GameObject* homeBtn = u::iconButton("Garage", hud, u::kTopRight, columnAt(4), iconSize, "home", "HOME", ctrl, kGame,
                                        "BackToHome");
    // The driving models, the one in use marked (DrivingModelMarks, in the package's order);
    // captioned in capitals like every other button, named and called by the model's word.
    const std::string models[3] = {"Simulator", "Arcade", "Drift"};
    const char* modelCaptions[3] = {"SIMULATOR", "ARCADE", "DRIFT"};
    std::vector<GameObject*> modelButtons;
    for (int i = 0; i < 3; ++i) {
        GameObject* b = u::button(models[i], hud, u::kTopLeft, {82 + 130.0f * i, 178}, {124, 52}, modelCaptions[i], ctrl,
                                  kGame, "ChangeControl", &models[i], kGrey);
        GameObject* mark = u::box("Selected", b, u::kBottom, {0, -3}, {96, 6}, kGold, false);
        mark->getComponent<Image>()->raycastTarget = false;
        gm->DrivingModelMarks.emplace_back(mark);
        modelButtons.push_back(b);
    }
    // In a narrow window the banner reaches the corners: both top columns step down clear of it.
    clearOfBanner(hud, {fuel, gm->VideoIconFor2xFuel.get(), modelButtons[0], modelButtons[1], modelButtons[2]});
    clearOfBanner(coins, {coins, gm->SirenOffPng.get(), pauseBtn, camBtn, resetBtn, sirenBtn, homeBtn});

    // Touch driving buttons.
    GameObject* touch = u::group("TouchControls", hud, true);
    auto* tb = touch->addComponent<TouchButtons>();
    // Each pad is a light rim round a dark fill, so it reads over sky, road and buildings alike.
    const Color rim{1, 1, 1, 0.7f};
    tb->leftButton = u::box("Left", touch, u::kBottomLeft, {90, -90}, {130, 130}, rim);
    tb->rightButton = u::box("Right", touch, u::kBottomLeft, {240, -90}, {130, 130}, rim);
    tb->brakeButton = u::box("Brake", touch, u::kBottomRight, {-250, -90}, {130, 130}, rim);
    tb->throttleButton = u::box("Throttle", touch, u::kBottomRight, {-90, -110}, {130, 170}, rim);
    tb->handbrakeButton = u::box("Handbrake", touch, u::kBottomRight, {-250, -230}, {130, 80}, rim);
    // Captions, so a player knows which pad does what (fills and texts take no touches); the
    // steering pads show arrows.
    const std::pair<GameObject*, const char*> captions[] = {
        {tb->leftButton.get(), "left"}, {tb->rightButton.get(), "right"}, {tb->brakeButton.get(), "BRAKE"},
        {tb->throttleButton.get(), "GAS"}, {tb->handbrakeButton.get(), "HAND"}};
    for (const auto& [padObj, caption] : captions) {
        GameObject* fill = u::box("Fill", padObj, u::kCenter, {0, 0}, {0, 0}, Color{0.04f, 0.05f, 0.07f, 0.62f});
        fill->getComponent<UIRect>()->setStretch(3);
        fill->getComponent<Image>()->raycastTarget = false;
        fill->getComponent<Image>()->cornerRadius = u::kCorner - 3;
        if (std::islower(static_cast<unsigned char>(caption[0]))) u::icon("Icon", padObj, u::kCenter, {0, 0}, {60, 60}, caption);
        else u::label("Caption", padObj, u::kCenter, {0, 0}, {120, 80}, caption, 24, Color::white(), true);
    }
    gm->mobileButtons = tb;
    gm->GamePlayPanel = hud;

    // ---- new-best panel: child 0 big air, child 1 high jump
    GameObject* best = u::box("HighScore", canvas, u::kCenter, {0, -60}, {520, 140}, kPanel, false);
    u::label("BigAir", best, u::kCenter, {0, -18}, {500, 44}, "", 34, kGold, true);
    u::label("HighJump", best, u::kCenter, {0, 30}, {500, 44}, "", 34, kGold, true);
    u::label("Title", best, u::kTop, {0, -20}, {300, 40}, "NEW BEST!", ty::kBody, u::colour::kOnGold, true);
    best->transform().find("Title")->gameObject().addComponent<Image>();
    {
        // The title on a gold tab over the panel's top edge.
        Image* tab = best->transform().find("Title")->gameObject().getComponent<Image>();
        tab->color = kGold;
        tab->cornerRadius = 20;
        tab->raycastTarget = false;
    }
    gm->HighScore = best;

    // ---- pause and quit dialogs
    GameObject* pause = u::panel("PausePanel", canvas, kDim, false);
    GameObject* pbox = u::box("Box", pause, u::kCenter, {0, 0}, {620, 320}, kPanel);
    line(pbox, {0, -90}, "PAUSED", ty::kTitle - 8);
    u::button("Resume", pbox, u::kCenter, {-140, 60}, {240, 80}, "RESUME", ctrl, kGame, "Pause_Resume", nullptr,
              kGreen);
    u::button("Garage", pbox, u::kCenter, {140, 60}, {240, 80}, "GARAGE", ctrl, kGame, "BackToHome", nullptr, kGrey);
    bannerSlot("CrossPromo", pause, u::kCenter, {0, 245}, {512, 128}, 3, false);   // screen 3 of the feed
    gm->PausePanel = pause;

    GameObject* quit = u::panel("QuitPanel", canvas, kDim, false);
    GameObject* qbox = u::box("Box", quit, u::kCenter, {0, 0}, {680, 340}, kPanel);
    line(qbox, {0, -90}, "Do you want to quit?");
    const std::string yes = "Yes", no = "No", rate = "Rate";
    u::button("Yes", qbox, u::kCenter, {-220, 60}, {196, 80}, "YES", ctrl, kGame, "Quit", &yes, kRed);
    u::button("Rate", qbox, u::kCenter, {0, 60}, {196, 80}, "RATE US", ctrl, kGame, "Quit", &rate, kGold);
    u::button("No", qbox, u::kCenter, {220, 60}, {196, 80}, "NO", ctrl, kGame, "Quit", &no, kGreen);
    backscreenRow(quit, 255);
    gm->QuitPanel = quit;

    // ---- fuel window: children 2 and 3 are the refuel buttons
    GameObject* fuelPanel = u::panel("FuelPanel", canvas, kDim, false);
    u::title("Title", fuelPanel, u::kCenter, {0, -150}, {680, 80}, "OUT OF FUEL", ty::kTitle, kRed);
    GameObject* frame = u::box("Gauge", fuelPanel, u::kCenter, {0, -40}, {520, 44}, Color{0, 0, 0, 0.7f});
    frame->getComponent<Image>()->cornerRadius = 22;
    gm->fill_img_on_panel = u::gauge("Fill", frame, u::kCenter, {0, 0}, {500, 28}, fuelGreen, 0);
    u::button("Refuel", fuelPanel, u::kCenter, {-170, 90}, {320, 90}, "REFUEL", ctrl, kGame, "OnClickFuelFill", nullptr,
              kGreen);
    GameObject* refuelAd = u::button("RefuelAdvert", fuelPanel, u::kCenter, {170, 90}, {320, 90}, "REFUEL + BONUS AD", ctrl,
                                     kGame, "FuelAD", nullptr, kPurple);
    refuelAd->transform().find("Caption")->gameObject().getComponent<Text>()->fontSize = 24;
    bannerSlot("CrossPromo", fuelPanel, u::kCenter, {0, 235}, {512, 128}, 4, false);   // screen 4 of the feed
    gm->Fuel_Panel = fuelPanel;

    GameObject* advert = u::panel("AdvertLoading", canvas, kDim, false);
    line(advert, {0, 0}, "Loading advert...", ty::kHeading);
    gm->loading_advert_panel = advert;
    gm->blackScreen = u::panel("BlackScreen", canvas, Color{0, 0, 0, 1}, false);

    roots.push_back(crossPromoManager({3, 4}));
    return roots;
}

// ---------------------------------------------------------------- files

namespace {

// Keeps the given order and drops names with no file, so that a scene gets no include entry for an
// absent one.
std::vector<std::string> existing(std::initializer_list<const char*> files) {
    std::vector<std::string> out;
    for (const char* f : files)
        if (std::filesystem::exists(settings::assetPath(f))) out.emplace_back(f);
    return out;
}

// The city's player spawn ("PlayerSpawn") and respawn points (tag "Respawn"), as scene paths.
struct CityAnchors {
    std::string spawn;
    std::vector<std::string> respawns;
    std::vector<Vec3> propSpots;   // world positions of the objects tagged "PropSpot"
    std::vector<Vec3> streetCoins, stuntCoins;   // "CoinSpot", "StuntCoinSpot"
};

// Positions add up along the path (the city's groups are not rotated or scaled).
void collectAnchors(const Json& obj, const std::string& parent, Vec3 parentPos, CityAnchors& out) {
    // An entry that is not an object or has no name, such as an include entry, is passed over with
    // everything below it.
    if (!obj.is_object() || !obj.contains("name")) return;
    // Names are joined by slashes: a child Spawns of a root City becomes City/Spawns. A name that
    // is not a string throws here and is caught in cityAnchors.
    std::string path = parent.empty() ? obj["name"].get<std::string>() : parent + "/" + obj["name"].get<std::string>();
    Vec3 pos = parentPos;
    if (obj.contains("transform") && obj["transform"].contains("position")) {
        const Json& p = obj["transform"]["position"];
        // A position that is missing or not a list of three leaves the object at its parent's
        // place.
        if (p.is_array() && p.size() == 3) pos = pos + Vec3{p[0].get<float>(), p[1].get<float>(), p[2].get<float>()};
    }
    if (obj["name"] == "PlayerSpawn" && out.spawn.empty()) out.spawn = path;
    // Respawn points are kept as paths, because the scene refers to the city's own objects; props
    // and coins are built anew, so for them the position is what counts.
    if (obj.contains("tag") && obj["tag"] == "Respawn") out.respawns.push_back(path);
    if (obj.contains("tag") && obj["tag"] == "PropSpot") out.propSpots.push_back(pos);
    if (obj.contains("tag") && obj["tag"] == "CoinSpot") out.streetCoins.push_back(pos);
    if (obj.contains("tag") && obj["tag"] == "StuntCoinSpot") out.stuntCoins.push_back(pos);
    if (obj.contains("children"))
        for (const Json& c : obj["children"]) collectAnchors(c, path, pos, out);
}

CityAnchors cityAnchors() {
    CityAnchors a;
    std::ifstream in(settings::assetPath("city/city.json"));
    if (!in) return a;
    // With exceptions switched off a syntax error gives a discarded value instead of a throw,
    // which the next line tests.
    Json doc = Json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("objects")) return a;
    try {
        for (const Json& o : doc["objects"]) collectAnchors(o, "", Vec3{}, a);
    } catch (const Json::exception& e) {   // a name or position of the wrong type
        log::error(std::string("scenes: city/city.json is malformed; the gameplay scene gets no city anchors: ") +
                   e.what());
        // A fresh value, not a: the walk may have filled part of it before the throw, and a
        // partial set is not to be used.
        return CityAnchors{};
    }
    return a;
}

// Patches the serialised scene because the targets are objects of the included city, which do not
// exist as live objects here and can be named only by path. Only top-level objects are searched,
// which suffices as the GameManager sits on a root.
void wireAnchors(Json& doc, const CityAnchors& a) {
    for (Json& o : doc["objects"]) {
        if (!o.contains("components")) continue;
        for (Json& c : o["components"]) {
            if (c.value("type", "") != "GameManager") continue;
            c["fields"]["PositionToCreatePlayer"] = a.spawn;
            Json list = Json::array();
            for (const std::string& p : a.respawns) list.push_back(p);
            c["fields"]["Respawn_Objects"] = list;
        }
    }
}

// The order counts: the index match with roots below works only while doc holds nothing but the
// roots, so the includes are appended after it. Failures return false with the reason in w.error,
// and the path joins w.files only past the stream check.
bool writeScene(const std::string& name, const std::vector<GameObject*>& roots,
                const std::vector<std::string>& includes, Written& w, const CityAnchors* anchors = nullptr) {
    Json doc;
    std::string err;
    if (!scenefile::toJson(roots, doc, &err)) {
        w.error = name + ": " + err;
        return false;
    }
    if (anchors) wireAnchors(doc, *anchors);
    // Removes the inactive flag of the sleepers, so that they start active in the game although
    // they were never awake here. Other inactive roots, such as the test camera, keep theirs.
    for (size_t i = 0; i < roots.size() && i < doc["objects"].size(); ++i)
        if (std::find(sleepers().begin(), sleepers().end(), roots[i]) != sleepers().end())
            doc["objects"][i].erase("active");
    for (const std::string& inc : includes) doc["objects"].push_back(Json{{"include", inc}});
    std::string path = SceneManager::scenePath(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path);
    out << doc.dump(1) << "\n";
    if (!out) {
        w.error = "cannot write " + path;
        return false;
    }
    w.files.push_back(path);
    return true;
}

// A template file of an object built inactive (so that it never woke), written active.
bool saveTemplateActive(const std::string& path, GameObject* root) {
    Json doc;
    std::string err;
    if (!scenefile::toJson({root}, doc, &err)) {
        log::error("scenes: " + path + ": " + err);
        return false;
    }
    // Works on a copy of the single serialised root, drops its flag and wraps it under the key
    // object, the shape of a template file rather than a scene's list of objects.
    Json obj = doc["objects"][0];
    obj.erase("active");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path);
    out << Json{{"object", obj}}.dump(2) << "\n";
    return bool(out);
}

void clearScene() {
    // Emptied before the objects are destroyed, so the list does not hold dangling pointers.
    sleepers().clear();
    for (GameObject* g : GameObject::roots()) destroy(g);
}

}  // namespace

std::vector<std::string> garageIncludes() { return existing({"ads/AdmobManager.json", "ads/ConsentPanel.json"}); }
std::vector<std::string> gamePlayIncludes() { return existing({"city/city.json", "traffic/traffic.json"}); }

Written writeAll() {
    Written w;
    game::registerAllComponents();
    if (!settings::has("videoAds.gameId")) settings::load(settings::assetPath("settings.json")).ignore();

    Engine engine;
    // Templates first: the gameplay scene refers to them by name.
    for (const auto& design : content::cars::all()) {
        GameObject* car = content::cars::buildDrivable(design);
        std::string path = templates::templatePath("cars/" + design.name);
        if (!saveTemplateActive(path, car)) {
            w.error = "cannot write " + path;
            return w;
        }
        w.files.push_back(path);
        destroy(car);
    }
    templates::clearCache();

    auto garage = buildGarage();
    if (!writeScene("Garage", garage, garageIncludes(), w)) return w;
    // No frame runs in the tool: the objects are written, never started.
    clearScene();

    auto includes = gamePlayIncludes();
    CityAnchors anchors;
    if (std::find(includes.begin(), includes.end(), "city/city.json") != includes.end()) anchors = cityAnchors();
    const bool cityPlaces = !anchors.spawn.empty() && !anchors.respawns.empty();
    auto play = buildGamePlay(!cityPlaces);
    if (!anchors.propSpots.empty()) play.push_back(buildProps(anchors.propSpots));
    if (!anchors.streetCoins.empty() || !anchors.stuntCoins.empty())
        play.push_back(buildCoins(anchors.streetCoins, anchors.stuntCoins));
    if (!writeScene("GamePlay", play, includes, w, cityPlaces ? &anchors : nullptr)) return w;
    clearScene();

    for (const char* f : {"ads/AdmobManager.json", "ads/ConsentPanel.json", "city/city.json", "traffic/traffic.json"})
        if (!std::filesystem::exists(settings::assetPath(f)))
            w.notes.push_back(std::string(f) + " not found: left out of the scene; run the tool again once it exists");
    w.ok = true;
    return w;
}

}  // namespace content::scenes
