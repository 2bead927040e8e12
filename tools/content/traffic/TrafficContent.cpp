#include "tools/content/traffic/TrafficContent.h"

#include "ai_vehicle/AICarHandler.h"
#include "common/layers.h"
#include "platform/audio/audio.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"
#include "platform/scene/scenes.h"
#include "tools/content/common/roadgraph.h"
#include "tools/content/traffic/LaneNetworkBuilder.h"
#include "tools/content/vehicle/car_mesh.h"
#include "tools/content/vehicle/figure_mesh.h"
#include "traffic/TrafficLaneManager.h"
#include "traffic/VehicleRefData.h"
#include "world/BodyPaint.h"

#include <filesystem>
#include <functional>

using namespace platform;

namespace traffic {

namespace {

std::shared_ptr<Material> material(const ContentOptions& opt, const std::string& name, Color color,
                                   Color emission = Color::black(), float shininess = 0, float reflectivity = 0) {
    if (!opt.saveAssets) {
        // Reuse the saved file when there is one, so scenes and copies share it.
        const std::string path = opt.materialDir + "/" + name + ".json";
        if (std::filesystem::exists(settings::assetPath(path)))
            if (auto m = Material::loadAsset(path)) return m;
    }
    auto m = Material::create(color, name);
    m->emission = emission;
    m->shininess = shininess;
    m->reflectivity = reflectivity;
    m->transparent = color.a < 1.0f;
    if (opt.saveAssets)
        if (Status saved = m->saveAsset(opt.materialDir + "/" + name + ".json"); !saved) log::error(saved.error());
    return m;
}

// Makes an object under `parent` at a local offset. With the default layer of -1 it copies the
// parent's layer as it is at this moment, so the parent's layer has to be set before its children
// are made.
GameObject* child(GameObject* parent, const std::string& name, Vec3 local = {}, int layer = -1) {
    GameObject* g = GameObject::create(name);
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(local);
    g->setLayer(layer >= 0 ? layer : parent->layer());
    return g;
}

// Writes a size as the text inside a built-in mesh name: {0.3, 0.15, 0.05} becomes
// "0.3,0.15,0.05". %g keeps six significant digits and drops trailing zeros, so equal sizes give
// equal names.
std::string vec(Vec3 v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%g,%g,%g", double(v.x), double(v.y), double(v.z));
    return buf;
}

MeshRenderer* boxRenderer(GameObject* g, Vec3 size, std::shared_ptr<Material> m) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = Mesh::loadAsset("builtin:box(" + vec(size) + ")");
    r->setMaterials({std::move(m)});
    return r;
}

// A generated car mesh: saved under templates/traffic/meshes/ when writing content, else the saved
// file when there is one (scenes and copies share it), else made live.
std::shared_ptr<Mesh> carMesh(const ContentOptions& opt, const std::string& name, const std::function<std::shared_ptr<Mesh>()>& make) {
    const std::string path = "templates/traffic/meshes/" + name + ".json";
    // When saving, `make` runs even if a file is already there, so the file follows the current
    // shape. Otherwise it runs only when the file is absent or does not load.
    if (opt.saveAssets) return content::vehicle::saved(make(), path);
    if (std::filesystem::exists(settings::assetPath(path)))
        if (auto m = Mesh::loadAsset(path)) return m;
    return make();
}

MeshRenderer* meshRenderer(GameObject* g, std::shared_ptr<Mesh> mesh, std::vector<std::shared_ptr<Material>> mats) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = std::move(mesh);
    r->setMaterials(std::move(mats));
    return r;
}

content::vehicle::CarShape shapeOf(const CarLook& look) {
    using content::vehicle::BodyStyle;
    content::vehicle::CarShape sh;
    sh.style = look.name == "van" ? BodyStyle::Van : look.name == "hatchback" ? BodyStyle::Hatchback
             : look.name == "taxi" ? BodyStyle::Taxi : BodyStyle::Saloon;
    sh.width = look.size.x;
    sh.length = look.size.z;
    sh.clearance = 0.25f;
    sh.height = look.name == "van" ? 2.15f : look.name == "hatchback" ? 1.5f : 1.46f;
    sh.wheelRadius = 0.34f;
    sh.axleFront = look.size.z * 0.5f - 0.75f;
    sh.axleRear = -sh.axleFront;
    sh.seats = true;
    return sh;
}

