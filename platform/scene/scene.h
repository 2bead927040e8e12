// Scene objects, transforms, components and behaviours; time; the frame.
//
// Ownership: the Engine owns every live GameObject and its components. Game
// code holds Ref<T> (weak handles) or raw pointers only for the duration of a
// call. A destroyed object is removed at the end of the frame; from then on
// every Ref to it or its components reads null.
//
// Lifecycle of a behaviour, in order (details in the section at the end):
//   awake -> onEnable -> start (before its first update or fixed update)
//   -> fixedUpdate / update / lateUpdate ... -> onDisable -> onDestroy
//
// The frame (Engine::frame):
//   1. subsystems' beginFrame (input is read)
//   2. fixed steps from the accumulator: behaviours' fixedUpdate, then the
//      subsystems' fixedStep (physics), then contact and trigger callbacks
//   3. start of new behaviours, then update
//   4. timers (invoke by name) and routines waiting on time, a frame or a completion
//   5. subsystems' animate (IK callbacks), then lateUpdate
//   6. subsystems' render (visibility callbacks), then routines waiting for end of frame
//   7. destroyed objects removed; a pending scene load carried out
#pragma once

#include "platform/core/math.h"
#include "platform/core/status.h"
#include "platform/scene/fields.h"
#include "platform/scene/routine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace platform {

class Collider;          // platform/physics
struct Collision;        // platform/physics
class GameObject;
class Transform;
class Component;
class Behaviour;
class Engine;

// ---------------------------------------------------------------- handles

// Every GameObject and Component has an id: a slot and a generation.
// {} is null; slots start at 1; a freed slot's generation moves on, so old
// ids stop validating.
struct ObjectId {
    uint32_t slot = 0;
    uint32_t gen = 0;
    constexpr bool isNull() const { return slot == 0; }
    constexpr bool operator==(const ObjectId&) const = default;
};

namespace detail {
void* resolve(ObjectId id);            // the Object*, or nullptr when absent (destroyed or never existed)
struct Access;                         // the engine's internals
}

// Weak handle to a GameObject, a Transform or any Component type.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p);                         // defined below, after Object
    T* get() const { return static_cast<T*>(static_cast<Object*>(detail::resolve(m_id))); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    ObjectId id() const { return m_id; }
    bool operator==(const Ref& o) const { return m_id == o.m_id; }
    template <class U>
    Ref<U> as() const;                 // dynamic cast; null when not a U

private:
    ObjectId m_id;
};

// Base of GameObject and Component: identity only.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();
    ObjectId id() const { return m_id; }
    // True once destroy() was called on it (or its owner); it still exists until the frame ends.
    bool isDestroying() const { return m_destroying; }

protected:
    Object();

private:
    friend class Engine;
    friend class GameObject;
    friend struct detail::Access;
    ObjectId m_id;
    bool m_destroying = false;
};

template <class T>
Ref<T>::Ref(T* p) : m_id(p ? static_cast<const Object*>(p)->id() : ObjectId{}) {}

template <class T>
template <class U>
Ref<U> Ref<T>::as() const {
    return Ref<U>(dynamic_cast<U*>(get()));
}

// ---------------------------------------------------------------- layers

// 32 named layers. Built-in names: 0 "Default", 1 "TransparentFX",
// 2 "Ignore Raycast", 4 "Water", 5 "UI". Games name the rest at start-up.
using LayerMask = uint32_t;
namespace layers {
int nameToLayer(std::string_view name);           // -1 when no layer has that name
std::string layerToName(int layer);               // "" when unnamed
void setName(int layer, std::string_view name);   // layer 0..31
// Mask of the named layers; a name that names no layer is skipped with an error line.
LayerMask getMask(std::initializer_list<std::string_view> names);
inline constexpr LayerMask kAll = 0xffffffffu;
inline constexpr int kDefault = 0;
inline constexpr int kIgnoreRaycast = 2;
}  // namespace layers

// ---------------------------------------------------------------- component types

