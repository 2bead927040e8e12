// Objects, handles, the lifecycle, time, timers, routines and the frame.
#include "platform/scene/scene.h"

#include "platform/core/log.h"
#include "platform/scene/scene_impl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <typeindex>
#include <unordered_set>

namespace platform {

namespace {

// The engine that the static functions reach through Access::impl(). The constructor sets it. The
// destructor points it at the engine being torn down, so callbacks land there, and then puts back
// the one that was current before, or null.
Engine* g_engine = nullptr;

// ---------------------------------------------------------------- handle table

struct Slot {
    Object* obj = nullptr;
    // Raised each time the slot is handed out, so an id matches only the occupant it was made for.
    // The first occupant of a slot gets generation 1.
    uint32_t gen = 0;
    uint32_t nextFree = 0;   // while free: the slot freed before it (0 ends the list)
};

// Freed slots are reused last-freed first. The free list runs through the slots
// themselves (in what would be padding): freeing a whole scene allocates nothing.
struct HandleTable {
    std::vector<Slot> slots = std::vector<Slot>(1);   // slot 0 is null
    uint32_t freeHead = 0;

    // Pops the head of the free list, or appends a slot when the list is empty.
    ObjectId add(Object* o) {
        uint32_t s;
        if (freeHead != 0) {
            s = freeHead;
            freeHead = slots[s].nextFree;
        } else {
            s = uint32_t(slots.size());
            slots.push_back({});
        }
        // Taken only now, because the push_back above may move the slots in memory.
        Slot& sl = slots[s];
        sl.obj = o;
        sl.nextFree = 0;
        // Generation 0 is skipped on wraparound: 4294967295 goes to 1, so an occupied slot never
        // carries generation 0.
        if (++sl.gen == 0) sl.gen = 1;
        return {s, sl.gen};
    }
    // Ignores a null, out-of-range, stale or already removed id. That keeps a slot from being
    // linked into the free list twice, which would hand it to two objects.
    void remove(ObjectId id) {
        if (id.slot == 0 || id.slot >= slots.size()) return;
        Slot& sl = slots[id.slot];
        if (sl.gen != id.gen || !sl.obj) return;
        sl.obj = nullptr;
        // Freeing slot 5 and then slot 8 leaves freeHead at 8 and slot 8 pointing to 5, so the
        // next two adds take 8 and then 5.
        sl.nextFree = freeHead;
        freeHead = id.slot;
    }
};

HandleTable& handles() {
    // Built at the first call, so an object made during static initialisation still finds a ready
    // table.
    static HandleTable t;
    return t;
}

// ---------------------------------------------------------------- layers

std::array<std::string, 32>& layerNames() {
    // The lambda runs once, at the first call. Entries it does not set stay empty, and an empty
    // name means an unnamed layer.
    static std::array<std::string, 32> names = [] {
        std::array<std::string, 32> n;
        n[0] = "Default";
        n[1] = "TransparentFX";
        n[2] = "Ignore Raycast";
        n[4] = "Water";
        n[5] = "UI";
        return n;
    }();
    return names;
}

// ---------------------------------------------------------------- component registry

struct Registry {
    // Owns the descriptors. Both maps point into them, and the pointers stay valid as the vector
    // grows because each descriptor is allocated on its own.
    std::vector<std::unique_ptr<ComponentType>> types;
    std::unordered_map<std::string, ComponentType*> byName;
    std::unordered_map<std::type_index, ComponentType*> byType;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::string describe(const GameObject& g) {
    std::string s = "\"";
    s += g.transform().path();
    s += '"';
    return s;
}

}  // namespace

// Gives null for slot 0, an index past the table and an id whose generation has moved on. A freed
// slot keeps its generation but has a null obj, so it gives null too. The void pointer really is
// an Object*, so callers must cast it back to Object* before casting down to a derived type.
void* detail::resolve(ObjectId id) {
    const HandleTable& t = handles();
    if (id.slot == 0 || id.slot >= t.slots.size()) return nullptr;
    const Slot& s = t.slots[id.slot];
    return s.gen == id.gen ? s.obj : nullptr;
}

Engine::Impl* detail::Access::impl() { return g_engine ? &g_engine->impl() : nullptr; }

// ---------------------------------------------------------------- layers

int layers::nameToLayer(std::string_view name) {
    // Without this an empty name would match the first unnamed layer, which is 3 in the initial
    // table.
    if (name.empty()) return -1;
    const auto& n = layerNames();
    for (int i = 0; i < 32; ++i)
        if (n[size_t(i)] == name) return i;
    return -1;
}

std::string layers::layerToName(int layer) {
    if (layer < 0 || layer > 31) return {};
    return layerNames()[size_t(layer)];
}

void layers::setName(int layer, std::string_view name) {
    if (layer < 0 || layer > 31) {
        log::error("Layer " + std::to_string(layer) + " is out of range 0..31");
        return;
    }
    layerNames()[size_t(layer)] = std::string(name);
}

// Unknown names are logged and left out while the others still count. With the initial names,
// "Default" and "UI" give bits 0 and 5, a mask of 33.
LayerMask layers::getMask(std::initializer_list<std::string_view> names) {
    LayerMask m = 0;
    for (std::string_view n : names) {
        const int l = nameToLayer(n);
        if (l < 0) {
            log::error("Layer \"" + std::string(n) + "\" names no layer");
            continue;
        }
        // The unsigned 1 keeps the shift well defined up to layer 31, the top bit.
        m |= 1u << l;
    }
    return m;
}

// ---------------------------------------------------------------- registry

void components::add(ComponentType type) {
    // The first registration of a name wins. A second one is dropped whether or not its type
    // agrees, and only a disagreement is logged.
    Registry& r = registry();
    if (auto it = r.byName.find(type.name); it != r.byName.end()) {
        if (type.info && it->second->info && *type.info != *it->second->info)
            log::error("Component type name \"" + type.name + "\" is registered twice for different types");
        return;   // registering the same type again is harmless
    }
    auto owned = std::make_unique<ComponentType>(std::move(type));
    // Read the name through t from here on, since the parameter has been moved from.
    ComponentType* t = owned.get();
    r.types.push_back(std::move(owned));
    r.byName[t->name] = t;
    // emplace keeps an existing entry, so a type registered under two names is found by both,
    // while the lookup by type gives the first.
    if (t->info) r.byType.emplace(std::type_index(*t->info), t);
}

const ComponentType* components::find(std::string_view name) {
    Registry& r = registry();
    auto it = r.byName.find(std::string(name));
    return it == r.byName.end() ? nullptr : it->second;
}

// Matches the exact type only. A class derived from a registered one needs its own registration.
const ComponentType* components::find(const std::type_info& info) {
    Registry& r = registry();
    auto it = r.byType.find(std::type_index(info));
    return it == r.byType.end() ? nullptr : it->second;
}

std::vector<const ComponentType*> components::all() {
    std::vector<const ComponentType*> out;
    for (const auto& t : registry().types) out.push_back(t.get());
    return out;
}

void registerSceneComponents() { registerComponent<Transform>("Transform"); }

// ---------------------------------------------------------------- Object

Object::Object() : m_id(handles().add(this)) {}

// The base destructor runs last, so the id still resolves while the derived destructors run.
Object::~Object() { handles().remove(m_id); }

// ---------------------------------------------------------------- Component

Transform& Component::transform() const { return m_owner->transform(); }

// typeid looks at the object's real class, not Component. A type that was never registered falls
// back to the compiler's own name for it.
std::string Component::typeName() const {
    if (const ComponentType* t = components::find(typeid(*this))) return t->name;
    return typeid(*this).name();
}

void Component::reflect(Fields&) {}

const std::string& Component::name() const { return m_owner->name(); }
const std::string& Component::tag() const { return m_owner->tag(); }
bool Component::compareTag(std::string_view t) const { return m_owner->compareTag(t); }

// ---------------------------------------------------------------- lifecycle

bool detail::Access::wantsLive(const Component& c) {
    if (c.isDestroying()) return false;   // removed on its own at the frame's end
    if (auto* b = dynamic_cast<const Behaviour*>(&c)) return b->m_enabled;
    return true;
}

// Switches a component on or off and makes the matching calls. The flag changes before any
// callback, so a nested call for the same state returns at once, while a nested call for the other
// state (onEnable that disables its own behaviour) runs in full.
void detail::Access::setLive(Component& c, bool on) {
    if (c.m_live == on) return;
    c.m_live = on;
    Engine::Impl* I = impl();
    auto* b = dynamic_cast<Behaviour*>(&c);
    if (on) {
        if (b) {
            if (I) I->addActive(b);
            // These two flags keep a behaviour in pendingStart at most once, however often it is
            // switched off and on before its start runs.
            if (!b->m_started && !b->m_startPending && I) {
                b->m_startPending = true;
                I->pendingStart.push_back(b);
            }
        }
        // Going on, this hook runs before onEnable. Going off, it runs after onDisable, so the
        // behaviour's own callback runs while the hook's work is in place.
        c.onActiveChanged(true);
        if (b) {
            b->m_enabledCalled = true;
            b->onEnable();
        }
    } else {
        if (b) {
            // Leaves the active list before onDisable, so a frame loop that is under way finds a
            // null entry and does not call the behaviour again.
            if (I) I->removeActive(b);
            b->m_enabledCalled = false;
            b->onDisable();
        }
        c.onActiveChanged(false);
        // An object going inactive (or away) ends its behaviours' routines; a disabled
        // behaviour on an active object keeps them.
        if (b && I && (!c.m_owner->activeInHierarchy() || c.m_owner->isDestroying() || c.isDestroying()))
            I->stopRoutines(b);
    }
}

// Brings one object's components in line with its active state. Callbacks may add components or
// change that state, so the loops go by index and read the state again at each step instead of
// keeping it.
void detail::Access::syncObject(GameObject& g) {
    if (g.m_isTemplate) return;
    if (g.activeInHierarchy()) {
        // Creation calls first (once), then enable calls.
        for (size_t i = 0; i < g.m_components.size(); ++i) {
            auto* b = dynamic_cast<Behaviour*>(g.m_components[i].get());
            if (b && !b->m_awoken) {
                // Set before the call, because awake may add a component, which enters syncObject
                // again for this same object.
                b->m_awoken = true;
                b->awake();
                // awake may have deactivated the object. The behaviours after it then wait for the
                // next activation.
                if (!g.activeInHierarchy()) break;
            }
        }
    }
    for (size_t i = 0; i < g.m_components.size(); ++i) {
        Component& c = *g.m_components[i];
        // Worked out anew for each component: if the first one's onEnable deactivates the object,
        // the later ones are no longer switched on.
        const bool want = g.activeInHierarchy() && wantsLive(c);
        if (want != c.m_live) setLive(c, want);
    }
    // An inactive object runs no routines, even those of its disabled behaviours.
    if (!g.activeInHierarchy())
        if (Engine::Impl* I = impl())
            for (size_t i = 0; i < g.m_components.size(); ++i)
                if (auto* b = dynamic_cast<Behaviour*>(g.m_components[i].get())) I->stopRoutines(b);
}

// Parents come before children. Children are walked by index because a callback may add some
// during the walk.
void detail::Access::syncTree(GameObject& g) {
    syncObject(g);
    Transform& t = g.transform();
    for (size_t i = 0; i < t.m_children.size(); ++i) syncTree(t.m_children[i]->gameObject());
}

// Appends the tree in pre-order: A with children B and D, where B holds C, gives A, B, C, D.
// goLive relies on this to wake parents first.
void detail::Access::collect(GameObject& root, std::vector<GameObject*>& out) {
    out.push_back(&root);
    for (Transform* c : root.transform().m_children) collect(c->gameObject(), out);
}

// Makes an object with its Transform already in place. A normal one enters the live list at once.
// An inert one goes to the inert list and gets no calls until goLive takes it. The engine's lists
// hold raw pointers, and the object is deleted by freeObjects or freeInert.
GameObject* detail::Access::newObject(std::string_view name, bool inertObject) {
    Engine::Impl* I = impl();
    if (!I) {
        log::error("GameObject \"" + std::string(name) + "\" cannot be created: no engine is running");
        return nullptr;
    }
    auto* g = new GameObject();
    g->m_name = std::string(name);
    g->m_isTemplate = inertObject;
    auto* t = new Transform();
    t->m_owner = g;
    g->m_transform = t;
    g->m_components.emplace_back(t);
    if (inertObject) {
        I->inert.push_back(g);
    } else {
        I->objects.push_back(g);
        // Set directly and not through setLive, so a new Transform gets onAttach but no
        // onActiveChanged call.
        t->m_attached = true;
        t->onAttach();
        t->m_live = true;
    }
    return g;
}

// Takes ownership of c without calling onAttach. goLive makes that call later, when it finds
// m_attached still false.
Component* detail::Access::attachInert(GameObject& g, Component* c) {
    c->m_owner = &g;
    g.m_components.emplace_back(c);
    return c;
}

// Turns inert trees into live ones in stages. Each stage covers the whole set before the next
// begins, so an awake can look at any other object of the set and find it attached and its fields
// loaded.
void detail::Access::goLive(const std::vector<GameObject*>& roots) {
    Engine::Impl* I = impl();
    if (!I) return;
    std::vector<GameObject*> all;
    for (GameObject* r : roots)
        if (r) collect(*r, all);
    // The template mark goes first, since the erase below picks objects by it and syncObject
    // returns early for templates.
    for (GameObject* g : all) {
        g->m_isTemplate = false;
        I->objects.push_back(g);
    }
    I->inert.erase(std::remove_if(I->inert.begin(), I->inert.end(), [](GameObject* g) { return !g->m_isTemplate; }),
                   I->inert.end());
    for (GameObject* g : all)
        for (size_t i = 0; i < g->m_components.size(); ++i) {
            Component& c = *g->m_components[i];
            if (!c.m_attached) {
                c.m_attached = true;
                c.onAttach();
            }
        }
    for (GameObject* g : all)
        for (size_t i = 0; i < g->m_components.size(); ++i) g->m_components[i]->onFieldsLoaded();
    // Awake and enable object by object, parents before children.
    std::vector<ObjectId> ids;
    // Kept by id, so an object freed during another one's callbacks resolves to null and is
    // skipped.
    ids.reserve(all.size());
    for (GameObject* g : all) ids.push_back(g->id());
    for (ObjectId id : ids)
        if (auto* g = static_cast<GameObject*>(static_cast<Object*>(detail::resolve(id)))) syncObject(*g);
}

void detail::Access::freeInert(GameObject* root) {
    if (root) freeInert(std::vector<GameObject*>{root});
}

// Deletes inert trees without onDisable, onDestroy or onDetach. Only the subsystems are told.
// Null, repeated and nested roots are all accepted.
void detail::Access::freeInert(const std::vector<GameObject*>& roots) {
    Engine::Impl* I = impl();
    if (!I) return;
    // Every list is walked once for the whole set: a load refused after 200,000 objects frees
    // them all here, so nothing may cost a pass over a list per root.
    std::vector<GameObject*> all;
    std::unordered_set<GameObject*> going;
    for (GameObject* r : roots) {
        if (!r || going.count(r)) continue;   // given twice, or inside a tree already taken
        const size_t from = all.size();
        collect(*r, all);
        // Drops objects already taken through an earlier root. If B was given first and then its
        // parent A, collecting A brings in A and B, and B is removed here so that it is not
        // deleted twice.
        size_t keep = from;
        for (size_t i = from; i < all.size(); ++i)
            if (going.insert(all[i]).second) all[keep++] = all[i];
        all.resize(keep);
    }
    // Roots hanging under objects that stay leave their parents' child lists, one pass a parent.
    std::unordered_set<Transform*> parents;
    for (GameObject* r : roots)
        if (r)
            if (Transform* p = r->transform().m_parent; p && !going.count(&p->gameObject())) parents.insert(p);
    for (Transform* p : parents)
        std::erase_if(p->m_children, [&](Transform* c) { return going.count(&c->gameObject()) > 0; });
    // Subsystems hear of every object that goes, live or not, so nothing keeps a stale pointer.
    for (GameObject* g : all) I->notifyDestroyed(*g);
    std::erase_if(I->inert, [&](GameObject* g) { return going.count(g) > 0; });
    // Children are freed with the whole set: cut the links first so no one edits a freed list.
    for (GameObject* g : all) {
        g->m_transform->m_parent = nullptr;
        g->m_transform->m_children.clear();
    }
    for (auto it = all.rbegin(); it != all.rend(); ++it) delete *it;
}

// ---------------------------------------------------------------- Behaviour

void Behaviour::setEnabled(bool on) {
    if (m_enabled == on) return;
    m_enabled = on;
    GameObject* g = detail::Access::owner(*this);
    // Before awake the stored flag is enough, because syncObject reads it through wantsLive once
    // awake has run.
    if (!g || g->isTemplate() || !m_awoken) return;
    const bool want = on && g->activeInHierarchy() && !isDestroying();
    // On an inactive object want stays false, so enabling there changes the flag and makes no
    // calls.
    if (want != detail::Access::live(*this)) detail::Access::setLive(*this, want);
}

bool Behaviour::isActiveAndEnabled() const { return detail::Access::live(*this); }

void Behaviour::reflect(Fields& f) {
    Component::reflect(f);
    // Hands over the member itself and not setEnabled, so a value written through f makes no
    // onEnable or onDisable call.
    f("enabled", m_enabled);
}

// Looks the method up now, so a wrong name is reported at the call and nothing is queued. The
// timer fires in runTimers. A negative or NaN delay counts as 0. A timer added while runTimers is
// firing waits for the next frame, since that list is already made.
void Behaviour::invoke(std::string_view method, float delay) {
    Engine::Impl* I = detail::Access::impl();
    Fields::MethodFn fn = findMethod(*this, method);
    if (!fn) {
        log::error("Invoke: " + typeName() + " on " + describe(gameObject()) + " has no method \"" + std::string(method) + "\"");
        return;
    }
    if (!I) return;
    I->timers.push_back({this, std::string(method), std::move(fn), I->time + std::max(0.0f, delay), 0, false, false,
                         I->timerOrder++});
}

// Like invoke, but the timer stays queued after firing. A period of zero or less, or NaN, becomes
// 0, which means one call in each frame once the delay has passed.
void Behaviour::invokeRepeating(std::string_view method, float delay, float period) {
    Engine::Impl* I = detail::Access::impl();
    Fields::MethodFn fn = findMethod(*this, method);
    if (!fn) {
        log::error("InvokeRepeating: " + typeName() + " on " + describe(gameObject()) + " has no method \"" +
                   std::string(method) + "\"");
        return;
    }
    if (!I) return;
    I->timers.push_back({this, std::string(method), std::move(fn), I->time + std::max(0.0f, delay),
                         std::max(0.0, double(period)), true, false, I->timerOrder++});
}

// Only marks the timers. runTimers erases them after its callbacks, so the indexes it is working
// through stay right when a callback cancels.
void Behaviour::cancelInvoke(std::string_view method) {
    if (Engine::Impl* I = detail::Access::impl())
        for (auto& t : I->timers)
            if (t.owner == this && t.method == method) t.dead = true;
}

void Behaviour::cancelInvoke() {
    if (Engine::Impl* I = detail::Access::impl()) I->cancelTimers(this);
}

// A one-shot timer is marked dead before its method runs, so inside that method this is false
// unless it was queued again. For a repeating timer it stays true.
bool Behaviour::isInvoking(std::string_view method) const {
    if (Engine::Impl* I = detail::Access::impl())
        for (const auto& t : I->timers)
            if (!t.dead && t.owner == this && t.method == method) return true;
    return false;
}

bool Behaviour::isInvoking() const {
    if (Engine::Impl* I = detail::Access::impl())
        for (const auto& t : I->timers)
            if (!t.dead && t.owner == this) return true;
    return false;
}

// Runs the routine up to its first wait before returning, so the handle may already name an ended
// routine. A disabled behaviour may start one as long as its object is active. When the start is
// refused, the Routine parameter destroys the coroutine frame on the way out.
RoutineHandle Behaviour::startRoutine(Routine routine) {
    Engine::Impl* I = detail::Access::impl();
    if (!routine.valid()) return {};
    if (!I) {
        log::error("A routine cannot start: no engine is running");
        return {};
    }
    if (gameObject().isTemplate() || !gameObject().activeInHierarchy()) {
        log::error("A routine of " + typeName() + " cannot start: " + describe(gameObject()) +
                   " is inactive");
        return {};
    }
    auto e = std::make_unique<Engine::Impl::RoutineEntry>();
    e->id = I->nextRoutineId++;
    // Id 0 is the null handle, so the counter skips it when it wraps.
    if (I->nextRoutineId == 0) I->nextRoutineId = 1;
    e->handle = routine.release();
    e->owner = this;
    // Each entry has its own allocation, so this pointer holds even if the body starts more
    // routines and the vector grows.
    Engine::Impl::RoutineEntry* raw = e.get();
    I->routines.push_back(std::move(e));
    const RoutineHandle h{raw->id};
    I->resumeRoutine(*raw);
    return h;
}

// Reaches only this behaviour's own routines. A handle of an ended routine, or of another
// behaviour's, does nothing. A routine that stops itself is flagged here and freed at its next
// wait.
void Behaviour::stopRoutine(RoutineHandle handle) {
    Engine::Impl* I = detail::Access::impl();
    if (!I || handle.isNull()) return;
    for (auto& e : I->routines)
        if (!e->dead && e->id == handle.id && e->owner == this) e->end();
}

void Behaviour::stopAllRoutines() {
    if (Engine::Impl* I = detail::Access::impl()) I->stopRoutines(this);
}

Status Behaviour::callMethod(std::string_view method, const MethodArg& arg) {
    auto refuse = [](Code code, std::string why) {
        log::error(why);
        return Status::fail(code, std::move(why));
    };
    Fields::MethodFn fn = findMethod(*this, method);
    // A missing method gives NotFound, while a method that rejects its argument gives BadData with
    // its own message. Both are logged as well as returned.
    if (!fn)
        return refuse(Code::NotFound,
                      typeName() + " on " + describe(gameObject()) + " has no method \"" + std::string(method) + "\"");
    std::string err;
    if (!fn(*this, arg, err, nullptr))
        return refuse(Code::BadData, typeName() + "." + std::string(method) + " on " + describe(gameObject()) + ": " + err);
    return Status::ok();
}

// ---------------------------------------------------------------- Transform

void Transform::markDirty() {
    // Counted before the early return, so every change shows in version() even when the world pose
    // is already waiting to be recomputed.
    ++m_version;
    // A transform is made clean only after its parent (updateWorld), so below a dirty one
    // every transform is dirty already: only a clean one has a walk to do.
    if (m_worldDirty) return;
    struct Walk {
        static void down(Transform* t) {
            if (t->m_worldDirty) return;
            t->m_worldDirty = true;
            for (Transform* c : t->m_children) down(c);
        }
    };
    Walk::down(this);
}

// Refreshes the cached world pose on demand, parents first. With a parent at (10,0,0), unrotated
// and scaled by 2, a local position of (1,0,0) gives (12,0,0). The parent must be clean before its
// fields are read and before this transform is marked clean, since markDirty depends on that
// order.
void Transform::updateWorld() const {
    if (!m_worldDirty) return;
    if (m_parent) {
        m_parent->updateWorld();
        const Vec3 ps = m_parent->m_worldScale;
        m_worldPosition = m_parent->m_worldPosition + m_parent->m_worldRotation * Vec3::scale(ps, m_localPosition);
        m_worldRotation = m_parent->m_worldRotation * m_localRotation;
        m_worldScale = Vec3::scale(ps, m_localScale);
    } else {
        m_worldPosition = m_localPosition;
        m_worldRotation = m_localRotation;
        m_worldScale = m_localScale;
    }
    m_worldDirty = false;
}

// Sums the counters up to the root, so a change to this transform or any ancestor raises the
// result. With 3 here and 5 on the parent it is 8, and moving the parent makes it 9.
uint64_t Transform::version() const {
    uint64_t v = 0;
    for (const Transform* t = this; t; t = t->m_parent) v += t->m_version;
    return v;
}

Vec3 Transform::position() const {
    updateWorld();
    return m_worldPosition;
}

Quat Transform::rotation() const {
    updateWorld();
    return m_worldRotation;
}

Vec3 Transform::lossyScale() const {
    updateWorld();
    return m_worldScale;
}

// Stores the point in the parent's space. Where the parent's world scale is 0 on an axis, the
// local value on that axis becomes 0.
void Transform::setPosition(Vec3 p) {
    m_localPosition = m_parent ? m_parent->inverseTransformPoint(p) : p;
    markDirty();
}

void Transform::setRotation(Quat q) {
    // Normalising keeps rounding errors from building up over repeated products. Without a parent
    // the rotation is stored as given.
    m_localRotation = m_parent ? (m_parent->rotation().inverse() * q).normalised() : q;
    markDirty();
}

void Transform::setPositionAndRotation(Vec3 p, Quat q) {
    if (m_parent) {
        m_localPosition = m_parent->inverseTransformPoint(p);
        m_localRotation = (m_parent->rotation().inverse() * q).normalised();
    } else {
        m_localPosition = p;
        m_localRotation = q;
    }
    markDirty();
}

void Transform::setLocalPosition(Vec3 p) {
    m_localPosition = p;
    markDirty();
}

void Transform::setLocalRotation(Quat q) {
    m_localRotation = q;
    markDirty();
}

void Transform::setLocalScale(Vec3 s) {
    m_localScale = s;
    markDirty();
}

namespace {
// Gives 0 for a scale of practically zero, so points and scales collapse on that axis and do not
// become infinite. A scale of 4 gives 0.25.
float safeInv(float v) { return std::fabs(v) < 1e-12f ? 0.0f : 1.0f / v; }
}  // namespace

Vec3 Transform::transformPoint(Vec3 local) const {
    updateWorld();
    return m_worldPosition + m_worldRotation * Vec3::scale(m_worldScale, local);
}

// Undoes transformPoint in reverse order: position, rotation, then scale. For an unrotated
// transform at (10,0,0) with scale 2, the world point (14,0,0) gives (2,0,0).
Vec3 Transform::inverseTransformPoint(Vec3 world) const {
    updateWorld();
    const Vec3 r = m_worldRotation.inverse() * (world - m_worldPosition);
    return {r.x * safeInv(m_worldScale.x), r.y * safeInv(m_worldScale.y), r.z * safeInv(m_worldScale.z)};
}

// Applies rotation only, so the length is kept. transformVector applies scale too, and neither
// adds the position.
Vec3 Transform::transformDirection(Vec3 local) const { return rotation() * local; }

Vec3 Transform::inverseTransformDirection(Vec3 world) const { return rotation().inverse() * world; }

Vec3 Transform::transformVector(Vec3 local) const {
    updateWorld();
    return m_worldRotation * Vec3::scale(m_worldScale, local);
}

// Multiplies full matrices up the chain, so it keeps the skew that rotation under uneven scale
// brings. The cached position, rotation and scale cannot hold that skew, so the two can differ
// there.
Mat4 Transform::localToWorldMatrix() const {
    const Mat4 local = Mat4::trs(m_localPosition, m_localRotation, m_localScale);
    return m_parent ? m_parent->localToWorldMatrix() * local : local;
}

// In Self space the delta follows the object's own axes but is not multiplied by its scale.
void Transform::translate(Vec3 delta, Space space) {
    setPosition(position() + (space == Space::Self ? transformDirection(delta) : delta));
}

void Transform::rotate(Vec3 eulerDeg, Space space) {
    const Quat q = Quat::euler(eulerDeg);
    // Multiplying on the right turns about the object's own axes, and multiplying the world
    // rotation on the left turns about the world's.
    if (space == Space::Self) setLocalRotation((m_localRotation * q).normalised());
    else setRotation((q * rotation()).normalised());
}

void Transform::rotateAround(Vec3 point, Vec3 axis, float deg) {
    const Quat q = Quat::angleAxis(deg, axis);
    // Turns the offset from the point and the object's own rotation by the same angle. Half a turn
    // about the y axis through the origin takes (1,0,0) to (-1,0,0).
    setPositionAndRotation(point + q * (position() - point), (q * rotation()).normalised());
}

void Transform::lookAt(Vec3 worldTarget, Vec3 worldUp) {
    const Vec3 d = worldTarget - position();
    // When the offset normalises to zero there is no direction to face, so the rotation is left
    // alone.
    if (d.normalised() == Vec3::zero()) return;
    setRotation(Quat::lookRotation(d, worldUp));
}

void Transform::setParent(Transform* parent, bool worldPositionStays) {
    if (parent == m_parent) return;
    GameObject& self = gameObject();
    // isChildOf is true for the transform itself too, so this also refuses parenting to oneself. A
    // cycle would make every walk up the parents endless.
    if (parent && parent->isChildOf(this)) {
        log::error("Cannot parent " + describe(self) + " under its own descendant " + describe(parent->gameObject()));
        return;
    }
    if (parent && parent->gameObject().isTemplate() != self.isTemplate()) {
        log::error("Cannot parent " + describe(self) + " under " + describe(parent->gameObject()) +
                   ": one is a template and the other is not");
        return;
    }
    // All of this is read before the links change. Afterwards it would be worked out through the
    // new chain.
    const Vec3 wp = position();
    const Quat wr = rotation();
    const Vec3 ws = lossyScale();
    const bool wasActive = self.activeInHierarchy();
    const uint64_t oldVersion = version();
    if (m_parent) {
        auto& ch = m_parent->m_children;
        ch.erase(std::remove(ch.begin(), ch.end(), this), ch.end());
    }
    m_parent = parent;
    if (parent) parent->m_children.push_back(this);
    // Without this the local values are kept, and the object moves in the world to the same place
    // relative to its new parent.
    if (worldPositionStays) {
        if (parent) {
            m_localPosition = parent->inverseTransformPoint(wp);
            m_localRotation = (parent->rotation().inverse() * wr).normalised();
            const Vec3 ps = parent->lossyScale();
            // A world scale of 6 under a parent of world scale 2 gives a local scale of 3.
            m_localScale = {ws.x * safeInv(ps.x), ws.y * safeInv(ps.y), ws.z * safeInv(ps.z)};
        } else {
            m_localPosition = wp;
            m_localRotation = wr;
            m_localScale = ws;
        }
    }
    // The sum of versions up the chain must still grow after the chain changed.
    m_version += oldVersion;
    // Adds one more. A transform at version 2 under a parent at 7 has the sum 9; moved to the root
    // it holds 2 + 9 + 1 = 12, which is above 9.
    markDirty();
    if (!self.isTemplate() && self.activeInHierarchy() != wasActive) detail::Access::syncTree(self);
}

Transform* Transform::root() {
    Transform* t = this;
    while (t->m_parent) t = t->m_parent;
    return t;
}

Transform* Transform::child(int index) const {
    if (index < 0 || index >= int(m_children.size())) return nullptr;
    return m_children[size_t(index)];
}

// Tries the whole segment as a name first, so an object really called "A#1" is found before the
// suffix is read as a number. activeOnly looks at the object's own flag, and the path walk applies
// it at each level.
GameObject* detail::childByName(const std::vector<Transform*>& children, std::string_view seg, bool activeOnly) {
    auto usable = [&](Transform* t) {
        const GameObject& g = t->gameObject();
        return !g.isDestroying() && (!activeOnly || g.activeSelf());
    };
    for (Transform* t : children)
        if (t->gameObject().name() == seg && usable(t)) return &t->gameObject();
    // "Name#k": the k-th (from 0) sibling of that name.
    const size_t hash = seg.rfind('#');
    if (hash == std::string_view::npos || hash + 1 >= seg.size()) return nullptr;
    int k = 0;
    for (size_t i = hash + 1; i < seg.size(); ++i) {
        if (seg[i] < '0' || seg[i] > '9') return nullptr;
        k = k * 10 + (seg[i] - '0');
        // Stops long digit strings before k can overflow an int.
        if (k > 1000000) return nullptr;
    }
    const std::string_view base = seg.substr(0, hash);
    int seen = 0;
    for (Transform* t : children) {
        if (t->gameObject().name() != base || t->gameObject().isDestroying()) continue;
        // Inactive siblings are counted, so "A#1" names the same object whether or not activeOnly
        // is set. If that object is inactive and activeOnly is set, the result is null and not the
        // next sibling. Siblings being destroyed are not counted.
        if (seen++ == k) return usable(t) ? &t->gameObject() : nullptr;
    }
    return nullptr;
}

// Walks down one segment at a time and keeps the first match at each level, without going back to
// try a sibling of the same name. A leading slash is dropped, and a trailing one is ignored: "A/"
// finds A.
GameObject* detail::findByPath(const std::vector<GameObject*>& roots, std::string_view path, bool activeOnly) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return nullptr;
    const size_t slash = path.find('/');
    std::vector<Transform*> rootTs;
    rootTs.reserve(roots.size());
    for (GameObject* g : roots) rootTs.push_back(&g->transform());
    GameObject* cur = childByName(rootTs, path.substr(0, slash), activeOnly);
    std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    while (cur && !rest.empty()) {
        const size_t s = rest.find('/');
        cur = childByName(cur->transform().children(), rest.substr(0, s), activeOnly);
        rest = s == std::string_view::npos ? std::string_view{} : rest.substr(s + 1);
    }
    return cur;
}

// Searches below this transform and includes inactive objects. A leading slash makes no difference
// here.
Transform* Transform::find(std::string_view path) const {
    std::vector<GameObject*> kids;
    for (Transform* t : m_children) kids.push_back(&t->gameObject());
    GameObject* g = detail::findByPath(kids, path, false);
    return g ? &g->transform() : nullptr;
}

// For a root this is its place among all live roots, in the order of the engine's list, and
// finding it walks that whole list. A root not found there, such as a template, gives 0.
int Transform::siblingIndex() const {
    if (m_parent) {
        const auto& ch = m_parent->m_children;
        return int(std::find(ch.begin(), ch.end(), this) - ch.begin());
    }
    const auto roots = GameObject::roots();
    const auto it = std::find(roots.begin(), roots.end(), &gameObject());
    return it == roots.end() ? 0 : int(it - roots.begin());
}

// Counts a transform as a child of itself.
bool Transform::isChildOf(const Transform* other) const {
    if (!other) return false;
    for (const Transform* t = this; t; t = t->m_parent)
        if (t == other) return true;
    return false;
}

// Joins plain names, with no leading slash and no "#k", so siblings of the same name share one
// path.
std::string Transform::path() const {
    std::string p = gameObject().name();
    for (const Transform* t = m_parent; t; t = t->m_parent) p = t->gameObject().name() + "/" + p;
    return p;
}

void Transform::reflect(Fields& f) {
    Component::reflect(f);
    f("localPosition", m_localPosition);
    f("localRotation", m_localRotation);
    f("localScale", m_localScale);
}

// ---------------------------------------------------------------- GameObject

GameObject::GameObject() = default;

GameObject::~GameObject() {
    // Components go in reverse order of addition; the transform last.
    while (!m_components.empty()) m_components.pop_back();
}

GameObject* GameObject::create(std::string_view name) { return detail::Access::newObject(name, false); }

void GameObject::setLayer(int layer) {
    if (layer < 0 || layer > 31) {
        log::error("Layer " + std::to_string(layer) + " is out of range 0..31 (object " + describe(*this) + ")");
        return;
    }
    m_layer = layer;
}

// Walks up to the root on every call and caches nothing, so code that has just changed a flag or a
// parent gets the new answer at once.
bool GameObject::activeInHierarchy() const {
    for (const Transform* t = m_transform; t; t = t->parent())
        if (!t->gameObject().m_activeSelf) return false;
    return true;
}

void GameObject::setActive(bool on) {
    if (m_activeSelf == on) return;
    m_activeSelf = on;
    // For a template or an object on its way out only the flag changes, with no callbacks.
    if (m_isTemplate || isDestroying()) return;
    // Under an inactive parent the tree is still inactive, so the walk finds nothing to switch on.
    detail::Access::syncTree(*this);
}

// On a live, active object awake runs before this returns, and so does onEnable if the behaviour
// is enabled. start waits for runStarts. On an inactive object awake waits for activation, and on
// a template nothing is called.
Component* GameObject::attach(std::unique_ptr<Component> c) {
    if (!c) return nullptr;
    Component* raw = c.get();
    raw->m_owner = this;
    m_components.push_back(std::move(c));
    if (!m_isTemplate) {
        raw->m_attached = true;
        raw->onAttach();
        detail::Access::syncObject(*this);
    }
    return raw;
}

Component* GameObject::addComponent(std::string_view typeName) {
    const ComponentType* t = components::find(typeName);
    if (!t) {
        log::error("Unknown component type \"" + std::string(typeName) + "\" (object " + describe(*this) + ")");
        return nullptr;
    }
    if (t->info && *t->info == typeid(Transform)) {
        log::error("An object has exactly one Transform (object " + describe(*this) + ")");
        return nullptr;
    }
    return attach(std::unique_ptr<Component>(t->create()));
}

// Compares exact types, so a component of a derived class is not found under its base class's
// name. Components being destroyed are skipped.
Component* GameObject::getComponent(std::string_view typeName) const {
    const ComponentType* t = components::find(typeName);
    if (!t || !t->info) return nullptr;
    for (const auto& c : m_components)
        if (!c->isDestroying() && typeid(*c) == *t->info) return c.get();
    return nullptr;
}

void GameObject::dontDestroyOnLoad() {
    // The mark sits on the root and covers the whole tree. keptAcrossLoads asks whichever root the
    // object has at that moment, so reparenting can change the answer.
    GameObject& r = m_transform->root()->gameObject();
    r.m_kept = true;
}

bool GameObject::keptAcrossLoads() const {
    const Transform* t = m_transform;
    while (t->parent()) t = t->parent();
    return t->gameObject().m_kept;
}

void GameObject::forEachLive(const std::function<void(GameObject&)>& fn, bool includeInactive) {
    Engine::Impl* I = detail::Access::impl();
    if (!I) return;
    // Fixed up front, so objects that fn creates are not visited. The second bound in the loop
    // covers a list that gets shorter, and null entries are freed objects not yet compacted away.
    const size_t n = I->objects.size();
    for (size_t i = 0; i < n && i < I->objects.size(); ++i) {
        GameObject* g = I->objects[i];
        if (!g || g->isDestroying()) continue;
        if (!includeInactive && !g->activeInHierarchy()) continue;
        fn(*g);
    }
}

std::vector<GameObject*> GameObject::roots() {
    std::vector<GameObject*> out;
    Engine::Impl* I = detail::Access::impl();
    if (!I) return out;
    for (GameObject* g : I->objects)
        if (g && !g->isDestroying() && !g->transform().parent()) out.push_back(g);
    return out;
}

namespace {
// Tries the path from the roots first, then from any object whose name equals the first segment.
// In that second search a "#k" works only after the first slash, because the first segment is
// compared as a plain name.
GameObject* findImpl(std::string_view path, bool activeOnly) {
    if (path.empty()) return nullptr;
    const auto roots = GameObject::roots();
    GameObject* g = detail::findByPath(roots, path, activeOnly);
    if (!g) {
        // Not a path from a root: the first object whose own path ends with it.
        std::string_view rel = path;
        // A leading slash asks for a path from a root only.
        if (rel.front() == '/') return nullptr;
        const size_t slash = rel.find('/');
        const std::string_view first = rel.substr(0, slash);
        detail::Access::eachLive([&](GameObject& o) {
            // eachLive cannot stop early, so once something is found the remaining calls do
            // nothing.
            if (g || o.name() != first) return;
            if (slash == std::string_view::npos) {
                g = &o;
                return;
            }
            if (Transform* t = o.transform().find(rel.substr(slash + 1))) g = &t->gameObject();
        }, !activeOnly);
    }
    // The relative search goes through Transform::find, which accepts inactive objects, so the
    // result is checked once more.
    if (g && activeOnly && !g->activeInHierarchy()) return nullptr;
    return g;
}
}  // namespace

GameObject* GameObject::find(std::string_view path) { return findImpl(path, true); }

GameObject* GameObject::findIncludingInactive(std::string_view path) { return findImpl(path, false); }

GameObject* GameObject::findWithTag(std::string_view tag) {
    GameObject* found = nullptr;
    forEachLive([&](GameObject& g) {
        if (!found && g.m_tag == tag) found = &g;
    }, false);
    return found;
}

std::vector<GameObject*> GameObject::findGameObjectsWithTag(std::string_view tag) {
    std::vector<GameObject*> out;
    forEachLive([&](GameObject& g) {
        if (g.m_tag == tag) out.push_back(&g);
    }, false);
    return out;
}

// ---------------------------------------------------------------- destroy

void destroy(GameObject* obj, float delay) {
    Engine::Impl* I = detail::Access::impl();
    if (!obj || !I) return;
    if (obj->isTemplate()) {
        log::error("destroy: " + describe(*obj) + " is a template; templates live as long as the engine");
        return;
    }
    if (delay > 0) {
        // Kept by id, so if the object is gone by then the entry does nothing. runTimers carries
        // it out.
        I->delayed.push_back({obj->id(), I->time + delay});
        return;
    }
    if (obj->isDestroying()) return;
    std::vector<GameObject*> all;
    detail::Access::collect(*obj, all);
    // The whole subtree is marked now, so isDestroying() is already true for the descendants, but
    // nothing is freed before processDestroys. Only the top object is queued, because
    // processDestroys walks its subtree.
    for (GameObject* g : all) detail::Access::markDestroying(*g);
    I->destroyObjects.push_back(obj->id());
}

void destroy(Component* c) {
    Engine::Impl* I = detail::Access::impl();
    if (!c || !I || c->isDestroying()) return;
    // The Transform is reached through a plain pointer all over this code, so an object must keep
    // it for as long as it lives.
    if (dynamic_cast<Transform*>(c)) {
        log::error("destroy: the Transform of " + describe(c->gameObject()) + " cannot be removed on its own");
        return;
    }
    if (c->gameObject().isTemplate()) {
        log::error("destroy: " + describe(c->gameObject()) + " is a template");
        return;
    }
    detail::Access::markDestroying(*c);
    I->destroyComponents.push_back(c->id());
}

// ---------------------------------------------------------------- Time

namespace {
Engine::Impl* timeImpl() { return detail::Access::impl(); }
}  // namespace

float Time::time() { return timeImpl() ? float(timeImpl()->time) : 0.0f; }
float Time::deltaTime() {
    Engine::Impl* I = timeImpl();
    if (!I) return 0;
    // During a fixed step this gives the step length, so the same movement code works in
    // fixedUpdate and update.
    return I->inFixed ? I->fixedDeltaTime : I->deltaTime;
}
float Time::unscaledDeltaTime() { return timeImpl() ? timeImpl()->unscaledDeltaTime : 0.0f; }
float Time::fixedDeltaTime() { return timeImpl() ? timeImpl()->fixedDeltaTime : 0.02f; }
void Time::setFixedDeltaTime(float dt) {
    if (Engine::Impl* I = timeImpl()) I->fixedDeltaTime = std::max(dt, 0.0001f);
}
float Time::timeScale() { return timeImpl() ? timeImpl()->timeScale : 1.0f; }
void Time::setTimeScale(float s) {
    // Negative scales become 0, which stops the clock, and infinite or NaN values become 1.
    if (Engine::Impl* I = timeImpl()) I->timeScale = std::isfinite(s) ? std::max(s, 0.0f) : 1.0f;
}
int Time::frameCount() { return timeImpl() ? timeImpl()->frameCount : 0; }
float Time::realtimeSinceStartup() { return timeImpl() ? float(timeImpl()->realtime) : 0.0f; }
bool Time::inFixedStep() { return timeImpl() && timeImpl()->inFixed; }

double detail::routineClockTime() { return timeImpl() ? timeImpl()->time : 0.0; }
int detail::routineClockFrame() { return Time::frameCount(); }

// The coroutine then runs to its final suspend, so resumeRoutine sees it as done and frees it. The
// exception does not reach the frame loop.
void Routine::promise_type::unhandled_exception() noexcept { log::error("A routine ended with an exception"); }

// ---------------------------------------------------------------- engine internals

void Engine::Impl::addActive(Behaviour* b) {
    // An index of 0 or more means it is already listed. Behaviours without m_frameHooks stay out,
    // so the frame loops do not visit them.
    if (b->m_activeIndex >= 0 || !b->m_frameHooks) return;
    b->m_activeIndex = int(active.size());
    active.push_back(b);
}

void Engine::Impl::removeActive(Behaviour* b) {
    if (b->m_activeIndex < 0) return;
    // Set to null and not erased, because a frame loop may be walking the list by index.
    // compactActive closes the gaps later.
    active[size_t(b->m_activeIndex)] = nullptr;
    b->m_activeIndex = -1;
    ++activeNulls;
}

// Closes the gaps in place, keeping the order and rewriting each stored index. It must not run
// while a frame loop is walking the list.
void Engine::Impl::compactActive() {
    if (activeNulls == 0) return;
    size_t w = 0;
    for (size_t r = 0; r < active.size(); ++r) {
        Behaviour* b = active[r];
        if (!b) continue;
        b->m_activeIndex = int(w);
        active[w++] = b;
    }
    active.resize(w);
    activeNulls = 0;
}

void Engine::Impl::cancelTimers(Behaviour* b) {
    for (auto& t : timers)
        if (t.owner == b) t.dead = true;
}

// A coroutine must not be destroyed while it is running. One that stops itself, directly or
// through a callback, is only flagged, and resumeRoutine frees it once it suspends.
void Engine::Impl::RoutineEntry::end() {
    if (running) {
        stop = true;
        return;
    }
    dead = true;
    if (handle) handle.destroy();
    handle = {};
}

void Engine::Impl::stopRoutines(Behaviour* b) {
    for (auto& e : routines)
        if (!e->dead && e->owner == b) e->end();
}

void Engine::Impl::resumeRoutine(RoutineEntry& e) {
    auto h = e.handle;
    // Cleared first, so a suspension that records no wait can be told apart below.
    h.promise().wait = {};
    e.running = true;
    h.resume();
    e.running = false;
    if (h.done() || e.stop) {
        h.destroy();
        e.handle = {};
        e.dead = true;
        return;
    }
    // Marks the wait as begun in the current pass, and routinePass skips it until a later one. A
    // routine resumed in pass 7 that waits 0 seconds is not resumed again in pass 7, so such a
    // loop cannot hold up the frame.
    e.armedSeq = passSeq;
    WaitState& w = h.promise().wait;
    // An awaiter that recorded nothing, such as std::suspend_always, is treated as a wait for the
    // next frame.
    if (w.kind == WaitKind::None) {
        w.kind = WaitKind::NextFrame;
        w.frame = frameCount;
    }
}

namespace {
// Game time is a sum of float frame deltas, so a frame that lands on a due time
// may fall short of it by rounding (25 frames of 0.02f sum to 0.49999998): that
// frame still counts as reaching it.
bool reached(double time, double due) { return time + 1e-6 >= due; }
}  // namespace

void Engine::Impl::routinePass(bool endOfFrame) {
    const uint64_t seq = ++passSeq;
    // Routines started during this pass are added past n and are first looked at in the next one.
    const size_t n = routines.size();
    for (size_t i = 0; i < n; ++i) {
        RoutineEntry* e = routines[i].get();
        if (e->dead || e->running || e->armedSeq >= seq || !e->handle) continue;
        const WaitState& w = e->handle.promise().wait;
        bool ready = false;
        if (endOfFrame) {
            ready = w.kind == WaitKind::EndOfFrame;
        } else {
            switch (w.kind) {
            case WaitKind::Seconds:
                // A comparison with NaN is never true, so without this case the routine would wait
                // forever.
                if (std::isnan(w.seconds)) {
                    log::error("WaitSeconds: the duration is not a number; the routine of " + e->owner->typeName() +
                               " on " + describe(e->owner->gameObject()) + " goes on at once");
                    ready = true;
                } else {
                    // A wait of 0.5 begun at 1.0 is due at 1.5, and a clock reading 1.4999995
                    // already counts.
                    ready = reached(time, w.startTime + double(w.seconds));
                }
                break;
            case WaitKind::NextFrame: ready = frameCount > w.frame; break;
            case WaitKind::Until: ready = !w.until || w.until(); break;
            case WaitKind::Completion: ready = !w.completion || w.completion->done(); break;
            case WaitKind::Routine: {
                // Ready unless the target still has a live entry, so a null handle or one of an
                // ended routine does not hold this one back.
                ready = true;
                for (const auto& o : routines)
                    if (!o->dead && o->id == w.routine.id) ready = false;
                break;
            }
            default: break;
            }
        }
        // The predicate may have stopped this routine.
        if (ready && !e->dead && e->handle) resumeRoutine(*e);
    }
    compactRoutines();
}

void Engine::Impl::compactRoutines() {
    routines.erase(std::remove_if(routines.begin(), routines.end(), [](const auto& e) { return e->dead; }),
                   routines.end());
}

void Engine::Impl::runStarts() {
    // New behaviours start before any update of this phase, including ones created by a start.
    while (!pendingStart.empty()) {
        std::vector<Behaviour*> batch;
        // Swapped out so that starts can queue more behaviours while this batch runs. The loop
        // goes on until nothing is left.
        batch.swap(pendingStart);
        for (Behaviour* b : batch) {
            if (!b) continue;
            // Cleared even when the start is skipped below, so a behaviour that is disabled now is
            // queued again when it next goes live.
            b->m_startPending = false;
            // A behaviour on its way out (a duplicate that removed itself in awake) never starts.
            if (b->m_started || !b->m_live || b->isDestroying() || b->gameObject().isDestroying()) continue;
            b->m_started = true;
            b->start();
        }
    }
}

// Delayed destroys come first, so timers of an object that goes in this way no longer fire. Timers
// are then picked, sorted and called, and the dead ones erased at the end.
void Engine::Impl::runTimers() {
    // Delayed destroys.
    if (!delayed.empty()) {
        std::vector<Delayed> due;
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (reached(time, it->due)) {
                due.push_back(*it);
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
        for (const Delayed& d : due)
            if (auto* g = dynamic_cast<GameObject*>(static_cast<Object*>(detail::resolve(d.id)))) destroy(g);
    }
    if (timers.empty()) return;
    struct Due {
        // An index and not a pointer, since a callback that calls invoke may make the timers
        // vector move.
        size_t index;
        double at;
        uint64_t order;
    };
    std::vector<Due> fire;
    for (size_t i = 0; i < timers.size(); ++i)
        if (!timers[i].dead && reached(time, timers[i].due)) fire.push_back({i, timers[i].due, timers[i].order});
    // After a long frame, timers fire in the order they fell due, and those due at the same time
    // fire in the order they were queued.
    std::sort(fire.begin(), fire.end(), [](const Due& a, const Due& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    for (const Due& d : fire) {
        Timer& t = timers[d.index];
        // An earlier callback of this batch may have cancelled it.
        if (t.dead) continue;
        Behaviour* owner = t.owner;
        // Everything the calls need is copied out, and t is not touched once they begin, because
        // they may grow the vector.
        Fields::MethodFn fn = t.fn;
        int calls = 1;
        if (t.repeat) {
            // Catch up on whole periods missed by a long frame, within reason.
            t.due += t.period > 0 ? t.period : 0.0;
            // Due at 1.0 with period 0.5 and the clock at 2.2, the due time moves to 1.5, 2.0 and
            // then 2.5, which makes 3 calls. At most 10 are made in one frame, and what is left is
            // still due in the next.
            while (t.period > 0 && reached(time, t.due) && calls < 10) {
                t.due += t.period;
                ++calls;
            }
            // With period 0 the timer fires once a frame. The 1e-9 lies within the tolerance of
            // reached(), so it fires even when time stands still.
            if (t.period <= 0) t.due = time + 1e-9;
        } else {
            t.dead = true;
        }
        const std::string method = t.method;
        for (int c = 0; c < calls; ++c) {
            // Checked before each call, because the one before may have destroyed the owner.
            if (owner->isDestroying() || owner->gameObject().isDestroying()) break;
            std::string err;
            if (!fn(*owner, MethodArg{}, err, nullptr))
                log::error("Invoke " + owner->typeName() + "." + method + ": " + err);
        }
    }
    timers.erase(std::remove_if(timers.begin(), timers.end(), [](const Timer& t) { return t.dead; }), timers.end());
}

void Engine::Impl::compactObjects() {
    if (!objectsDirty) return;
    objects.erase(std::remove(objects.begin(), objects.end(), nullptr), objects.end());
    objectsDirty = false;
}

void Engine::Impl::notifyDestroyed(GameObject& g) {
    for (size_t i = 0; i < engine->m_subsystems.size(); ++i) engine->m_subsystems[i]->onObjectDestroyed(g);
}

// Takes objects out of every engine list, detaches their components and deletes them. It calls
// neither onDisable nor onDestroy, so a caller that wants those must run endComponent first, as
// processDestroys does. Ids that no longer resolve are skipped.
void Engine::Impl::freeObjects(const std::vector<ObjectId>& ids) {
    // Everything here is still alive; one pass over each engine list, then the frees.
    // A teardown frees a quarter of a million objects: they are marked on themselves and
    // looked up by id on each pass, so the only lists built here are as long as the
    // timers, routines and pending starts.
    const auto each = [&](auto&& fn) {
        for (ObjectId id : ids)
            if (auto* g = static_cast<GameObject*>(static_cast<Object*>(detail::resolve(id)))) fn(*g);
    };
    // The mark answers "is this one going" at once in the steps below, with no search through the
    // ids.
    each([](GameObject& g) { g.m_going = true; });
    std::vector<Behaviour*> watched;
    for (const auto& t : timers) watched.push_back(t.owner);
    for (const auto& e : routines)
        if (!e->dead) watched.push_back(e->owner);
    for (Behaviour* p : pendingStart)
        if (p) watched.push_back(p);
    std::sort(watched.begin(), watched.end());
    std::vector<Behaviour*> behaviours;   // the watched ones that go
    each([&](GameObject& g) {
        for (auto& c : g.m_components)
            if (auto* b = dynamic_cast<Behaviour*>(c.get())) {
                if (std::binary_search(watched.begin(), watched.end(), b)) behaviours.push_back(b);
                removeActive(b);
            }
    });
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<Behaviour*>().swap(watched);
    if (!behaviours.empty()) {
        std::sort(behaviours.begin(), behaviours.end());
        const auto going = [&](Behaviour* b) {
            return std::binary_search(behaviours.begin(), behaviours.end(), b);
        };
        for (auto& t : timers)
            if (going(t.owner)) t.dead = true;
        for (auto& e : routines)
            if (!e->dead && going(e->owner)) e->end();
        for (auto& p : pendingStart)
            if (p && going(p)) p = nullptr;
    }
    std::vector<Behaviour*>().swap(behaviours);
    // Detaching happens while all the objects and their links are still whole, last added
    // component first.
    each([](GameObject& g) {
        for (auto it = g.m_components.rbegin(); it != g.m_components.rend(); ++it)
            if ((*it)->m_attached) {
                (*it)->m_attached = false;
                (*it)->onDetach();
            }
    });
    for (auto& p : objects)
        if (p && p->m_going) {
            p = nullptr;
            objectsDirty = true;
        }
    each([](GameObject& g) {
        Transform& t = g.transform();
        // Only a parent that stays needs its child list edited. One that goes clears its own list
        // below, which saves an erase for each child.
        if (t.m_parent && !t.m_parent->gameObject().m_going) {
            auto& ch = t.m_parent->m_children;
            ch.erase(std::remove(ch.begin(), ch.end(), &t), ch.end());
        }
        t.m_parent = nullptr;
        // A child that is not going is left without a parent, so it becomes a root.
        for (Transform* c : t.m_children)
            if (!c->gameObject().m_going) c->m_parent = nullptr;
        t.m_children.clear();
    });
    each([](GameObject& g) { delete &g; });
}

// onDisable comes first if the component is live, then onDestroy, which only a behaviour that had
// its awake receives. Clearing m_awoken before the call keeps it from being made twice.
void detail::Access::endComponent(Component& c) {
    setLive(c, false);
    if (auto* b = dynamic_cast<Behaviour*>(&c))
        if (b->m_awoken) {
            b->m_awoken = false;
            b->onDestroy();
        }
}

namespace {
using detail::Access;

Object* resolveObject(ObjectId id) { return static_cast<Object*>(detail::resolve(id)); }
}  // namespace

void Engine::Impl::processDestroys() {
    int rounds = 0;
    // Callbacks may ask for more destroys, which go into the next round. After 64 rounds whatever
    // is left stays queued for the next call.
    while ((!destroyObjects.empty() || !destroyComponents.empty()) && rounds++ < 64) {
        std::vector<ObjectId> comps;
        comps.swap(destroyComponents);
        std::vector<ObjectId> objs;
        objs.swap(destroyObjects);

        // Components removed on their own.
        for (ObjectId id : comps) {
            // The component may have been freed since the request, in which case the id gives
            // null.
            auto* c = dynamic_cast<Component*>(resolveObject(id));
            if (!c) continue;
            GameObject& g = c->gameObject();
            if (g.isDestroying()) continue;   // goes with its object
            Access::endComponent(*c);
            if (auto* b = dynamic_cast<Behaviour*>(c)) {
                // Done after endComponent, so timers and routines that onDisable or onDestroy
                // began are dropped as well.
                cancelTimers(b);
                stopRoutines(b);
                for (auto& p : pendingStart)
                    if (p == b) p = nullptr;
                removeActive(b);
            }
            if (c->m_attached) {
                c->m_attached = false;
                c->onDetach();
            }
            auto& list = g.m_components;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->get() == c) {
                    list.erase(it);
                    break;
                }
        }

        // Whole objects: every callback first, then every free, so onDestroy may still
        // look at other objects going in the same batch. Each object once, in the order of
        // the requests, each subtree in pre-order; a marked object's subtree was taken whole
        // already (the tree cannot change here).
        std::vector<ObjectId> dyingIds;
        {
            // Sized once: a whole scene is a quarter of a million objects, and growing
            // the list by doubling would hold two copies at once.
            size_t upper = 0;
            const auto count = [&](auto& self, const GameObject& g) -> void {
                // An upper limit only, since an object requested both directly and through its
                // parent is counted twice.
                ++upper;
                for (Transform* c : g.transform().m_children) self(self, c->gameObject());
            };
            for (ObjectId id : objs)
                if (auto* g = dynamic_cast<GameObject*>(resolveObject(id))) count(count, *g);
            dyingIds.reserve(upper);
        }
        const auto take = [&](auto& self, GameObject& g) -> void {
            if (g.m_going) return;
            g.m_going = true;
            dyingIds.push_back(g.id());
            for (Transform* c : g.transform().m_children) self(self, c->gameObject());
        };
        for (ObjectId id : objs)
            if (auto* g = dynamic_cast<GameObject*>(resolveObject(id))) take(take, *g);
        std::vector<ObjectId>().swap(objs);
        for (ObjectId id : dyingIds) {
            auto* g = dynamic_cast<GameObject*>(resolveObject(id));
            if (!g) continue;
            // Goes by index, because an onDestroy may add a component to its own object.
            for (size_t i = 0; i < g->m_components.size(); ++i) Access::endComponent(*g->m_components[i]);
        }
        for (ObjectId id : dyingIds)
            if (auto* g = dynamic_cast<GameObject*>(resolveObject(id)))
                for (const auto& s : engine->m_subsystems) s->onObjectDestroyed(*g);
        // Freed last first: children before their parents.
        std::reverse(dyingIds.begin(), dyingIds.end());
        freeObjects(dyingIds);
    }
    compactActive();
    compactObjects();
}

void Engine::Impl::destroyAll(bool keepKept) {
    for (GameObject* g : GameObject::roots())
        if (!(keepKept && g->m_kept)) destroy(g);
    // Runs the callbacks and frees the objects now, without waiting for the end of the frame.
    processDestroys();
}

// ---------------------------------------------------------------- Engine

Engine::Engine(Config config) : m_impl(std::make_unique<Impl>()) {
    m_impl->engine = this;
    m_impl->config = config;
    m_impl->fixedDeltaTime = std::max(config.fixedDeltaTime, 0.0001f);
    if (g_engine) log::error("A second engine was created; the newest one is current");
    g_engine = this;
}

Engine::Engine() : Engine(Config{}) {}

Engine::~Engine() {
    Engine* previous = g_engine;
    // Makes this engine current during teardown, so callbacks that use the static functions reach
    // it even if a newer engine exists.
    g_engine = this;
    m_impl->tearingDown = true;
    // onDestroy may create objects; a few rounds catch those, the rest go without callbacks.
    for (int round = 0; round < 4 && !GameObject::roots().empty(); ++round) m_impl->destroyAll(false);
    m_impl->compactObjects();
    if (!m_impl->objects.empty()) {
        std::vector<ObjectId> rest;
        for (GameObject* g : m_impl->objects)
            if (g) rest.push_back(g->id());
        // Whatever the rounds above left over is detached and freed without onDisable or
        // onDestroy.
        m_impl->freeObjects(rest);
    }
    detail::scenesOnEngineGone(*m_impl);
    if (!m_impl->inert.empty()) {
        std::vector<GameObject*> roots;
        // Many inert objects share a root, and freeInert drops the repeats.
        for (GameObject* g : m_impl->inert) roots.push_back(&g->transform().root()->gameObject());
        detail::Access::freeInert(roots);
    }
    // Destroying a suspended frame runs the destructors of its locals, which happens here while
    // the subsystems still exist.
    for (auto& e : m_impl->routines)
        if (e->handle) e->handle.destroy();
    m_impl->routines.clear();
    while (!m_subsystems.empty()) m_subsystems.pop_back();
    // Goes after the subsystems, so their destructors can still reach the engine through
    // Access::impl().
    m_impl.reset();
    g_engine = previous == this ? nullptr : previous;
}

Engine* Engine::current() { return g_engine; }

Subsystem* Engine::addSubsystemImpl(std::unique_ptr<Subsystem> s) {
    m_subsystems.push_back(std::move(s));
    return m_subsystems.back().get();
}

void Engine::frame(float realDelta) {
    Impl& I = *m_impl;
    // A negative, infinite or NaN delta becomes 0. The frame still runs, but no time passes.
    if (!std::isfinite(realDelta) || realDelta < 0) realDelta = 0;
    // The cap limits game time after a long stall, while realtime below takes the full delta.
    const float capped = std::min(realDelta, Time::kMaxFrameDelta);
    const float dt = capped * I.timeScale;
    I.unscaledDeltaTime = capped;
    I.deltaTime = dt;
    I.time += double(dt);
    I.realtime += double(realDelta);
    ++I.frameCount;

    // 1. devices
    for (size_t i = 0; i < m_subsystems.size(); ++i) m_subsystems[i]->beginFrame();

    // 2. fixed steps
    I.accumulator += double(dt);
    const double fixed = double(I.fixedDeltaTime);
    int steps = 0;
    // The small tolerance keeps rounding from delaying a step that is due. With a step of 0.02 and
    // 0.05 saved up, two steps run and about 0.01 is carried over.
    while (I.accumulator + 1e-9 >= fixed && fixed > 0) {
        if (steps >= I.config.maxFixedStepsPerFrame) {
            // Drops the whole steps that did not fit, so a slow frame does not pile more work on
            // the next. With a limit of 3, a step of 0.02 and 0.11 saved up, 0.05 is left after
            // three steps and about 0.01 is kept.
            I.accumulator = std::fmod(I.accumulator, fixed);
            break;
        }
        I.inFixed = true;
        // Taken before the loop, so behaviours that go live during it are not called in this step.
        // Null entries are those that left. New behaviours get no fixedUpdate before their start,
        // which comes later in the frame.
        const size_t n = I.active.size();
        for (size_t i = 0; i < n; ++i) {
            Behaviour* b = I.active[i];
            if (b && b->m_started) b->fixedUpdate();
        }
        for (size_t i = 0; i < m_subsystems.size(); ++i) m_subsystems[i]->fixedStep(I.fixedDeltaTime);
        I.inFixed = false;
        I.accumulator -= fixed;
        // The tolerance can let the last step take slightly more than was saved.
        if (I.accumulator < 0) I.accumulator = 0;
        ++steps;
    }

    // 3. start, then update
    I.runStarts();
    {
        // A behaviour that goes live during these updates has not started yet, so its first update
        // comes next frame, after runStarts.
        const size_t n = I.active.size();
        for (size_t i = 0; i < n; ++i) {
            Behaviour* b = I.active[i];
            if (b && b->m_started) b->update();
        }
    }

    // 4. timers and routines
    I.runTimers();
    I.routinePass(false);
    for (size_t i = 0; i < m_subsystems.size(); ++i) m_subsystems[i]->afterUpdate();

    // 5. animation, then late update
    for (size_t i = 0; i < m_subsystems.size(); ++i) m_subsystems[i]->animate();
    {
        const size_t n = I.active.size();
        for (size_t i = 0; i < n; ++i) {
            Behaviour* b = I.active[i];
            if (b && b->m_started) b->lateUpdate();
        }
    }

    // 6. rendering, then end-of-frame routines
    for (size_t i = 0; i < m_subsystems.size(); ++i) m_subsystems[i]->render();
    I.routinePass(true);

    // 7. removals and scene loads
    I.processDestroys();
    // Loads come after the pending destroys, so objects already on their way out are gone before
    // new ones arrive. The second pass takes the destroys requested while loading.
    I.endOfFrameLoads();
    I.processDestroys();
    for (size_t i = 0; i < m_subsystems.size(); ++i) m_subsystems[i]->endFrame();
    // No loop is walking the active list at this point, so its entries can move.
    I.compactActive();
}

void Engine::runFrames(int n, float delta) {
    // m_quit is checked between frames, so the frame in which it is set still runs to its end.
    for (int i = 0; i < n && !m_quit; ++i) frame(delta);
}

}  // namespace platform