// Adds a particle system that stays silent until started. Smoke, fire and explosion switch
// playOnAwake back on; the spark keeps it off and has to be played by its user.
ParticleSystem* particles(GameObject* g) {
    auto* ps = g->addComponent<ParticleSystem>();
    ps->main.playOnAwake = false;
    return ps;
}

}  // namespace

// The order here is the order of the car templates, and so of the manager's CarTemplates. The name
// does more than label: it selects the shape in shapeOf and forms the template, mesh and paint
// file names, so it must be unique.
const std::vector<CarLook>& carLooks() {
    static const std::vector<CarLook> looks = {
        {"saloon", {1.8f, 1.0f, 4.6f}, {0.55f, 0.06f, 0.08f}, 1350, 0.5f, false},
        {"hatchback", {1.7f, 1.05f, 3.9f}, {0.12f, 0.32f, 0.62f}, 1100, 0.55f, false},
        {"van", {2.0f, 1.9f, 5.0f}, {0.88f, 0.88f, 0.84f}, 1900, 0.75f, false},
        {"taxi", {1.8f, 1.0f, 4.6f}, {0.96f, 0.78f, 0.1f}, 1400, 0.5f, true},
    };
    return looks;
}

GameObject* buildTrafficCar(const CarLook& look, const ContentOptions& opt) {
    GameObject* car = GameObject::create(look.name);
    car->setLayer(gamelayers::AI);
    const Vec3 s = look.size;
    const float wheelRadius = 0.34f;
    const float rideHeight = 0.25f;                  // underside above the road
    const float bodyY = rideHeight + s.y * 0.5f;

    // First child: the collider (the traffic code expects it there).
    auto* box = child(car, "Collider", {0, bodyY + 0.1f, 0})->addComponent<BoxCollider>();
    box->setSize({s.x, s.y + 0.2f, s.z});

    auto* body = car->addComponent<RigidBody>();
    body->setMass(look.mass);
    body->setDrag(0.05f);
    body->setAngularDrag(0.05f);
    body->setKinematic(true);
    body->setUseGravity(false);
    // Driving itself back, the handler holds the roll at zero on a body frozen about z.
    body->setConstraints(RigidbodyConstraints::FreezeRotationZ);

    auto* horn = car->addComponent<AudioSource>();
    horn->clip = AudioClip::loadAsset("sounds/horn.wav");
    horn->playOnAwake = false;
    horn->spatialBlend = 1;
    horn->minDistance = 6;
    horn->maxDistance = 120;

    // Before the handler: it keeps the body's materials as it finds them at its wake.
    auto* paintPick = look.roofSign ? nullptr : car->addComponent<BodyPaint>();
    auto* handler = car->addComponent<AICarHandler>();
    auto* ref = car->addComponent<VehicleRefData>();

    // Body and cabin: generated meshes, seats inside. The cabin's shell is drawn as far as the car;
    // its windows (tinted, see-through glass, one draw each) and the driver behind them only
    // within the detail layer's distance, so a car further off costs no more than before.
    namespace cv = content::vehicle;
    const cv::CarShape shape = shapeOf(look);
    const Vec3 bodyAt{0, bodyY, 0};
    GameObject* bodyObj = child(car, "Body", bodyAt);
    auto glass = material(opt, "glass", {0.1f, 0.14f, 0.19f, 0.55f}, Color::black(), 0.9f, 0.7f);
    auto paint = material(opt, look.name + "_paint", look.paint, Color::black(), 0.5f, 0.3f);
    MeshRenderer* bodyRenderer = meshRenderer(bodyObj, carMesh(opt, look.name + "_body", [&] { return cv::bodyMesh(shape, bodyAt); }),
        {paint, material(opt, "trim", {0.1f, 0.1f, 0.11f}, Color::black(), 0.2f),
         material(opt, "head_lamp", {1, 0.96f, 0.85f}, {0.9f, 0.86f, 0.7f}, 0.5f),
         material(opt, "tail_lamp", {0.85f, 0.06f, 0.05f}, {0.55f, 0.02f, 0.02f}, 0.5f),
         material(opt, "plate", {0.95f, 0.94f, 0.86f}, Color::black(), 0.1f)});
    const Vec3 cabinAt = look.name == "van" ? Vec3{0, bodyY + s.y * 0.25f, s.z * 0.5f + 0.01f}
                                            : Vec3{0, bodyY + s.y * 0.5f + s.y * 0.325f, -s.z * 0.05f};
    MeshRenderer* cabinRenderer =
        meshRenderer(child(car, look.name == "van" ? "Windscreen" : "Cabin", cabinAt),
                     carMesh(opt, look.name + "_cabin", [&] { return cv::cabinPartMesh(shape, cabinAt, cv::kCabinPaint); }), {paint});
    if (look.roofSign)
        meshRenderer(child(car, "Sign", {0, shape.height + 0.1f, -s.z * 0.05f}),
                     carMesh(opt, "taxi_sign", [] { return cv::roofBlockMesh({0.7f, 0.2f, 0.3f}); }),
                     {material(opt, "taxi_sign_case", {0.95f, 0.78f, 0.1f}, Color::black(), 0.4f),
                      material(opt, "taxi_sign", {1, 1, 0.85f}, {0.6f, 0.55f, 0.3f})});
    handler->VehicleBodyRenderer = Ref<MeshRenderer>(bodyRenderer);
    if (paintPick) {
        // The street's palette; the taxi keeps its yellow.
        static const Color palette[] = {{0.9f, 0.9f, 0.88f}, {0.62f, 0.64f, 0.68f}, {0.16f, 0.17f, 0.2f}, {0.7f, 0.1f, 0.1f},
                                        {0.15f, 0.3f, 0.62f}, {0.2f, 0.45f, 0.3f},   {0.85f, 0.5f, 0.15f}};
        paintPick->Body = Ref<MeshRenderer>(bodyRenderer);
        paintPick->Cabin = Ref<MeshRenderer>(cabinRenderer);
        for (size_t i = 0; i < std::size(palette); ++i)
            paintPick->Paints.push_back(material(opt, "palette_" + std::to_string(i), palette[i], Color::black(), 0.5f, 0.3f));
        paintPick->Paints.push_back(paint);
    }

    // Wheels: colliders and models, front left/right then rear left/right.
    const float wx = s.x * 0.5f - 0.15f, wz = s.z * 0.5f - 0.75f;
    const Vec3 spots[4] = {{-wx, wheelRadius, wz}, {wx, wheelRadius, wz}, {-wx, wheelRadius, -wz}, {wx, wheelRadius, -wz}};
    const char* names[4] = {"FL", "FR", "RL", "RR"};
    GameObject* colliders = child(car, "WheelColliders");
    GameObject* models = child(car, "Wheels");
    auto tyre = material(opt, "tyre", {0.06f, 0.06f, 0.06f});
    auto rim = material(opt, "rim", {0.72f, 0.73f, 0.76f}, Color::black(), 0.6f, 0.5f);
    auto wheel = carMesh(opt, "wheel", [&] { return cv::wheelMesh(wheelRadius, 0.24f); });
    for (int i = 0; i < 4; ++i) {
        auto* wc = child(colliders, names[i], spots[i] + Vec3(0, 0.15f, 0))->addComponent<WheelCollider>();
        wc->radius = wheelRadius;
        wc->suspensionDistance = 0.25f;
        wc->spring = 3.5f * look.mass * 9.81f;
        wc->damper = 0.35f * look.mass;
        wc->mass = 20;
        wc->setEnabled(true);
        GameObject* model = child(models, names[i], spots[i]);
        GameObject* tyreObj = child(model, "Tyre");
        tyreObj->transform().setLocalEulerAngles({0, 0, 90});
        meshRenderer(tyreObj, wheel, {tyre, rim});
        (i < 2 ? handler->Config.FrontWheels : handler->Config.RearWheels).push_back(Ref<WheelCollider>(wc));
        handler->Config.WheelTransforms.push_back(Ref<Transform>(&model->transform()));
        ref->Wheels.push_back(Ref<Transform>(&model->transform()));
    }
    handler->Config.ForwardStiffness = 1.4f;
    handler->Config.SidewaysStiffness = 1.8f;
    handler->Config.MaxSpeed = 45;   // a town speed: a car driving back turns tight enough to reach its corners
    handler->Config.CenterOfMass = {0, -0.5f, 0.1f};   // low, so a shove does not roll it over

    // Hazard lights: the off object is shown on the template; the on object waits below.
    const Vec3 hazardsAt{0, cv::bodyTop(shape, -s.z * 0.5f) - 0.26f, -s.z * 0.5f - 0.02f};
    GameObject* off = child(car, "HazardsOff", hazardsAt);
    GameObject* on = child(car, "HazardsOn", {0, -10000, 0});
    auto dim = material(opt, "hazard_off", {0.35f, 0.2f, 0.02f});
    auto lit = material(opt, "hazard_on", {1, 0.6f, 0.05f}, {1, 0.55f, 0.05f});
    for (float x : {-(s.x * 0.5f - 0.3f), s.x * 0.5f - 0.3f}) {
        boxRenderer(child(off, "Lamp", {x, 0, 0}), {0.3f, 0.15f, 0.05f}, dim);
        boxRenderer(child(on, "Lamp", {x, 0, 0}), {0.3f, 0.15f, 0.05f}, lit);
    }
    ref->HazardLightsOff = Ref<Transform>(&off->transform());
    ref->HazardLightsOn = Ref<Transform>(&on->transform());

    // The fire's crackle, started by the handler once the car burns.
    auto* burning = child(car, "BurningAudio", {0, bodyY, 0})->addComponent<AudioSource>();
    burning->clip = AudioClip::loadAsset("sounds/burning.wav");
    burning->playOnAwake = false;
    burning->loop = true;
    burning->spatialBlend = 1;
    burning->minDistance = 5;
    burning->maxDistance = 80;
    handler->BurningAudioSource = Ref<AudioSource>(burning);

    // Near only (the detail layer): the windows, and the driver on the left front seat (one
    // mesh shared by every traffic car, so all the drivers in view draw together).
    GameObject* windows = child(car, "Windows", cabinAt, gamelayers::Detail);
    meshRenderer(windows, carMesh(opt, look.name + "_windows", [&] { return cv::cabinPartMesh(shape, cabinAt, cv::kCabinGlass); }),
                 {glass})->castShadows = false;
    GameObject* driver = child(car, "Driver", cv::driverSeat(shape), gamelayers::Detail);
    meshRenderer(driver, carMesh(opt, "driver", [] { return cv::seatedFigureMesh(); }),
                 {material(opt, "driver_skin", {0.82f, 0.63f, 0.5f}, Color::black(), 0.1f),
                  material(opt, "driver_clothes", {0.25f, 0.32f, 0.45f}, Color::black(), 0.1f),
                  material(opt, "driver_dark", {0.1f, 0.09f, 0.09f}, Color::black(), 0.2f)})->castShadows = false;
    return car;
}