struct ComponentType {
    std::string name;
    std::function<Component*()> create;   // new instance, owned by the caller
    const std::type_info* info = nullptr;
};

// Registry of component types by name (scene files, the console).
namespace components {
void add(ComponentType type);
const ComponentType* find(std::string_view name);
const ComponentType* find(const std::type_info& info);
std::vector<const ComponentType*> all();
}  // namespace components

// Registers T under `name`; T must be default constructible. Call once at start-up
// (each module has a register function: registerSceneComponents() and so on).
namespace detail {
template <class T>
T* withFrameHooksNoted(T* c);   // defined after Behaviour
}

template <class T>
void registerComponent(std::string_view name) {
    components::add(ComponentType{
        std::string(name), [] { return static_cast<Component*>(detail::withFrameHooksNoted(new T())); }, &typeid(T)});
}

// ---------------------------------------------------------------- Component

class Component : public Object {
public:
    GameObject& gameObject() const { return *m_owner; }
    Transform& transform() const;
    // The registered type name ("Transform", "GameManager", ...); typeid name when unregistered.
    std::string typeName() const;
    // Fields and methods by name, for scene files, templates and the console.
    // Overrides call their base class's reflect first.
    virtual void reflect(Fields& f);
    // Called after a template copy or a scene load has assigned every field
    // (before awake), so a component can rebuild derived state.
    virtual void onFieldsLoaded() {}
    // Checks a component read from a scene or template file, once every object of the
    // file exists and every reference is set. Returning false (with a reason) refuses
    // the whole file; the error line names the file, the object and the type.
    virtual bool validate(std::string& /*error*/) { return true; }
    // Engine-side components (renderers, bodies) get these; behaviours use the hooks below.
    // onAttach: the component joined a live object (components of templates and of a scene
    // still being prepared get it only when a copy, or the scene, goes live).
    // onActiveChanged: active in the hierarchy (and enabled, for behaviours) changed;
    // true first once the object is live and active. onDetach: just before removal.
    virtual void onAttach() {}
    virtual void onActiveChanged(bool /*activeAndEnabled*/) {}
    virtual void onDetach() {}

    // Convenience lookups on the owning object.
    template <class T> T* getComponent() const;
    const std::string& name() const;
    const std::string& tag() const;
    bool compareTag(std::string_view tag) const;

protected:
    Component() = default;

private:
    friend class GameObject;
    friend class Engine;
    friend struct detail::Access;
    GameObject* m_owner = nullptr;
    bool m_attached = false;        // onAttach delivered (the object is live)
    bool m_live = false;            // active and enabled as last reported (onActiveChanged / onEnable)
};

// ---------------------------------------------------------------- Behaviour

class Behaviour : public Component {
public:
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool isActiveAndEnabled() const;
    // Registers "enabled"; subclasses call it first from their own reflect.
    void reflect(Fields& f) override;

    // Hooks the engine calls; see the lifecycle notes at the end of this file.
    virtual void awake() {}
    virtual void onEnable() {}
    virtual void start() {}
    virtual void fixedUpdate() {}
    virtual void update() {}
    virtual void lateUpdate() {}
    virtual void onDisable() {}
    virtual void onDestroy() {}
    virtual void onCollisionEnter(const Collision&) {}
    virtual void onCollisionExit(const Collision&) {}
    virtual void onTriggerEnter(Collider&) {}
    virtual void onTriggerExit(Collider&) {}
    virtual void onBecameVisible() {}
    virtual void onBecameInvisible() {}
    virtual void onAnimatorIK(int /*layer*/) {}

    // Delayed and repeating calls of a method registered with Fields::method
    // (no argument). Times are scaled seconds. An unknown name logs an error.
    void invoke(std::string_view method, float delay);
    void invokeRepeating(std::string_view method, float delay, float period);
    void cancelInvoke(std::string_view method);
    void cancelInvoke();                                  // all of this behaviour's
    bool isInvoking(std::string_view method) const;
    bool isInvoking() const;

