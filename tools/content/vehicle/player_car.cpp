/*
 * Builds a drivable car from a design as a tree of objects: a root with the rigid body and
 * controller, one box collider, the optional meshes and four sprung wheels. shapeOf turns the
 * design into the outline that the mesh makers and lampSpot read, while buildPlayerCar works out
 * the collider and wheel positions from the same size. The two therefore have to agree on the 0.22
 * m clearance and the 0.8 m from each end to its axle. Handles to the finished parts go back in a
 * BuiltCar.
 */
#include "player_car.h"

#include "common/layers.h"
#include "platform/audio/audio.h"
#include "platform/physics/physics.h"
#include "platform/physics/wheel_collider.h"
#include "platform/render/render.h"
#include "platform/vehicle/vehicle.h"

#include <cmath>
#include <cstdio>

namespace content::vehicle {

using namespace platform;

namespace {

// The layer is copied from the parent at this moment, so a parent needs its own layer set before
// its children are made. The position is set after parenting and is measured in the parent's
// frame.
GameObject* child(const std::string& name, GameObject* parent, Vec3 localPos) {
    GameObject* g = GameObject::create(name);
    g->setLayer(parent->layer());
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(localPos);
    return g;
}

// The colour is used only when the path is empty or the asset does not load; a loaded material
// keeps its own.
std::shared_ptr<Material> materialOf(const std::string& path, Color color) {
    std::shared_ptr<Material> m = path.empty() ? nullptr : Material::loadAsset(path);
    return m ? m : Material::create(color);
}

void visual(GameObject* g, std::shared_ptr<Mesh> mesh, std::vector<std::shared_ptr<Material>> materials) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = std::move(mesh);
    r->setMaterials(std::move(materials));
}

// With an empty prefix the mesh is handed on unsaved, so no file is needed.
std::shared_ptr<Mesh> keep(std::shared_ptr<Mesh> mesh, const std::string& prefix, const char* suffix) {
    return prefix.empty() ? mesh : saved(std::move(mesh), prefix + suffix);
}

}  // namespace

CarShape shapeOf(const PlayerCarDesign& d) {
    CarShape s;
    s.style = d.style;
    s.width = d.size.x;
    s.length = d.size.z;
    s.clearance = 0.22f;
    // The roof stands at 86% of the design height above the clearance: a height of 1.4 gives 0.22
    // + 1.204 = 1.424 m.
    s.height = s.clearance + d.size.y * 0.86f;
    s.wheelRadius = d.wheelRadius;
    // Has to match the wheels' z in buildPlayerCar, or they would sit off their arches. A length
    // of 4.4 puts the axles at 1.4 and -1.4.
    s.axleFront = d.size.z * 0.5f - 0.8f;
    s.axleRear = -s.axleFront;
    return s;
}

// This serves both as the object's position and as the offset taken out of its mesh, so the two
// cancel and the body stays put if the origin moves. The cabin's origin below works the same way.
Vec3 bodyOrigin(const PlayerCarDesign& d) { return {0, 0.22f + d.size.y * 0.25f, 0}; }
Vec3 cabinOrigin(const PlayerCarDesign& d) { return {0, 0.22f + d.size.y * 0.68f, -d.size.z * 0.06f}; }