// A single burst with no steady emission. The options are unused, but the signature must match the
// other effect builders because loadOrMakeTrafficTemplates calls them through one function pointer
// type.
GameObject* buildSpark(const ContentOptions&) {
    GameObject* g = GameObject::create("spark");
    ParticleSystem* ps = particles(g);
    ps->main.loop = false;
    ps->main.duration = 0.3f;
    ps->main.startLifetime = 0.35f;
    ps->main.startSpeed = 7;
    ps->main.startSize = 0.25f;   // big enough to read at a chase camera's distance
    ps->main.startColor = {1, 0.8f, 0.3f, 1};
    ps->main.gravityModifier = 1;
    ps->main.maxParticles = 60;
    ps->emission.rateOverTime = 0;
    // The burst of 45 has to stay under maxParticles, 60 here, or part of it would be cut.
    ps->emission.bursts = {ParticleSystem::Burst{0, 45}};
    ps->shape.angle = 60;
    ps->shape.radius = 0.1f;
    ps->look.blend = ParticleBlend::Additive;
    ps->look.endSizeFactor = 0.3f;
    return g;
}

GameObject* buildSmoke(const ContentOptions&) {
    GameObject* g = GameObject::create("smoke");
    g->transform().setLocalEulerAngles({-90, 0, 0});   // emits upward
    ParticleSystem* ps = particles(g);
    ps->main.playOnAwake = true;   // a copy smokes as soon as a damaged car makes it
    // The car sets the rate (half a puff a second at the first damage band, three when it
    // blows) and the start colour (white to grey): so each puff is big, slow and long-lived,
    // and the tint keeps the grey of its own, darker as the car's colour darkens.
    ps->main.startLifetime = 9.0f;
    ps->main.startSpeed = 1.0f;
    ps->main.startSpeedSpread = 0.3f;
    ps->main.startSize = 2.6f;
    ps->main.startColor = {0.875f, 0.875f, 0.875f, 1};
    ps->main.gravityModifier = -0.02f;   // warm: it keeps rising slowly, and hangs over the car
    ps->main.maxParticles = 40;          // 3 a second for 9 s (10.8 s at most) and a margin
    ps->emission.rateOverTime = 0.5f;
    ps->shape.angle = 12;
    ps->shape.radius = 0.35f;
    // Out of the bonnet: the copy sits at the car's foot turned to emit upward, so its own
    // -y is the car's forward and +z the car's up.
    ps->shape.offset = {0, -1.1f, 0.9f};
    ps->look.shape = ParticleShape::Puff;
    ps->look.tint = {0.7f, 0.7f, 0.72f, 1};
    ps->look.endSizeFactor = 2.8f;
    ps->look.endColor = {1.2f, 1.2f, 1.2f, 0};   // paler and thinner as it spreads
    ps->look.fadeFrom = 0.35f;
    ps->look.sizeSpread = 0.25f;
    ps->look.spin = 20;
    ps->look.drag = 0.45f;
    return g;
}