    // Resumable routines; they end with the behaviour (destroyed or deactivated).
    RoutineHandle startRoutine(Routine routine);
    void stopRoutine(RoutineHandle handle);
    void stopAllRoutines();

    // Calls a registered method by name with an optional argument (buttons, the console).
    // The reason, also as an error line, when there is no such method (Code::NotFound)
    // or the argument does not fit it (Code::BadData).
    Status callMethod(std::string_view method, const MethodArg& arg = {});

private:
    friend class Engine;
    friend class GameObject;
    friend struct detail::Access;
    bool m_enabled = true;
    bool m_started = false;
    bool m_awoken = false;
    bool m_enabledCalled = false;   // onEnable delivered and onDisable not yet
    bool m_startPending = false;
    // False for a type that declares none of fixedUpdate, update and lateUpdate: the
    // engine then leaves it out of its per-frame calls (thousands of traffic cars and
    // lane curves have nothing to do there).
    bool m_frameHooks = true;
    int m_activeIndex = -1;         // place in the engine's list of running behaviours
    template <class T>
    friend T* detail::withFrameHooksNoted(T* c);
};

template <class T>
T* detail::withFrameHooksNoted(T* c) {
    if constexpr (std::is_base_of_v<Behaviour, T>) {
        using Hook = void (Behaviour::*)();
        c->Behaviour::m_frameHooks = !std::is_same_v<decltype(&T::fixedUpdate), Hook> ||
                                     !std::is_same_v<decltype(&T::update), Hook> ||
                                     !std::is_same_v<decltype(&T::lateUpdate), Hook>;
    }
    return c;
}

// ---------------------------------------------------------------- Transform

enum class Space { World, Self };

class Transform final : public Component {
public:
    Vec3 position() const;
    void setPosition(Vec3 p);
    Quat rotation() const;
    void setRotation(Quat q);
    void setPositionAndRotation(Vec3 p, Quat q);
    Vec3 eulerAngles() const { return rotation().eulerAngles(); }
    void setEulerAngles(Vec3 deg) { setRotation(Quat::euler(deg)); }

    Vec3 localPosition() const { return m_localPosition; }
    void setLocalPosition(Vec3 p);
    Quat localRotation() const { return m_localRotation; }
    void setLocalRotation(Quat q);
    Vec3 localEulerAngles() const { return m_localRotation.eulerAngles(); }
    void setLocalEulerAngles(Vec3 deg) { setLocalRotation(Quat::euler(deg)); }
    Vec3 localScale() const { return m_localScale; }
    void setLocalScale(Vec3 s);
    Vec3 lossyScale() const;

    Vec3 forward() const { return rotation() * Vec3::forward(); }
    Vec3 right() const { return rotation() * Vec3::right(); }
    Vec3 up() const { return rotation() * Vec3::up(); }

    Vec3 transformPoint(Vec3 local) const;
    Vec3 inverseTransformPoint(Vec3 world) const;
    Vec3 transformDirection(Vec3 local) const;           // rotation only
    Vec3 inverseTransformDirection(Vec3 world) const;
    Vec3 transformVector(Vec3 local) const;              // rotation and scale
    Mat4 localToWorldMatrix() const;

    void translate(Vec3 delta, Space space = Space::Self);
    void rotate(Vec3 eulerDeg, Space space = Space::Self);
    void rotateAround(Vec3 point, Vec3 axis, float deg);
    void lookAt(Vec3 worldTarget, Vec3 worldUp = Vec3::up());

    Transform* parent() const { return m_parent; }
    // worldPositionStays: keep the world pose (true) or the local values (false).
    void setParent(Transform* parent, bool worldPositionStays = true);
    Transform* root();
    int childCount() const { return int(m_children.size()); }
    Transform* child(int index) const;                   // nullptr when out of range
    const std::vector<Transform*>& children() const { return m_children; }
    // Descendant by slash path relative to this transform ("Wheels/FL"); nullptr when absent.
    Transform* find(std::string_view path) const;
    int siblingIndex() const;
    bool isChildOf(const Transform* other) const;        // true for itself too
    // Full scene path from the root, "Canvas/QuitPanel/No".
    std::string path() const;

