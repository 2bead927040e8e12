#include "cars.h"
#include "driver.h"

#include "game/Booster.h"
#include "platform/audio/audio.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"
#include "platform/vehicle/vehicle.h"
#include "tools/content/vehicle/player_car.h"
#include "world/policeSirens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace content::cars {

using namespace platform;

const std::vector<CarDesign>& all() {
    static const std::vector<CarDesign> list = {
        {"hatch", {0.85f, 0.2f, 0.15f, 1}, {1.7f, 1.35f, 3.9f}, 1050, 1800, 170},
        {"coupe", {0.95f, 0.75f, 0.1f, 1}, {1.75f, 1.2f, 4.1f}, 1100, 2000, 185},
        {"saloon", {0.2f, 0.35f, 0.8f, 1}, {1.8f, 1.4f, 4.5f}, 1350, 2200, 190},
        {"estate", {0.3f, 0.6f, 0.35f, 1}, {1.8f, 1.5f, 4.7f}, 1450, 2300, 185},
        {"roadster", {0.9f, 0.45f, 0.1f, 1}, {1.75f, 1.15f, 4.0f}, 1000, 2400, 210},
        {"police", {0.95f, 0.95f, 0.97f, 1}, {1.85f, 1.45f, 4.8f}, 1500, 2600, 200, true, 3},
        {"pickup", {0.45f, 0.3f, 0.2f, 1}, {1.95f, 1.7f, 5.2f}, 1800, 2900, 170},
        {"muscle", {0.15f, 0.15f, 0.18f, 1}, {1.9f, 1.3f, 4.8f}, 1550, 3200, 220},
        {"rally", {0.1f, 0.55f, 0.85f, 1}, {1.8f, 1.4f, 4.3f}, 1250, 2900, 205},
        {"gt", {0.75f, 0.05f, 0.1f, 1}, {1.95f, 1.2f, 4.6f}, 1400, 3400, 240},
        {"supercar", {0.98f, 0.85f, 0.1f, 1}, {2.0f, 1.1f, 4.5f}, 1350, 3800, 260},
        {"hyper", {0.55f, 0.1f, 0.75f, 1}, {2.0f, 1.05f, 4.7f}, 1300, 4200, 280},
    };
    return list;
}