GameObject* buildFire(const ContentOptions&) {
    GameObject* g = GameObject::create("fire");
    g->transform().setLocalEulerAngles({-90, 0, 0});
    ParticleSystem* ps = particles(g);
    ps->main.playOnAwake = true;
    // The car sets 5 to 7.5 flames a second, easing to a smoulder of 0.5 once it has blown:
    // so each tongue is large and lives long enough that they overlap, and reads at 30 m.
    ps->main.startLifetime = 1.3f;
    ps->main.startSpeed = 1.6f;
    ps->main.startSpeedSpread = 0.35f;
    ps->main.startSize = 2.8f;
    ps->main.startColor = {1, 0.5f, 0.12f, 1};
    ps->main.gravityModifier = -0.25f;   // hot: it speeds up as it rises
    ps->main.maxParticles = 24;          // 7.5 a second for 1.56 s at most, and a margin
    ps->emission.rateOverTime = 5;
    ps->shape.angle = 12;
    ps->shape.radius = 0.55f;
    // The copy sits 1.5 m up, over the roof: the flames rise out of the bonnet and cabin,
    // half a metre down and forward (its own -y is the car's forward, +z the car's up).
    ps->shape.offset = {0, -0.6f, -0.5f};
    ps->look.blend = ParticleBlend::Additive;
    ps->look.shape = ParticleShape::Flame;
    ps->look.endSizeFactor = 0.45f;
    ps->look.endColor = {0.8f, 0.35f, 0.25f, 0};   // redder and gone as it rises
    ps->look.fadeFrom = 0.25f;
    ps->look.sizeSpread = 0.3f;
    ps->look.drag = 0.5f;
    return g;
}