BuiltCar buildPlayerCar(const PlayerCarDesign& design, Transform* parent) {
    BuiltCar out;
    const float w = design.size.x, h = design.size.y, l = design.size.z;
    const float r = design.wheelRadius;
    const float clearance = 0.22f;

    GameObject* root = GameObject::create(design.name);
    if (!root) return out;
    root->setTag("Player");
    // Set before the first child is made, because child copies it down the tree.
    root->setLayer(gamelayers::Player);
    if (parent) root->transform().setParent(parent, false);
    out.root = root;

    auto* rb = root->addComponent<RigidBody>();
    rb->setMass(design.mass);
    rb->setDrag(0.02f);
    rb->setAngularDrag(0.1f);
    rb->setInterpolate(true);
    out.body = rb;

    // One box for the body, from the clearance up to 75% of the height (the cabin is softer).
    GameObject* shape = child("Collider", root, {0, clearance + h * 0.75f * 0.5f, 0});
    shape->setTag("PlayerCollider");
    auto* box = shape->addComponent<BoxCollider>();
    // The box stops short of the roof: with a height of 1.4 it reaches 1.27 m and the roof is at
    // 1.424 m.
    box->setSize({w, h * 0.75f, l});
    box->setFriction(0.4f);

    const CarShape outline = shapeOf(design);
    std::shared_ptr<Material> paint = materialOf(design.paintMaterial, design.paint);
    std::shared_ptr<Material> headLamp = materialOf(design.headLampMaterial, Color{1, 0.95f, 0.8f, 1});
    std::shared_ptr<Material> tailLamp = materialOf(design.tailLampMaterial, Color{0.8f, 0.05f, 0.05f, 1});
    if (design.visuals) {
        const Vec3 bodyAt = bodyOrigin(design), cabinAt = cabinOrigin(design);
        std::shared_ptr<Material> trim = materialOf(design.trimMaterial, Color{0.1f, 0.1f, 0.11f, 1});
        // The materials follow the order of BodyPart. The lamp sub-meshes are left empty here, as
        // the lamps are objects of their own below, but their two materials stay in the list so
        // that the plates keep the last slot.
        visual(child("Body", root, bodyAt), keep(bodyMesh(outline, bodyAt, false), design.meshPrefix, "_body.json"),
               {paint, trim, headLamp, tailLamp,
                materialOf(design.plateMaterial, Color{0.95f, 0.95f, 0.9f, 1})});
        visual(child("Cabin", root, cabinAt), keep(cabinMesh(outline, cabinAt), design.meshPrefix, "_cabin.json"),
               {paint, materialOf(design.glassMaterial, Color{0.12f, 0.16f, 0.2f, 1})});
        for (bool right : {false, true}) {
            const LampSpot head = lampSpot(outline, true, right), tail = lampSpot(outline, false, right);
            // Left and right lamps save under one file name, so they have to be the same size.
            visual(child("HeadLamp", root, head.centre), keep(lampMesh(head.size, true), design.meshPrefix, "_head_lamp.json"),
                   {headLamp});
            visual(child("TailLamp", root, tail.centre), keep(lampMesh(tail.size, false), design.meshPrefix, "_tail_lamp.json"),
                   {tailLamp});
        }
    }

    // Suspension: 0.25 m of travel; the spring lets each wheel sink 7 cm below its rest
    // point under a quarter of the weight, damped at about 0.6 of critical.
    const float travel = 0.25f;
    const float quarter = design.mass * 0.25f;
    // Stiffness is load over sink: a 1200 kg car puts 300 kg on each wheel, and 2943 N over 0.07 m
    // gives about 42,000 N/m. A heavier car gets stiffer springs and the same sink.
    const float spring = quarter * 9.81f / 0.07f;
    const float damper = 0.6f * 2.0f * std::sqrt(spring * quarter);
    // The spring rests at half travel, matching targetPosition below, and the load adds 7 cm:
    // 0.125 + 0.07 = 0.195 m.
    const float restCompression = 0.5f * travel + 0.07f;
    // The collider sits above the wheel's centre by the travel left at rest, 0.055 m, so a loaded
    // wheel of radius 0.36 hangs from 0.415 and just touches the ground.
    const float originY = r + (travel - restCompression);

    auto* cc = root->addComponent<CarController>();
    // These three arrays share one order, front left, front right, rear left, rear right, which
    // the loop's signs for x and z rely on.
    Ref<WheelCollider>* slots[4] = {&cc->wheelFrontLeft, &cc->wheelFrontRight, &cc->wheelRearLeft, &cc->wheelRearRight};
    Ref<Transform>* modelSlots[4] = {&cc->wheelModelFrontLeft, &cc->wheelModelFrontRight, &cc->wheelModelRearLeft,
                                     &cc->wheelModelRearRight};
    const char* names[4] = {"FL", "FR", "RL", "RR"};
    for (int i = 0; i < 4; ++i) {
        // The 0.26 m wide tyre is centred 0.18 m in from the side, which leaves its outer face 5
        // cm inside the body.
        const float x = (i % 2 == 0 ? -1.0f : 1.0f) * (w * 0.5f - 0.18f);
        const float z = (i < 2 ? 1.0f : -1.0f) * (l * 0.5f - 0.8f);
        GameObject* wg = child(std::string("Wheel") + names[i], root, {x, originY, z});
        auto* wc = wg->addComponent<WheelCollider>();
        wc->radius = r;
        wc->mass = 20;
        wc->suspensionDistance = travel;
        wc->spring = spring;
        wc->damper = damper;
        wc->targetPosition = 0.5f;
        wc->forceAppPointDistance = 0.15f;
        wc->forwardFriction = WheelFrictionCurve{0.4f, 1.1f, 0.8f, 0.6f, 1.0f};
        wc->sidewaysFriction = WheelFrictionCurve{0.2f, 1.05f, 0.5f, 0.8f, 1.0f};
        *slots[i] = wc;
        out.wheels[size_t(i)] = wc;

        GameObject* model = child(std::string("WheelModel") + names[i], root, {x, r, z});
        GameObject* tyre = child("Tyre", model, {});
        // The wheel mesh has its axis along y, so this turns it onto x. The turn is on a child so
        // that the controller, given the parent's transform, can pose the wheel without undoing
        // it.
        tyre->transform().setLocalEulerAngles({0, 0, 90});
        if (design.visuals) {
            char file[64];
            // Named by radius in whole centimetres, so 0.36 gives wheel_36.json, shared by all
            // four wheels. The width is not in the name, so it has to stay the same for every user
            // of the file.
            std::snprintf(file, sizeof file, "templates/cars/meshes/wheel_%02d.json", int(std::lround(r * 100)));
            visual(tyre, design.meshPrefix.empty() ? wheelMesh(r, 0.26f) : saved(wheelMesh(r, 0.26f), file),
                   {materialOf(design.tyreMaterial, Color{0.08f, 0.08f, 0.08f, 1}),
                    materialOf(design.rimMaterial, Color{0.75f, 0.76f, 0.78f, 1})});
        }
        *modelSlots[i] = &model->transform();
        out.wheelModels[size_t(i)] = &model->transform();
    }
    cc->maxMotorTorque = design.motorTorque;
    cc->topSpeedKmh = design.topSpeedKmh;
    cc->maxBrakeTorque = design.brakeTorque;
    out.controller = cc;

    // Without a clip no audio source is added and the controller's engineSound is left as it was.
    // With one, the source is not set to play by itself but is handed to the controller.
    if (!design.engineClip.empty()) {
        auto* engine = root->addComponent<AudioSource>();
        engine->clip = AudioClip::loadAsset(design.engineClip);
        engine->loop = true;
        engine->playOnAwake = false;
        engine->volume = 0.5f;
        engine->spatialBlend = 0;
        cc->engineSound = engine;
    }
    return out;
}

}  // namespace content::vehicle