    // Bumped on every change of this transform or an ancestor (physics and rendering sync).
    uint64_t version() const;

    void reflect(Fields& f) override;

private:
    friend class GameObject;
    friend class Engine;
    friend struct detail::Access;
    void markDirty();
    void updateWorld() const;

    Vec3 m_localPosition;
    Quat m_localRotation;
    Vec3 m_localScale = Vec3::one();
    Transform* m_parent = nullptr;
    std::vector<Transform*> m_children;
    mutable Vec3 m_worldPosition;
    mutable Quat m_worldRotation;
    mutable Vec3 m_worldScale = Vec3::one();
    mutable bool m_worldDirty = true;
    uint64_t m_version = 1;
};

// ---------------------------------------------------------------- GameObject

class GameObject final : public Object {
public:
    // Creates an active object at the scene root (owned by the engine).
    static GameObject* create(std::string_view name = "GameObject");

    const std::string& name() const { return m_name; }
    void setName(std::string_view n) { m_name = std::string(n); }
    const std::string& tag() const { return m_tag; }
    void setTag(std::string_view t) { m_tag = std::string(t); }
    bool compareTag(std::string_view t) const { return m_tag == t; }
    int layer() const { return m_layer; }
    void setLayer(int layer);                              // 0..31

    bool activeSelf() const { return m_activeSelf; }
    bool activeInHierarchy() const;
    void setActive(bool on);

    Transform& transform() { return *m_transform; }
    const Transform& transform() const { return *m_transform; }

    // Adds a component; awake/onEnable run at once when the object is active in the hierarchy.
    template <class T> T* addComponent();
    Component* addComponent(std::string_view typeName);   // nullptr, with an error line, when unknown
    template <class T> T* getComponent() const;
    template <class T> std::vector<T*> getComponents() const;
    template <class T> T* getComponentInChildren(bool includeInactive = false) const;
    template <class T> std::vector<T*> getComponentsInChildren(bool includeInactive = false) const;
    template <class T> T* getComponentInParent() const;
    Component* getComponent(std::string_view typeName) const;
    const std::vector<std::unique_ptr<Component>>& components() const { return m_components; }

    // True for objects that are templates (not part of a scene: never updated).
    bool isTemplate() const { return m_isTemplate; }
    // Kept across scene loads (the whole hierarchy under this root).
    void dontDestroyOnLoad();
    bool keptAcrossLoads() const;                         // true for every object under a kept root

    // Finds an active object by scene path ("Canvas/QuitPanel/No"); nullptr when absent.
    static GameObject* find(std::string_view path);
    // Like find but also inactive objects.
    static GameObject* findIncludingInactive(std::string_view path);
    static GameObject* findWithTag(std::string_view tag);
    static std::vector<GameObject*> findGameObjectsWithTag(std::string_view tag);
    // First live component of type T in the loaded scenes (active objects only unless includeInactive).
    template <class T> static T* findObjectOfType(bool includeInactive = false);
    template <class T> static std::vector<T*> findObjectsOfType(bool includeInactive = false);
    // Root objects of the scene, in creation order.
    static std::vector<GameObject*> roots();

    ~GameObject() override;

private:
    friend class Engine;
    friend class Component;
    friend class Transform;
    friend struct detail::Access;
    GameObject();
    Component* attach(std::unique_ptr<Component> c);
    static void forEachLive(const std::function<void(GameObject&)>& fn, bool includeInactive);

    std::string m_name;
    std::string m_tag = "Untagged";
    int m_layer = 0;
    bool m_activeSelf = true;
    bool m_isTemplate = false;
    bool m_kept = false;
    bool m_going = false;           // in the batch the engine is removing now (no set of thousands)
    Transform* m_transform = nullptr;
    std::vector<std::unique_ptr<Component>> m_components;
};

// ---------------------------------------------------------------- copying and destroying