GameObject* buildExplosion(const ContentOptions&) {
    // The car places its copy unrotated at its foot, so the upward bursts and the bang sit
    // on children: the fireball, a cloud of dark smoke that reads on a bright sky, and the
    // debris, dark chunks that fly, fall and lie on the road around the wreck. Their
    // particles are billboards drawn with the other particles, in the same two draws.
    GameObject* g = GameObject::create("explosion");
    GameObject* burst = child(g, "Burst", {0, 0.6f, 0});
    burst->transform().setLocalEulerAngles({-90, 0, 0});
    auto* bang = burst->addComponent<AudioSource>();
    bang->clip = AudioClip::loadAsset("sounds/explosion.wav");
    bang->playOnAwake = true;
    bang->spatialBlend = 1;
    bang->minDistance = 10;
    bang->maxDistance = 300;
    ParticleSystem* ps = particles(burst);
    ps->main.playOnAwake = true;
    ps->main.loop = false;
    ps->main.duration = 1;
    ps->main.startLifetime = 0.9f;
    ps->main.startSpeed = 9;
    ps->main.startSpeedSpread = 0.5f;
    ps->main.startSize = 2.4f;
    ps->main.startColor = {1, 0.6f, 0.2f, 1};
    ps->main.gravityModifier = -0.15f;
    ps->main.maxParticles = 60;
    ps->emission.rateOverTime = 0;
    ps->emission.bursts = {ParticleSystem::Burst{0, 60}};
    ps->shape.angle = 80;
    ps->shape.radius = 0.8f;
    ps->look.blend = ParticleBlend::Additive;
    ps->look.shape = ParticleShape::Puff;
    ps->look.endSizeFactor = 1.7f;
    ps->look.endColor = {0.35f, 0.12f, 0.05f, 0};
    ps->look.fadeFrom = 0.1f;
    ps->look.sizeSpread = 0.35f;
    ps->look.spin = 90;
    ps->look.drag = 2.5f;

    GameObject* cloud = child(g, "Smoke", {0, 0.8f, 0});
    cloud->transform().setLocalEulerAngles({-90, 0, 0});
    ParticleSystem* sm = particles(cloud);
    sm->main.playOnAwake = true;
    sm->main.loop = false;
    sm->main.duration = 0.5f;
    sm->main.startLifetime = 4.0f;
    sm->main.startSpeed = 5;
    sm->main.startSpeedSpread = 0.5f;
    sm->main.startSize = 3.0f;
    sm->main.startColor = {0.12f, 0.11f, 0.1f, 1};
    sm->main.gravityModifier = -0.12f;
    sm->main.maxParticles = 16;
    sm->emission.rateOverTime = 0;
    sm->emission.bursts = {ParticleSystem::Burst{0.05f, 16}};
    sm->shape.angle = 60;
    sm->shape.radius = 1.0f;
    sm->look.shape = ParticleShape::Puff;
    sm->look.endSizeFactor = 2.4f;
    sm->look.endColor = {1.6f, 1.6f, 1.6f, 0};
    sm->look.fadeFrom = 0.3f;
    sm->look.sizeSpread = 0.3f;
    sm->look.spin = 30;
    sm->look.drag = 1.6f;

    GameObject* debris = child(g, "Debris", {0, 0.8f, 0});
    debris->transform().setLocalEulerAngles({-90, 0, 0});
    ParticleSystem* dp = particles(debris);
    dp->main.playOnAwake = true;
    dp->main.loop = false;
    dp->main.duration = 0.2f;
    dp->main.startLifetime = 5.0f;
    dp->main.startSpeed = 10;
    dp->main.startSpeedSpread = 0.45f;
    dp->main.startSize = 0.4f;
    dp->main.startColor = {0.13f, 0.12f, 0.11f, 1};
    dp->main.gravityModifier = 1;
    dp->main.maxParticles = kDebrisChunks;
    dp->main.floorBelow = 0.78f;   // the road under the car's foot, a little above it
    dp->emission.rateOverTime = 0;
    dp->emission.bursts = {ParticleSystem::Burst{0, kDebrisChunks}};
    dp->shape.angle = 65;
    dp->shape.radius = 0.9f;
    dp->look.shape = ParticleShape::Chunk;
    dp->look.endColor = {1, 1, 1, 0};
    dp->look.fadeFrom = 0.8f;   // they lie on the road, then fade
    dp->look.sizeSpread = 0.5f;
    dp->look.spin = 720;
    dp->look.drag = 0.2f;
    return g;
}

