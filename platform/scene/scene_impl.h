// Internals shared by the scene module's sources (not part of the public API).
#pragma once

#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

namespace detail {

// Everything that needs the private parts of objects, components and the engine.
struct Access {
    static Engine::Impl* impl();                 // of the current engine, or nullptr

    // Objects
    static GameObject* newObject(std::string_view name, bool inert);
    static bool isInert(const GameObject& g) { return g.m_isTemplate; }
    static void setInert(GameObject& g, bool on) { g.m_isTemplate = on; }
    static void setKept(GameObject& g, bool on) { g.m_kept = on; }
    static Component* attachInert(GameObject& g, Component* c);
    static void markDestroying(Object& o) { o.m_destroying = true; }
    // Puts a root under a parent keeping its local values, whether either is inert or not
    // (a copy is built inert, then placed, then goes live).
    static void linkParent(Transform& child, Transform& parent) {
        if (child.m_parent || parent.isChildOf(&child)) return;
        child.m_parent = &parent;
        parent.m_children.push_back(&child);
        child.markDirty();
    }
    static GameObject* owner(const Component& c) { return c.m_owner; }
    static void eachLive(const std::function<void(GameObject&)>& fn, bool includeInactive) {
        GameObject::forEachLive(fn, includeInactive);
    }

    // Lifecycle
    static void syncObject(GameObject& g);
    static void syncTree(GameObject& g);
    static void setLive(Component& c, bool on);
    // Makes inert objects (whole hierarchies under these roots) live: onAttach,
    // onFieldsLoaded, then awake/onEnable in order.
    static void goLive(const std::vector<GameObject*>& roots);
    // Frees inert objects at once (no callbacks: they never went live).
    static void freeInert(GameObject* root);
    // Frees many inert trees at once, in time linear in their objects (a refused load's roots).
    static void freeInert(const std::vector<GameObject*>& roots);

    static void collect(GameObject& root, std::vector<GameObject*>& out);   // pre-order
    static bool wantsLive(const Component& c);
    static bool live(const Component& c) { return c.m_live; }
    static void endComponent(Component& c);   // onDisable and onDestroy as it goes
};

}  // namespace detail

struct Engine::Impl {
    Engine* engine = nullptr;
    Config config;

    // time
    double time = 0;
    double realtime = 0;
    double accumulator = 0;
    float deltaTime = 0;
    float unscaledDeltaTime = 0;
    float fixedDeltaTime = 0.02f;
    float timeScale = 1;
    int frameCount = 0;
    bool inFixed = false;

    // objects: live ones in creation order; inert ones (templates, staging, copies being built)
    std::vector<GameObject*> objects;
    bool objectsDirty = false;                   // nulls to compact
    std::vector<GameObject*> inert;

    // running behaviours (active and enabled), in the order they were enabled
    std::vector<Behaviour*> active;
    size_t activeNulls = 0;
    std::vector<Behaviour*> pendingStart;

    // destruction
    std::vector<ObjectId> destroyObjects;
    std::vector<ObjectId> destroyComponents;
    struct Delayed {
        ObjectId id;
        double due;
    };
    std::vector<Delayed> delayed;
    bool tearingDown = false;

    // timers
    struct Timer {
        Behaviour* owner;
        std::string method;
        Fields::MethodFn fn;
        double due;
        double period;
        bool repeat;
        bool dead;
        uint64_t order;
    };
    std::vector<Timer> timers;
    uint64_t timerOrder = 0;

    // routines
    struct RoutineEntry {
        uint32_t id;
        Routine::Handle handle;
        Behaviour* owner;
        uint64_t armedSeq = 0;
        bool running = false;
        bool stop = false;
        bool dead = false;
        // Ends the routine: at once, or, while it runs (it stops itself or its owner),
        // as soon as it suspends (resumeRoutine sees `stop`).
        void end();
    };
    std::vector<std::unique_ptr<RoutineEntry>> routines;
    uint32_t nextRoutineId = 1;
    uint64_t passSeq = 0;

    // scenes
    std::string activeScene;
    std::optional<std::string> pendingLoad;
    struct AsyncJob;
    std::deque<std::shared_ptr<AsyncJob>> asyncJobs;
    std::vector<std::unique_ptr<AsyncLoad>> asyncLoads;   // kept for the engine's life
    std::map<std::string, GameObject*, std::less<>> templates;
    std::unordered_map<const GameObject*, std::string> templateNames;
    std::vector<std::string> templatesLoading;

    // Implementation (scene.cpp)
    void addActive(Behaviour* b);
    void removeActive(Behaviour* b);
    void compactActive();
    void processDestroys();
    void freeObjects(const std::vector<ObjectId>& ids);   // GameObject ids; absent ones are skipped
    void notifyDestroyed(GameObject& g);
    void cancelTimers(Behaviour* b);
    void stopRoutines(Behaviour* b);
    void runStarts();
    void runTimers();
    void routinePass(bool endOfFrame);
    void resumeRoutine(RoutineEntry& e);
    void compactRoutines();
    void compactObjects();

    // Scene switching (scenes.cpp)
    void endOfFrameLoads();
    void destroyAll(bool keepKept);
    ~Impl();
};

namespace detail {
// Path lookup shared by scene files and finds: "A/B#1/C" below the given roots.
GameObject* findByPath(const std::vector<GameObject*>& roots, std::string_view path, bool activeOnly);
GameObject* childByName(const std::vector<Transform*>& children, std::string_view segment, bool activeOnly);
void scenesOnEngineGone(Engine::Impl& impl);
}  // namespace detail

}  // namespace platform