// Copies a template (or any object): its whole hierarchy with every component and field;
// references that point inside the original point into the copy. The copy is active when
// the original is, and gets creation calls as a new object. Returns nullptr for a null original.
GameObject* instantiate(const GameObject* original, Transform* parent = nullptr);
GameObject* instantiate(const GameObject* original, Vec3 position, Quat rotation, Transform* parent = nullptr);
template <class T>
T* instantiate(const T* originalComponent, Vec3 position, Quat rotation) {
    if (!originalComponent) return nullptr;
    GameObject* go = instantiate(&originalComponent->gameObject(), position, rotation);
    return go ? go->template getComponent<T>() : nullptr;
}

// Marks an object (with its children) or a component for removal at the end of the frame.
// onDisable/onDestroy run then. delay: scaled seconds.
void destroy(GameObject* obj, float delay = 0.0f);
void destroy(Component* c);

// ---------------------------------------------------------------- time

struct Time {
    static float time();                  // scaled seconds since start, advanced at frame start
    static float deltaTime();             // scaled frame delta; fixedDeltaTime inside fixedUpdate
    static float unscaledDeltaTime();
    static float fixedDeltaTime();        // default 0.02
    static void setFixedDeltaTime(float dt);
    static float timeScale();             // default 1
    static void setTimeScale(float s);    // clamped to >= 0
    static int frameCount();
    static float realtimeSinceStartup();  // unscaled sum of frame deltas
    static bool inFixedStep();
    static constexpr float kMaxFrameDelta = 1.0f / 3.0f;
};

// ---------------------------------------------------------------- the engine and its subsystems

// A module that takes part in the frame (physics, rendering, audio, input...).
// Every hook is optional. The engine calls subsystems in registration order,
// and tears them down in reverse.
class Subsystem {
public:
    virtual ~Subsystem() = default;
    virtual void beginFrame() {}              // 1: read devices
    virtual void fixedStep(float /*dt*/) {}   // 2: after behaviours' fixedUpdate (physics, then callbacks)
    virtual void afterUpdate() {}             // 3/4: after update, timers and routines
    virtual void animate() {}                 // 5: before lateUpdate
    virtual void render() {}                  // 6: before end-of-frame routines
    virtual void endFrame() {}                // 7: after removals
    // Just before an object is freed: live objects after their onDestroy, and inert ones
    // (templates, refused or abandoned loads) that never went live.
    virtual void onObjectDestroyed(GameObject&) {}
    virtual void onSceneLoaded(const std::string& /*name*/) {}
};

class Engine {
public:
    struct Config {
        float fixedDeltaTime = 0.02f;
        int maxFixedStepsPerFrame = 8;        // a hitch drops the backlog beyond this
    };

    explicit Engine(Config config);
    Engine();
    ~Engine();                                // destroys every object, then subsystems in reverse
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine* current();                 // the one live engine, or nullptr

    // Runs one frame with this real delta in seconds (capped at 1/3 s, then scaled).
    void frame(float realDelta);
    // Runs n frames of `delta` each.
    void runFrames(int n, float delta = 1.0f / 60.0f);

    // Subsystems: owned by the engine, called in the order added.
    template <class T, class... A> T* addSubsystem(A&&... args);
    template <class T> T* subsystem() const;

    // Quit request (device quit, console `quit`).
    void requestQuit() { m_quit = true; }
    bool quitRequested() const { return m_quit; }

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    Subsystem* addSubsystemImpl(std::unique_ptr<Subsystem> s);
    std::unique_ptr<Impl> m_impl;
    std::vector<std::unique_ptr<Subsystem>> m_subsystems;
    bool m_quit = false;
};

// Registers the scene module's own component types (Transform and friends).
void registerSceneComponents();

// ---------------------------------------------------------------- template definitions

template <class T>
T* Component::getComponent() const {
    return m_owner->getComponent<T>();
}

template <class T>
T* GameObject::addComponent() {
    return static_cast<T*>(attach(std::unique_ptr<Component>(detail::withFrameHooksNoted(new T()))));
}