TrafficTemplates makeTrafficTemplates(const ContentOptions& opt) {
    TrafficTemplates t;
    auto make = [&](GameObject* live, const std::string& name) {
        GameObject* tpl = templates::createFrom(*live, "traffic/" + name);
        if (opt.saveAssets && tpl) templates::save("templates/traffic/" + name + ".json", tpl).ignore();   // an error line says why
        destroy(live);
        return tpl;
    };
    for (const CarLook& look : carLooks()) {
        GameObject* live = buildTrafficCar(look, opt);
        live->transform().setPosition({0, -20000, 0});
        t.cars.push_back(make(live, look.name));
    }
    t.spark = make(buildSpark(opt), "spark");
    t.smoke = make(buildSmoke(opt), "smoke");
    t.fire = make(buildFire(opt), "fire");
    t.explosion = make(buildExplosion(opt), "explosion");
    return t;
}

// Fills the same structure from saved templates, falling back to building each one that is absent
// or fails to load. A template built this way is not written out by this function. The name given
// to createFrom is the one a load would use.
TrafficTemplates loadOrMakeTrafficTemplates() {
    const ContentOptions opt;
    // Serves the four effects only; cars need a look as well as options, so the loop below repeats
    // the same steps for them.
    auto get = [](const std::string& name, GameObject* (*build)(const ContentOptions&)) -> GameObject* {
        const std::string file = templates::templatePath("traffic/" + name);
        if (std::filesystem::exists(file))
            if (GameObject* t = templates::load("traffic/" + name)) return t;
        GameObject* live = build(ContentOptions{});
        GameObject* tpl = templates::createFrom(*live, "traffic/" + name);
        destroy(live);
        return tpl;
    };
    TrafficTemplates t;
    for (const CarLook& look : carLooks()) {
        const std::string file = templates::templatePath("traffic/" + look.name);
        GameObject* tpl = std::filesystem::exists(file) ? templates::load("traffic/" + look.name) : nullptr;
        if (!tpl) {
            GameObject* live = buildTrafficCar(look, opt);
            live->transform().setPosition({0, -20000, 0});
            tpl = templates::createFrom(*live, "traffic/" + look.name);
            destroy(live);
        }
        t.cars.push_back(tpl);
    }
    t.spark = get("spark", &buildSpark);
    t.smoke = get("smoke", &buildSmoke);
    t.fire = get("fire", &buildFire);
    t.explosion = get("explosion", &buildExplosion);
    return t;
}

