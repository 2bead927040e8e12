/*
 * Turns a table of car designs into scene objects: a display model with a mirrored copy beneath
 * it, or a drivable car. Both start from designOf, which translates a design into the parameters
 * of the vehicle builder and, on the way, creates and saves the materials it names. The display
 * model is put together here by shell, while the drivable one comes from buildPlayerCar and is
 * then given its booster, driver and bonnet view. Police cars get a light bar in both. Materials
 * are kept in static maps for the life of the process, so the cars share them and each file is
 * written once per run.
 */
#include "cars.h"
#include "driver.h"

#include "common/layers.h"
#include "game/Booster.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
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

// Built on the first call and kept, so references into it stay good. The name has to be unique,
// because it is the prefix of the car's mesh files, and it also picks the body in styleOf: a new
// row without an entry there becomes a saloon.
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

// The colour, rounded to 8 bits a channel, is both the cache key and the file name, so colours
// that round alike share one material. The tyre's 0.08 gives 0.08 * 255 = 20.4, so 20 or hex 14,
// and the file is c141414ff.json.
std::shared_ptr<Material> paint(Color c) {
    static std::map<std::string, std::shared_ptr<Material>> made;
    char name[64];
    // Clamped first, so a channel outside 0..1 still gives two hex digits.
    auto byte = [](float v) { return unsigned(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::snprintf(name, sizeof name, "templates/cars/materials/c%02x%02x%02x%02x.json", byte(c.r), byte(c.g),
                  byte(c.b), byte(c.a));
    // operator[] adds an empty pointer for a new name, and the test below takes that as "not made
    // yet". A material whose save failed stays in the map, so the save is not tried again.
    auto& m = made[name];
    if (!m) {
        m = Material::create(c, name);
        if (c.a < 1.0f) m->transparent = true;
        m->shininess = 0.3f;
        if (Status saved = m->saveAsset(name); !saved) log::error(saved.error());
    }
    return m;
}

// Like paint but glossier and reflecting. Alpha is not part of the key, so colours that differ in
// alpha alone get the same material. The police white gives paint_f2f2f7.json.
std::shared_ptr<Material> carPaint(Color c) {
    static std::map<std::string, std::shared_ptr<Material>> made;
    char name[64];
    auto byte = [](float v) { return unsigned(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::snprintf(name, sizeof name, "templates/cars/materials/paint_%02x%02x%02x.json", byte(c.r), byte(c.g), byte(c.b));
    auto& m = made[name];
    if (!m) {
        m = Material::create(c, name);
        m->shininess = 0.6f;
        m->reflectivity = 0.35f;
        if (Status saved = m->saveAsset(name); !saved) log::error(saved.error());
    }
    return m;
}

namespace {

using content::vehicle::BodyStyle;

// An unknown name falls back to Saloon. Several cars share a style: police has the saloon's body
// and rally the hatchback's.
BodyStyle styleOf(const std::string& name) {
    static const std::map<std::string, BodyStyle> styles = {
        {"hatch", BodyStyle::Hatchback}, {"coupe", BodyStyle::Coupe},     {"saloon", BodyStyle::Saloon},
        {"estate", BodyStyle::Estate},   {"roadster", BodyStyle::Roadster}, {"police", BodyStyle::Saloon},
        {"pickup", BodyStyle::Pickup},   {"muscle", BodyStyle::Muscle},   {"rally", BodyStyle::Hatchback},
        {"gt", BodyStyle::Coupe},        {"supercar", BodyStyle::Sports}, {"hyper", BodyStyle::Sports},
    };
    auto it = styles.find(name);
    return it == styles.end() ? BodyStyle::Saloon : it->second;
}

// A saved material that glows (lamps), or a special surface (glass, rims), under templates/cars/materials/.
std::shared_ptr<Material> special(const std::string& name, Color c, Color emission, float shininess, float reflectivity = 0) {
    // The key is the name alone: the first call fixes the look, and later calls with other values
    // get the first material back. Calls that share a name must therefore pass the same values.
    static std::map<std::string, std::shared_ptr<Material>> made;
    auto& m = made[name];
    if (!m) {
        m = Material::create(c, name);
        m->emission = emission;
        m->shininess = shininess;
        m->reflectivity = reflectivity;
        m->transparent = c.a < 1.0f;
        if (Status saved = m->saveAsset("templates/cars/materials/" + name + ".json"); !saved) log::error(saved.error());
    }
    return m;
}
// The alpha of 0.62 is what makes this one transparent; the lamps, trim, plate and rims below have
// alpha 1 and stay opaque.
std::shared_ptr<Material> glass() { return special("glass", {0.07f, 0.1f, 0.14f, 0.62f}, Color::black(), 0.9f, 0.7f); }
std::shared_ptr<Material> headLamp() { return special("head_lamp", {1, 0.96f, 0.85f, 1}, {0.9f, 0.86f, 0.7f, 1}, 0.5f); }
std::shared_ptr<Material> tailLamp() { return special("tail_lamp", {0.85f, 0.06f, 0.05f, 1}, {0.55f, 0.02f, 0.02f, 1}, 0.5f); }
std::shared_ptr<Material> trim() { return special("trim", {0.1f, 0.1f, 0.11f, 1}, Color::black(), 0.2f); }
std::shared_ptr<Material> plate() { return special("plate", {0.95f, 0.94f, 0.86f, 1}, Color::black(), 0.1f); }
std::shared_ptr<Material> rim() { return special("rim", {0.58f, 0.6f, 0.64f, 1}, Color::black(), 0.8f, 0.4f); }
std::shared_ptr<Material> tyre() { return paint(Color{0.08f, 0.08f, 0.08f, 1}); }

// Besides copying values, this creates and saves the materials on first use. Further calls find
// them in the maps, so shell can call it again for the mirrored copy at little cost.
content::vehicle::PlayerCarDesign designOf(const CarDesign& s) {
    content::vehicle::PlayerCarDesign params;
    params.name = s.name;
    params.size = s.size;
    params.mass = s.mass;
    params.motorTorque = s.motorTorque;
    params.topSpeedKmh = s.topSpeedKmh;
    params.paint = s.paint;
    params.style = styleOf(s.name);
    // A prefix without an ending: for "hatch" the body mesh goes to
    // templates/cars/meshes/hatch_body.json.
    params.meshPrefix = "templates/cars/meshes/" + s.name;
    // Template files need saved materials.
    params.paintMaterial = carPaint(s.paint)->assetPath();
    params.glassMaterial = glass()->assetPath();
    params.tyreMaterial = tyre()->assetPath();
    params.headLampMaterial = headLamp()->assetPath();
    params.tailLampMaterial = tailLamp()->assetPath();
    params.trimMaterial = trim()->assetPath();
    params.plateMaterial = plate()->assetPath();
    params.rimMaterial = rim()->assetPath();
    return params;
}

GameObject* child(const std::string& name, GameObject* parent, Vec3 localPos, int layer) {
    GameObject* g = GameObject::create(name);
    g->setLayer(layer);
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(localPos);
    return g;
}

// Body shell, cabin, lights and the wheel models, laid out as the drivable car lays them out
// (the same meshes); returns the wheel model transforms FL, FR, RL, RR.
std::array<Transform*, 4> shell(const CarDesign& s, GameObject* root, int layer) {
    namespace cv = content::vehicle;
    const cv::PlayerCarDesign d = designOf(s);
    const cv::CarShape shape = cv::shapeOf(d);
    // Each origin goes both to the mesh builder and to the object that carries the mesh. The two
    // have to agree, or the part would be shifted against the rest of the car.
    const Vec3 bodyAt = cv::bodyOrigin(d), cabinAt = cv::cabinOrigin(d);
    auto draw = [](GameObject* g, std::shared_ptr<Mesh> mesh, std::vector<std::shared_ptr<Material>> mats) {
        auto* r = g->addComponent<MeshRenderer>();
        r->mesh = std::move(mesh);
        r->setMaterials(std::move(mats));
    };
    // The materials are matched to the mesh's parts by position, so the order of this list has to
    // follow the parts that bodyMesh makes.
    draw(child("Body", root, bodyAt, layer), cv::saved(cv::bodyMesh(shape, bodyAt, false), d.meshPrefix + "_body.json"),
         {carPaint(s.paint), trim(), headLamp(), tailLamp(), plate()});
    draw(child("Cabin", root, cabinAt, layer), cv::saved(cv::cabinMesh(shape, cabinAt), d.meshPrefix + "_cabin.json"),
         {carPaint(s.paint), glass()});
    // The file names carry no side, so the left and right lamps of a pair share one mesh file and
    // must be of the same size.
    for (bool right : {false, true}) {
        const cv::LampSpot head = cv::lampSpot(shape, true, right), tail = cv::lampSpot(shape, false, right);
        draw(child("HeadLamp", root, head.centre, layer), cv::saved(cv::lampMesh(head.size, true), d.meshPrefix + "_head_lamp.json"),
             {headLamp()});
        draw(child("TailLamp", root, tail.centre, layer), cv::saved(cv::lampMesh(tail.size, false), d.meshPrefix + "_tail_lamp.json"),
             {tailLamp()});
    }
    std::array<Transform*, 4> models{};
    const char* names[4] = {"FL", "FR", "RL", "RR"};
    char wheelFile[64];
    // Named by the radius in hundredths, so a radius of 0.33 gives wheel_33.json and cars with
    // equal wheels share it. The width is the fixed 0.26 below and not in the name; a width that
    // varied would have to be.
    std::snprintf(wheelFile, sizeof wheelFile, "templates/cars/meshes/wheel_%02d.json", int(std::lround(d.wheelRadius * 100)));
    for (int i = 0; i < 4; ++i) {
        // Even indices are left and the first two are front, matching names. For the hatch, x is
        // 1.7 * 0.5 - 0.18 = 0.67 and z is 3.9 * 0.5 - 0.8 = 1.15, so FL stands at (-0.67, 1.15)
        // and RR at (0.67, -1.15).
        const float x = (i % 2 == 0 ? -1.0f : 1.0f) * (s.size.x * 0.5f - 0.18f);
        const float z = (i < 2 ? 1.0f : -1.0f) * (s.size.z * 0.5f - 0.8f);
        GameObject* m = child(std::string("WheelModel") + names[i], root, {x, d.wheelRadius, z}, layer);
        GameObject* tyreObj = child("Tyre", m, {}, layer);
        // The turn that lays the wheel along the axle sits on this child, so the WheelModel
        // transform itself stays unrotated.
        tyreObj->transform().setLocalEulerAngles({0, 0, 90});
        draw(tyreObj, cv::saved(cv::wheelMesh(d.wheelRadius, 0.26f), wheelFile), {tyre(), rim()});
        models[i] = &m->transform();
    }
    return models;
}

// The roof light bar of a police car: four lens flares flashed by policeSirens, and the siren
// sound (heard in the gameplay scene only; the garage's bar flashes silently).
void lightBar(GameObject* root, const CarDesign& s, float roofY, int layer) {
    GameObject* bar = child("Sirens", root, {0, roofY, -s.size.z * 0.06f}, layer);
    {
        auto* r = bar->addComponent<MeshRenderer>();
        r->mesh = content::vehicle::saved(content::vehicle::roofBlockMesh({1.1f, 0.12f, 0.3f}), "templates/cars/meshes/light_bar.json");
        r->setMaterials({trim(), special("light_bar_lens", {0.9f, 0.9f, 0.95f, 1}, {0.3f, 0.3f, 0.35f, 1}, 0.6f)});
    }
    auto* siren = bar->addComponent<AudioSource>();
    siren->clip = AudioClip::loadAsset("sounds/siren.wav");
    siren->loop = true;
    // Silent until something starts it.
    siren->playOnAwake = false;
    siren->volume = 0.5f;
    auto* sirens = bar->addComponent<policeSirens>();
    sirens->vehicleID = s.sirenPattern;
    sirens->brightness = 0.8f;
    const Color colors[4] = {{1, 0.1f, 0.1f, 1}, {0.1f, 0.3f, 1, 1}, {1, 0.1f, 0.1f, 1}, {0.1f, 0.3f, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        // The lamps sit at x = -0.42, -0.14, 0.14 and 0.42, inside the 1.1 wide bar, red and blue
        // in turn.
        GameObject* light = child("Light" + std::to_string(i), bar, {-0.42f + 0.28f * i, 0.1f, 0}, layer);
        auto* flare = light->addComponent<LensFlare>();
        flare->color = colors[i];
        flare->brightness = 0.8f;
        flare->size = 0.6f;
        sirens->Sirens.push_back(flare);
    }
}

}  // namespace

// Everything is on layer 0. With a null parent the model stays a root of its own.
GameObject* buildModel(const CarDesign& design, GameObject* parent) {
    GameObject* root = GameObject::create(design.name);
    if (parent) root->transform().setParent(&parent->transform(), false);
    shell(design, root, 0);
    // The mirrored copy under the turntable's glossy top (the ground is the mirror's plane).
    GameObject* mirror = child("Reflection", root, {}, 0);
    // Flips the copy about the root's own y = 0: a roof at 1.2 appears at -1.2. The model
    // therefore has to stand with its origin on the mirroring surface.
    mirror->transform().setLocalScale({1, -1, 1});
    shell(design, mirror, 0);
    if (design.police) {   // the light bar's housing; its lamps flash on the car alone
        // Given in upright coordinates, as the parent does the flipping. Height, depth, mesh file
        // and lens values repeat those of the real bar and have to change along with them.
        GameObject* bar = child("LightBar", mirror, {0, 0.22f + design.size.y * 0.86f + 0.06f, -design.size.z * 0.06f}, 0);
        auto* r = bar->addComponent<MeshRenderer>();
        r->mesh = content::vehicle::saved(content::vehicle::roofBlockMesh({1.1f, 0.12f, 0.3f}), "templates/cars/meshes/light_bar.json");
        r->setMaterials({trim(), special("light_bar_lens", {0.9f, 0.9f, 0.95f, 1}, {0.3f, 0.3f, 0.35f, 1}, 0.6f)});
    }
    // Walks the mirrored tree with a stack and switches off its shadows. It runs after the housing
    // has been added, so that is covered too, and before the real light bar joins root.
    std::vector<Transform*> open{&mirror->transform()};
    while (!open.empty()) {
        Transform* t = open.back();
        open.pop_back();
        if (auto* r = t->gameObject().getComponent<MeshRenderer>()) r->castShadows = false;
        for (Transform* c : t->children()) open.push_back(c);
    }
    if (design.police) lightBar(root, design, 0.22f + design.size.y * 0.86f + 0.06f, 0);
    return root;
}

GameObject* buildDrivable(const CarDesign& s) {
    const int layer = gamelayers::Player;
    const content::vehicle::PlayerCarDesign params = designOf(s);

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

    // The height is a share of the body size plus fixed offsets: for the police car 0.22 + 1.45 *
    // 0.86 + 0.06 = 1.527.
    if (s.police) lightBar(root, s, 0.22f + s.size.y * 0.86f + 0.06f, layer);
    // Out of the holder without waking: inactive first, then a root of its own.
    root->setActive(false);
    // Has to come before the holder is destroyed, since destroying an object takes its children
    // along. The caller receives an inactive root and has to activate it wherever the car should
    // run.
    root->transform().setParent(nullptr);
    destroy(holder);
    return root;
}

}  // namespace content::cars