std::shared_ptr<Material> paint(Color c) {
    static std::map<std::string, std::shared_ptr<Material>> made;
    char name[64];
    auto byte = [](float v) { return unsigned(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::snprintf(name, sizeof name, "templates/cars/materials/c%02x%02x%02x%02x.json", byte(c.r), byte(c.g),
                  byte(c.b), byte(c.a));
    auto& m = made[name];
    if (!m) {
        m = Material::create(c, name);
        if (c.a < 1.0f) m->transparent = true;
        m->shininess = 0.3f;
        m->saveAsset(name);
    }
    return m;
}

namespace {

GameObject* child(const std::string& name, GameObject* parent, Vec3 localPos, int layer) {
    GameObject* g = GameObject::create(name);
    g->setLayer(layer);
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(localPos);
    return g;
}

void visual(GameObject* g, std::shared_ptr<Mesh> mesh, Color color) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = std::move(mesh);
    r->setMaterial(paint(color));
}

std::string fmt(const char* pattern, float a, float b, float c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, double(a), double(b), double(c));
    return buf;
}

// Body shell, cabin, lights and the wheel models; returns the wheel model transforms FL, FR, RL, RR.
std::array<Transform*, 4> shell(const CarDesign& s, GameObject* root, int layer) {
    const float w = s.size.x, h = s.size.y, l = s.size.z;
    GameObject* body = child("Body", root, {0, 0.3f + h * 0.22f, 0}, layer);
    visual(body, Mesh::loadAsset(fmt("builtin:box(%.2f,%.2f,%.2f)", w, h * 0.45f, l)), s.paint);
    GameObject* cabin = child("Cabin", root, {0, 0.3f + h * 0.62f, -l * 0.06f}, layer);
    visual(cabin, Mesh::loadAsset(fmt("builtin:box(%.2f,%.2f,%.2f)", w * 0.86f, h * 0.36f, l * 0.5f)),
           Color{0.12f, 0.16f, 0.2f, 1});
    for (float x : {-w * 0.32f, w * 0.32f}) {
        GameObject* lamp = child("HeadLamp", root, {x, 0.3f + h * 0.3f, l * 0.5f}, layer);
        visual(lamp, Mesh::loadAsset("builtin:box(0.35,0.12,0.05)"), Color{1, 0.95f, 0.8f, 1});
        GameObject* tail = child("TailLamp", root, {x, 0.3f + h * 0.3f, -l * 0.5f}, layer);
        visual(tail, Mesh::loadAsset("builtin:box(0.35,0.12,0.05)"), Color{0.8f, 0.05f, 0.05f, 1});
    }
    std::array<Transform*, 4> models{};
    const char* names[4] = {"FL", "FR", "RL", "RR"};
    for (int i = 0; i < 4; ++i) {
        float x = (i % 2 == 0 ? -1.0f : 1.0f) * (w * 0.5f - 0.12f);
        float z = (i < 2 ? 1.0f : -1.0f) * (l * 0.5f - 0.75f);
        GameObject* m = child(std::string("WheelModel") + names[i], root, {x, 0.36f, z}, layer);
        GameObject* tyre = child("Tyre", m, {}, layer);
        tyre->transform().setLocalEulerAngles({0, 0, 90});
        visual(tyre, Mesh::loadAsset("builtin:cylinder(0.36,0.26,20)"), Color{0.08f, 0.08f, 0.08f, 1});
        models[i] = &m->transform();
    }
    return models;
}

// The roof light bar of a police car: four lens flares flashed by policeSirens, and the siren
// sound (heard in the gameplay scene only; the garage's bar flashes silently).
void lightBar(GameObject* root, const CarDesign& s, float roofY, int layer) {
    GameObject* bar = child("Sirens", root, {0, roofY, -s.size.z * 0.06f}, layer);
    visual(bar, Mesh::loadAsset("builtin:box(1.1,0.12,0.3)"), Color{0.1f, 0.1f, 0.1f, 1});
    auto* siren = bar->addComponent<AudioSource>();
    siren->clip = AudioClip::loadAsset("sounds/siren.wav");
    siren->loop = true;
    siren->playOnAwake = false;
    siren->volume = 0.5f;
    auto* sirens = bar->addComponent<policeSirens>();
    sirens->vehicleID = s.sirenPattern;
    sirens->brightness = 0.8f;
    const Color colors[4] = {{1, 0.1f, 0.1f, 1}, {0.1f, 0.3f, 1, 1}, {1, 0.1f, 0.1f, 1}, {0.1f, 0.3f, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        GameObject* light = child("Light" + std::to_string(i), bar, {-0.42f + 0.28f * i, 0.1f, 0}, layer);
        auto* flare = light->addComponent<LensFlare>();
        flare->color = colors[i];
        flare->brightness = 0.8f;
        flare->size = 0.6f;
        sirens->Sirens.push_back(flare);
    }
}

}  // namespace

GameObject* buildModel(const CarDesign& design, GameObject* parent) {
    GameObject* root = GameObject::create(design.name);
    if (parent) root->transform().setParent(&parent->transform(), false);
    shell(design, root, 0);
    if (design.police) lightBar(root, design, 0.3f + design.size.y * 0.82f, 0);
    return root;
}

GameObject* buildDrivable(const CarDesign& s) {
    const int layer = gamelayers::Player;
    content::vehicle::PlayerCarDesign params;
    params.name = s.name;
    params.size = s.size;
    params.mass = s.mass;
    params.motorTorque = s.motorTorque;
    params.topSpeedKmh = s.topSpeedKmh;
    params.paint = s.paint;
    // Template files need saved materials.
    params.paintMaterial = paint(s.paint)->assetPath();
    // Tinted glass: the driver shows through it.
    params.glassMaterial = paint(Color{0.12f, 0.16f, 0.2f, 0.55f})->assetPath();
    params.tyreMaterial = paint(Color{0.08f, 0.08f, 0.08f, 1})->assetPath();
    params.headLampMaterial = paint(Color{1, 0.95f, 0.8f, 1})->assetPath();
    params.tailLampMaterial = paint(Color{0.8f, 0.05f, 0.05f, 1})->assetPath();

    // Built under an inactive holder and handed out inactive: no behaviour's creation code
    // runs in the tool (a siren woken here would be saved with its sound switched off).
    GameObject* holder = GameObject::create("Holder");
    holder->setActive(false);
    content::vehicle::BuiltCar car = content::vehicle::buildPlayerCar(params, &holder->transform());
    GameObject* root = car.root;
    root->addComponent<Booster>();
    buildDriver(root, s.size, layer);
    // The bonnet camera's place: ahead of the windscreen, above the bonnet, looking ahead.
    child("HoodView", root, {0, 0.22f + s.size.y * 0.5f + 0.45f, s.size.z * 0.5f - 0.6f}, layer);

    if (s.police) lightBar(root, s, 0.22f + s.size.y * 0.88f, layer);
    // Out of the holder without waking: inactive first, then a root of its own.
    root->setActive(false);
    root->transform().setParent(nullptr);
    destroy(holder);
    return root;
}

}  // namespace content::cars