template <class T>
T* GameObject::getComponent() const {
    for (const auto& c : m_components)
        if (!c->isDestroying())
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
}

template <class T>
std::vector<T*> GameObject::getComponents() const {
    std::vector<T*> out;
    for (const auto& c : m_components)
        if (!c->isDestroying())
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
}

template <class T>
T* GameObject::getComponentInChildren(bool includeInactive) const {
    if (includeInactive || activeInHierarchy())
        if (T* t = getComponent<T>()) return t;
    for (Transform* ch : m_transform->children())
        if (T* t = ch->gameObject().template getComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
}

template <class T>
std::vector<T*> GameObject::getComponentsInChildren(bool includeInactive) const {
    std::vector<T*> out;
    if (includeInactive || activeInHierarchy())
        for (T* t : getComponents<T>()) out.push_back(t);
    for (Transform* ch : m_transform->children()) {
        auto sub = ch->gameObject().template getComponentsInChildren<T>(includeInactive);
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

template <class T>
T* GameObject::getComponentInParent() const {
    for (const Transform* t = m_transform; t; t = t->parent())
        if (T* c = t->gameObject().template getComponent<T>()) return c;
    return nullptr;
}

template <class T>
T* GameObject::findObjectOfType(bool includeInactive) {
    T* found = nullptr;
    forEachLive([&](GameObject& g) {
        if (!found) found = g.getComponent<T>();
    }, includeInactive);
    return found;
}

template <class T>
std::vector<T*> GameObject::findObjectsOfType(bool includeInactive) {
    std::vector<T*> out;
    forEachLive([&](GameObject& g) {
        for (T* t : g.getComponents<T>()) out.push_back(t);
    }, includeInactive);
    return out;
}

namespace detail {
template <class T>
Object* castRef(Object* o) {
    if (!o) return nullptr;
    if (T* t = dynamic_cast<T*>(o)) return t;
    GameObject* g = dynamic_cast<GameObject*>(o);
    if (!g)
        if (auto* c = dynamic_cast<Component*>(o)) g = &c->gameObject();
    if (!g) return nullptr;
    if constexpr (std::is_same_v<T, GameObject>) return g;
    else if constexpr (std::is_same_v<T, Transform>) return &g->transform();
    else return g->getComponent<T>();
}
}  // namespace detail

template <class T, class... A>
T* Engine::addSubsystem(A&&... args) {
    return static_cast<T*>(addSubsystemImpl(std::make_unique<T>(std::forward<A>(args)...)));
}

template <class T>
T* Engine::subsystem() const {
    for (const auto& s : m_subsystems)
        if (auto* t = dynamic_cast<T*>(s.get())) return t;
    return nullptr;
}

}  // namespace platform

// Lifecycle notes
// ---------------
// - An object created by a scene load or a template copy calls awake on each of its
//   behaviours, in component order, when it is active in the hierarchy, then onEnable on
//   each enabled one. An inactive object gets awake the first time it becomes active.
// - start runs once, at the first update phase after creation, before any update of that
//   phase; fixedUpdate of a behaviour waits for its start.
// - Deactivating an object calls onDisable on its enabled behaviours, stops its updates
//   and ends its routines; activating calls onEnable. Timers (invoke) keep running while a
//   behaviour is disabled or its object inactive; they are cancelled when it is destroyed.
// - destroy marks an object; it is removed at the end of the frame (onDisable, onDestroy),
//   and from then on every handle to it reads absent. Children go with their parent.
// - Scaled time: a frame's delta is its real delta capped at 1/3 s, times timeScale. time
//   advances by it at the start of the frame. Fixed steps take scaled time from an
//   accumulator. At scale 0: deltaTime is 0, no fixed step runs, timers and waits for
//   seconds stand still, waits for the next frame and the end of the frame still resume.
// - A delayed call or a wait of t seconds fires at the first frame whose time has reached
//   its start plus t; a repeating call first fires after its delay, then once per period.
