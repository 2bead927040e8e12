#include "player_car.h"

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

GameObject* child(const std::string& name, GameObject* parent, Vec3 localPos) {
    GameObject* g = GameObject::create(name);
    g->setLayer(parent->layer());
    g->transform().setParent(&parent->transform(), false);
    g->transform().setLocalPosition(localPos);
    return g;
}

std::string boxMesh(Vec3 s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "builtin:box(%.2f,%.2f,%.2f)", double(s.x), double(s.y), double(s.z));
    return buf;
}

void visual(GameObject* g, const std::string& mesh, Color color, const std::string& materialPath) {
    auto* r = g->addComponent<MeshRenderer>();
    r->mesh = Mesh::loadAsset(mesh);
    std::shared_ptr<Material> m = materialPath.empty() ? nullptr : Material::loadAsset(materialPath);
    r->setMaterial(m ? m : Material::create(color));
}

}  // namespace

BuiltCar buildPlayerCar(const PlayerCarDesign& design, Transform* parent) {
    BuiltCar out;
    const float w = design.size.x, h = design.size.y, l = design.size.z;
    const float r = design.wheelRadius;
    const float clearance = 0.22f;

    GameObject* root = GameObject::create(design.name);
    if (!root) return out;
    root->setTag("Player");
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
    box->setSize({w, h * 0.75f, l});
    box->setFriction(0.4f);

    if (design.visuals) {
        visual(child("Body", root, {0, clearance + h * 0.25f, 0}), boxMesh({w, h * 0.5f, l}), design.paint,
               design.paintMaterial);
        visual(child("Cabin", root, {0, clearance + h * 0.68f, -l * 0.06f}), boxMesh({w * 0.86f, h * 0.36f, l * 0.5f}),
               Color{0.12f, 0.16f, 0.2f, 1}, design.glassMaterial);
        for (float x : {-w * 0.32f, w * 0.32f}) {
            visual(child("HeadLamp", root, {x, clearance + h * 0.3f, l * 0.5f}), "builtin:box(0.35,0.12,0.05)",
                   Color{1, 0.95f, 0.8f, 1}, design.headLampMaterial);
            visual(child("TailLamp", root, {x, clearance + h * 0.3f, -l * 0.5f}), "builtin:box(0.35,0.12,0.05)",
                   Color{0.8f, 0.05f, 0.05f, 1}, design.tailLampMaterial);
        }
    }

    // Suspension: 0.25 m of travel; the spring lets each wheel sink 7 cm below its rest
    // point under a quarter of the weight, damped at about 0.6 of critical.
    const float travel = 0.25f;
    const float quarter = design.mass * 0.25f;
    const float spring = quarter * 9.81f / 0.07f;
    const float damper = 0.6f * 2.0f * std::sqrt(spring * quarter);
    const float restCompression = 0.5f * travel + 0.07f;
    const float originY = r + (travel - restCompression);

    auto* cc = root->addComponent<CarController>();
    Ref<WheelCollider>* slots[4] = {&cc->wheelFrontLeft, &cc->wheelFrontRight, &cc->wheelRearLeft, &cc->wheelRearRight};
    Ref<Transform>* modelSlots[4] = {&cc->wheelModelFrontLeft, &cc->wheelModelFrontRight, &cc->wheelModelRearLeft,
                                     &cc->wheelModelRearRight};
    const char* names[4] = {"FL", "FR", "RL", "RR"};
    for (int i = 0; i < 4; ++i) {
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
        tyre->transform().setLocalEulerAngles({0, 0, 90});
        if (design.visuals) {
            char mesh[64];
            std::snprintf(mesh, sizeof mesh, "builtin:cylinder(%.2f,0.26,20)", double(r));
            visual(tyre, mesh, Color{0.08f, 0.08f, 0.08f, 1}, design.tyreMaterial);
        }
        *modelSlots[i] = &model->transform();
        out.wheelModels[size_t(i)] = &model->transform();
    }
    cc->maxMotorTorque = design.motorTorque;
    cc->topSpeedKmh = design.topSpeedKmh;
    cc->maxBrakeTorque = design.brakeTorque;
    out.controller = cc;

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