GameObject* buildTrafficManagerObject(const content::RoadGraph& graph, const TrafficTemplates& tpl,
                                      const ContentOptions& opt) {
    GameObject* root = GameObject::create("TrafficLaneManager");
    root->setActive(false);   // creation runs once every field is in place
    auto* m = root->addComponent<TrafficLaneManager>();
    m->TrafficActionWhenHit = TrafficLaneManager::ActionWhenHit::SmartAIDynamicallyRejoin;
    m->TrafficActionWhenFar = TrafficLaneManager::ActionWhenFar::MoveInactiveUnderground;
    m->UpdateMovementOn = TrafficLaneManager::UpdateModes::EveryFrame;
    m->UpdateCalculationsOn = TrafficLaneManager::UpdateModes::EveryFrame;
    m->DistanceBetweenVehicles = 10;
    // Spawned cars weigh their template's mass times AveragePlayerMass / 6000: at 6000
    // they keep the mass of their class (1100-1900 kg), which the templates carry.
    m->AveragePlayerMass = 6000;
    m->StopForOffRoadCars = true;
    m->RoadLayer = 1u << gamelayers::Road;
    m->PlayerLayer = 1u << gamelayers::Player;
    m->AILayer = 1u << gamelayers::AI;
    m->ObstacleLayer = gamelayers::AIVisionObstacles;
    for (GameObject* car : tpl.cars) {
        VehicleTrafficData t(car);
        t.FleeWhenHitChance = 0.25f;
        m->CarTemplates.push_back(std::move(t));
    }
    m->HitParticle = Ref<GameObject>(tpl.spark);
    m->SmokeParticlesTemplate = Ref<GameObject>(tpl.smoke);
    m->FireParticlesTemplate = Ref<GameObject>(tpl.fire);
    m->ExplosionParticlesTemplate = Ref<GameObject>(tpl.explosion);
    m->BigHitSound = AudioClip::loadAsset("sounds/hit_big.wav");
    m->SmallHitSound = AudioClip::loadAsset("sounds/hit_small.wav");
    m->BurntMaterial = material(opt, "burnt", {0.08f, 0.07f, 0.07f});

    GameObject* hit = child(root, "HitSource");
    auto* src = hit->addComponent<AudioSource>();
    src->playOnAwake = false;
    src->spatialBlend = 0;
    m->HitSource = Ref<AudioSource>(src);

    GameObject* lanes = child(root, "Lanes");
    m->TrafficData.resize(1);
    traffic::LaneNetworkStats stats;
    if (!buildLaneNetwork(graph, lanes->transform(), m->TrafficData[0], &stats)) {
        destroy(root);
        return nullptr;
    }
    m->MapCount = 1;
    log::info("Traffic network: " + std::to_string(stats.roads) + " roads, " + std::to_string(stats.lanes) + " lanes, " +
              std::to_string(stats.links) + " links, " + std::to_string(stats.junctions) + " junctions");
    root->setActive(true);
    return root;
}

}  // namespace traffic
