// Lifecycle and frame order of behaviours, deferred destruction and handles.
#include "helpers.h"

#include "platform/core/log.h"
#include "platform/scene/scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace platform;
using scenetest::events;
using scenetest::Recorder;

namespace {

// Writes the engine's phases into the same list the Recorder behaviours write to, so comparing one
// vector fixes the order between subsystem calls and behaviour calls.
class RecordingSystem : public Subsystem {
public:
    void beginFrame() override { events().push_back("sys:beginFrame"); }
    void fixedStep(float) override { events().push_back("sys:fixedStep"); }
    void afterUpdate() override { events().push_back("sys:afterUpdate"); }
    void animate() override { events().push_back("sys:animate"); }
    void render() override { events().push_back("sys:render"); }
    void endFrame() override { events().push_back("sys:endFrame"); }
    void onObjectDestroyed(GameObject& g) override { events().push_back("sys:destroyed " + g.name()); }
};

// Runs up to its first wait inside startRoutine, which is why "co:begin" shows up before any
// frame. The next frame resumes it twice, after the updates and timers and again after render, so
// both waits end within one engine.frame call.
Routine twoWaits() {
    events().push_back("co:begin");
    co_await NextFrame{};
    events().push_back("co:nextFrame");
    co_await EndOfFrame{};
    events().push_back("co:endOfFrame");
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        scenetest::registerTestComponents();
        // The event list is reached through a free function and does not belong to the fixture, so
        // entries left by an earlier test have to be dropped here.
        events().clear();
    }
    // googletest builds a new fixture for each test, so each one starts with an engine of its own.
    Engine engine;
};

TEST_F(LifecycleTest, FrameRunsThePhasesInOrder) {
    engine.addSubsystem<RecordingSystem>();
    GameObject* go = GameObject::create("A");
    auto* a = go->addComponent<Recorder>();
    a->label = "a";
    // Drops the awake and onEnable calls that addComponent made, leaving only what the timer, the
    // routine and the frames add.
    events().clear();
    // A delay of zero does not mean at once: the timer waits for the next frame and fires there
    // after the update.
    a->invoke("Tick", 0.0f);
    a->startRoutine(twoWaits());
    EXPECT_EQ(events(), std::vector<std::string>{"co:begin"});
    events().clear();

    engine.frame(0.02f);   // one fixed step per frame
    const std::vector<std::string> first = {
        "sys:beginFrame", "sys:fixedStep",   // no fixedUpdate before start
        "a:start",        "a:update",        "a:Tick", "co:nextFrame", "sys:afterUpdate",
        "sys:animate",    "a:lateUpdate",    "sys:render", "co:endOfFrame", "sys:endFrame"};
    EXPECT_EQ(events(), first);

    events().clear();
    engine.frame(0.02f);
    // From the second frame on, a behaviour's fixedUpdate comes before the subsystems' fixedStep.
    // Tick and the routine are gone from the list because both ran to their end in the first
    // frame.
    const std::vector<std::string> second = {"sys:beginFrame", "a:fixedUpdate", "sys:fixedStep", "a:update",
                                             "sys:afterUpdate", "sys:animate", "a:lateUpdate", "sys:render",
                                             "sys:endFrame"};
    EXPECT_EQ(events(), second);

    events().clear();
    destroy(go);
    engine.frame(0.02f);
    // Guards the end() - 4 below, which would point before the beginning of a shorter list. Only
    // the tail is compared, so the test leaves open whether a behaviour marked for destruction
    // still gets its update in that last frame.
    ASSERT_GE(events().size(), 4u);
    const std::vector<std::string> tail(events().end() - 4, events().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"a:onDisable", "a:onDestroy", "sys:destroyed A", "sys:endFrame"}));
}

// A behaviour with no per-frame hooks of its own is left out of the frame's calls;
// hooks it inherits from a class between it and Behaviour still run, whether it was
// added by type or copied from a template through the registry.
struct HookBase : Behaviour {
    int updates = 0, fixed = 0, late = 0;
    void update() override { ++updates; }
};
// Overrides nothing itself. The engine has to notice the update inherited from HookBase, so
// checking only the most derived class for hooks would leave this one out.
struct HookDerived : HookBase {};
struct FixedOnly : Behaviour {
    int fixed = 0;
    void fixedUpdate() override { ++fixed; }
};
struct NoHooks : Behaviour {
    int started = 0, ticks = 0;
    void start() override { ++started; }
    void Tick() { ++ticks; }
    // invoke finds its target by string, so Tick has to be listed here under that name. The base
    // call comes first and keeps what Behaviour itself reflects.
    void reflect(Fields& f) override {
        Behaviour::reflect(f);
        f.method("Tick", &NoHooks::Tick);
    }
};

TEST_F(LifecycleTest, BehavioursWithoutFrameHooksStillStartAndRunTheirTimers) {
    registerComponent<HookDerived>("test/HookDerived");
    registerComponent<NoHooks>("test/NoHooks");
    GameObject* go = GameObject::create("A");
    auto* d = go->addComponent<HookDerived>();
    auto* f = go->addComponent<FixedOnly>();
    auto* n = go->addComponent<NoHooks>();
    n->invoke("Tick", 0.0f);
    // The prototype is an ordinary live object in the scene, not a template, and is copied before
    // any frame has run. The counts further down are read from the copy.
    GameObject* proto = GameObject::create("Proto");
    proto->addComponent("test/HookDerived");
    proto->addComponent("test/NoHooks");
    GameObject* copy = instantiate(proto);
    for (int i = 0; i < 3; ++i) engine.frame(0.02f);
    EXPECT_EQ(d->updates, 3);
    // Each 0.02 s frame holds one fixed step, and in the first frame that step comes before start,
    // so three frames give 3 - 1 = 2 calls.
    EXPECT_EQ(f->fixed, 2);   // no fixed step before start
    EXPECT_EQ(n->started, 1);
    EXPECT_EQ(n->ticks, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getComponent<HookDerived>()->updates, 3);
    EXPECT_EQ(copy->getComponent<NoHooks>()->started, 1);
}

TEST_F(LifecycleTest, CreationCallsAndFirstActivation) {
    // A copied hierarchy: awake on every behaviour of an object, then onEnable.
    GameObject* proto = GameObject::create("Proto");
    // Has to come before the components are added: on an active object addComponent makes the
    // creation calls right away.
    proto->setActive(false);
    auto* p1 = proto->addComponent<Recorder>();
    p1->label = "one";
    auto* p2 = proto->addComponent<Recorder>();
    p2->label = "two";
    // A disabled behaviour on an active object still gets awake, but onEnable, start and the
    // updates wait until it is enabled. That is why "two" shows only its awake once the copy is
    // activated.
    p2->setEnabled(false);
    EXPECT_TRUE(events().empty()) << "an inactive object gets no creation calls";

    GameObject* copy = instantiate(proto);
    EXPECT_TRUE(events().empty()) << "the copy is inactive like its original";
    copy->setActive(true);
    EXPECT_EQ(events(), (std::vector<std::string>{"one:awake", "two:awake", "one:onEnable"}));

    events().clear();
    engine.frame(1.0f / 60);
    EXPECT_EQ(events(), (std::vector<std::string>{"one:start", "one:update", "one:lateUpdate"}));

    // Deactivate and reactivate: no second awake or start.
    events().clear();
    // Both switches take effect at once, without a frame between them, so the calls are already in
    // the list on the next line.
    copy->setActive(false);
    copy->setActive(true);
    EXPECT_EQ(events(), (std::vector<std::string>{"one:onDisable", "one:onEnable"}));

    // The disabled one starts once it is enabled.
    events().clear();
    // getComponents returns the components in the order they were added, so index 1 is the one
    // labelled "two".
    copy->getComponents<Recorder>()[1]->setEnabled(true);
    // Two frames of 1/60 s add up to about 0.033 s, which passes the 0.02 s of one fixed step.
    // "two" misses that step because starts run after it, and both starts and updates run as whole
    // passes: "two" starts before "one" updates.
    engine.frame(1.0f / 60);
    // This frame has a fixed step: only the started one gets it.
    EXPECT_EQ(events(), (std::vector<std::string>{"two:onEnable", "one:fixedUpdate", "two:start", "one:update",
                                                  "two:update", "one:lateUpdate", "two:lateUpdate"}));

    // A child under an inactive parent waits for the parent.
    events().clear();
    GameObject* parent = GameObject::create("Parent");
    parent->setActive(false);
    GameObject* child = GameObject::create("Child");
    // The child is parented before it gets its Recorder. The other way round it would still be an
    // active root, and awake would run immediately.
    child->transform().setParent(&parent->transform());
    child->addComponent<Recorder>()->label = "child";
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(child->activeSelf());
    EXPECT_FALSE(child->activeInHierarchy());
    parent->setActive(true);
    EXPECT_EQ(events(), (std::vector<std::string>{"child:awake", "child:onEnable"}));
}

class Spawner : public Behaviour {
public:
    GameObject* spawned = nullptr;
    // Creates the object while the engine is in the middle of its update pass, and only once:
    // later updates find the pointer set and return.
    void update() override {
        if (spawned) return;
        spawned = GameObject::create("Spawned");
        spawned->addComponent<Recorder>()->label = "late";
    }
};

TEST_F(LifecycleTest, ObjectCreatedDuringUpdateStartsNextFrame) {
    GameObject::create("S")->addComponent<Spawner>();
    engine.frame(1.0f / 60);
    // Created after this frame's starts: no late update before its start either.
    // (the label is set after addComponent returned, so the creation calls carry the default)
    EXPECT_EQ(events(), (std::vector<std::string>{"r:awake", "r:onEnable"}));
    events().clear();
    // This frame also contains a fixed step, but it comes before the start, so "late" gets no
    // fixedUpdate yet.
    engine.frame(1.0f / 60);
    EXPECT_EQ(events(), (std::vector<std::string>{"late:start", "late:update", "late:lateUpdate"}));
}

TEST_F(LifecycleTest, DestroyIsDeferredThenEveryHandleReadsAbsent) {
    GameObject* root = GameObject::create("Root");
    GameObject* child = GameObject::create("Child");
    child->transform().setParent(&root->transform());
    auto* rec = child->addComponent<Recorder>();
    // Handles to an object, its child, a behaviour and a transform, taken while all four are
    // alive. After the frame that frees them only these may be used; the raw pointers above are
    // dangling by then.
    Ref<GameObject> rootRef(root);
    Ref<GameObject> childRef(child);
    Ref<Recorder> recRef(rec);
    Ref<Transform> trRef(&child->transform());
    engine.frame(1.0f / 60);

    destroy(root);
    EXPECT_TRUE(rootRef) << "still there until the frame ends";
    EXPECT_TRUE(root->isDestroying());
    EXPECT_TRUE(child->isDestroying()) << "children go with their parent";
    // Being marked and being gone are separate states: look-ups stop finding the object as soon as
    // destroy is called, while handles stay valid until the frame ends.
    EXPECT_EQ(GameObject::find("Root"), nullptr) << "look-ups skip objects on their way out";
    EXPECT_EQ(GameObject::findObjectOfType<Recorder>(), nullptr);
    engine.frame(1.0f / 60);
    EXPECT_FALSE(rootRef);
    EXPECT_FALSE(childRef);
    EXPECT_FALSE(recRef);
    EXPECT_FALSE(trRef);
    EXPECT_EQ(recRef.get(), nullptr);
    EXPECT_TRUE(GameObject::roots().empty());

    // A component on its own; the object stays.
    GameObject* keep = GameObject::create("Keep");
    auto* r2 = keep->addComponent<Recorder>();
    r2->label = "r2";
    Ref<Recorder> r2Ref(r2);
    // Destroys just the component. getComponent skips it immediately, but its onDisable and
    // onDestroy come at the end of the next frame.
    destroy(r2);
    EXPECT_EQ(keep->getComponent<Recorder>(), nullptr);
    events().clear();
    engine.frame(1.0f / 60);
    ASSERT_GE(events().size(), 2u);
    // No subsystem is registered in this test, so nothing is recorded after the component's own
    // two calls and they must be the last ones.
    EXPECT_EQ(std::vector<std::string>(events().end() - 2, events().end()),
              (std::vector<std::string>{"r2:onDisable", "r2:onDestroy"}));
    EXPECT_FALSE(r2Ref);
    EXPECT_EQ(GameObject::find("Keep"), keep);

    // A delayed destroy counts scaled seconds.
    destroy(keep, 0.5f);
    // 0.5 s is 30 frames of 1/60 s. After 29 frames about 0.483 s have passed and the look-up
    // still succeeds, which shows that the object is not even marked until its time is up.
    engine.runFrames(29, 1.0f / 60);
    EXPECT_NE(GameObject::find("Keep"), nullptr);
    engine.runFrames(1, 1.0f / 60);
    EXPECT_EQ(GameObject::find("Keep"), nullptr);
}

TEST_F(LifecycleTest, OverlappingDestroysInOneFrameCallEachObjectOnceInRequestOrder) {
    engine.addSubsystem<RecordingSystem>();
    // Root > {Mid > Leaf, Side}, plus Other and a survivor holding a timer.
    auto make = [](const char* name, GameObject* parent) {
        GameObject* g = GameObject::create(name);
        if (parent) g->transform().setParent(&parent->transform());
        g->addComponent<Recorder>()->label = name;
        return g;
    };
    GameObject* root = make("Root", nullptr);
    GameObject* mid = make("Mid", root);
    GameObject* leaf = make("Leaf", mid);
    make("Side", root);
    GameObject* other = make("Other", nullptr);
    GameObject* stay = make("Stay", nullptr);
    auto* timerOwner = leaf->getComponent<Recorder>();
    // Both timers need three frames of 1/60 s. One frame runs here and one with the destruction,
    // about 0.033 s in total, so the leaf's timer is still pending when its owner is freed.
    timerOwner->invoke("Tick", 0.05f);
    stay->getComponent<Recorder>()->invoke("Tick", 0.05f);
    engine.frame(1.0f / 60);

    // The subtree first, then its parent (again covering it), then another root and the leaf again.
    destroy(mid);
    // Mid and Leaf are already marked by the request before this, so this one adds only Root and
    // Side. The later request for Leaf adds nothing.
    destroy(root);
    destroy(other);
    destroy(leaf);
    events().clear();
    engine.frame(1.0f / 60);
    std::vector<std::string> destroyed;
    // Keeps the onDestroy calls and the subsystem notices and drops the rest, such as onDisable
    // and the updates. rfind with position 0 tests whether the string starts with the prefix.
    for (const auto& e : events())
        if (e.find(":onDestroy") != std::string::npos || e.rfind("sys:destroyed", 0) == 0) destroyed.push_back(e);
    // Destruction runs in two passes: every onDestroy comes first, then the notices to the
    // subsystems, both in the order in which the objects were marked.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"Mid:onDestroy", "Leaf:onDestroy", "Root:onDestroy",
                                                   "Side:onDestroy", "Other:onDestroy", "sys:destroyed Mid",
                                                   "sys:destroyed Leaf", "sys:destroyed Root",
                                                   "sys:destroyed Side", "sys:destroyed Other"}));
    ASSERT_EQ(GameObject::roots().size(), 1u);
    EXPECT_EQ(GameObject::roots()[0], stay);

    // The freed leaf's timer never fires; the survivor's does, and a new object works as before.
    events().clear();
    engine.runFrames(10, 1.0f / 60);
    EXPECT_EQ(std::count(events().begin(), events().end(), "Stay:Tick"), 1);
    EXPECT_EQ(std::count(events().begin(), events().end(), "Leaf:Tick"), 0);
    // The new object may take a slot that was just freed, so its parent and its destroying flag
    // are checked for anything left over from the previous holder.
    GameObject* again = make("Again", stay);
    engine.frame(1.0f / 60);
    EXPECT_EQ(again->transform().parent(), &stay->transform());
    EXPECT_FALSE(again->isDestroying());
}

TEST_F(LifecycleTest, ReusedSlotNeverValidatesAnOldId) {
    GameObject* first = GameObject::create("X");
    // Copied by value, because the object it came from is freed a few lines further down.
    const ObjectId firstId = first->id();
    std::vector<Ref<GameObject>> old{Ref<GameObject>(first)};
    destroy(first);
    engine.frame(1.0f / 60);
    std::set<uint32_t> slots;
    for (int i = 0; i < 500; ++i) {
        GameObject* g = GameObject::create("X");
        slots.insert(g->id().slot);
        EXPECT_NE(g->id(), firstId);
        // Checks every handle made so far against whatever now sits in the slots: 1 in the first
        // round, 500 in the last, 125250 in all. An id that came back after some reuses would make
        // one of them valid again.
        for (const auto& r : old) ASSERT_FALSE(r) << "iteration " << i;
        old.emplace_back(g);
        destroy(g);
        engine.frame(1.0f / 60);
    }
    // 500 objects in at most 4 slots means that at least one slot was used 125 times or more, so
    // the loop really did exercise reuse.
    EXPECT_LE(slots.size(), 4u) << "freed slots are reused";
    // An id that never belonged to an object has to resolve to null, and so does one whose slot
    // number lies far beyond those in use, without reading past the table.
    EXPECT_EQ(detail::resolve(ObjectId{}), nullptr);
    EXPECT_EQ(detail::resolve(ObjectId{999999, 1}), nullptr);
}

TEST_F(LifecycleTest, LookUpsByPathTagAndType) {
    GameObject* canvas = GameObject::create("Canvas");
    GameObject* panel = GameObject::create("QuitPanel");
    panel->transform().setParent(&canvas->transform());
    GameObject* no = GameObject::create("No");
    no->transform().setParent(&panel->transform());
    no->setTag("Button");
    no->addComponent<Recorder>();
    EXPECT_EQ(GameObject::find("Canvas/QuitPanel/No"), no);
    // A path need not begin at a root: it matches any object whose chain of parents ends with
    // these names.
    EXPECT_EQ(GameObject::find("QuitPanel/No"), no);
    EXPECT_EQ(GameObject::find("No"), no);
    EXPECT_EQ(GameObject::find("Canvas/Nope"), nullptr);
    EXPECT_EQ(GameObject::findWithTag("Button"), no);
    EXPECT_EQ(no->transform().path(), "Canvas/QuitPanel/No");
    // Transform::find starts below its own object, so the path leaves out "Canvas".
    EXPECT_EQ(canvas->transform().find("QuitPanel/No"), &no->transform());
    EXPECT_EQ(canvas->getComponentInChildren<Recorder>(), no->getComponent<Recorder>());
    // The search upwards begins with the object itself, so this gives No's own transform and not
    // the panel's.
    EXPECT_EQ(no->getComponentInParent<Transform>(), &no->transform());
    EXPECT_EQ(no->getComponent("Recorder"), no->getComponent<Recorder>());

    // Only the object in the middle is switched off. The leaf's own flag stays on, yet the
    // ordinary look-ups skip it because they go by the state of the whole hierarchy.
    panel->setActive(false);
    EXPECT_EQ(GameObject::find("Canvas/QuitPanel/No"), nullptr);
    EXPECT_EQ(GameObject::findIncludingInactive("Canvas/QuitPanel/No"), no);
    EXPECT_EQ(GameObject::findWithTag("Button"), nullptr);
    EXPECT_EQ(GameObject::findObjectOfType<Recorder>(), nullptr);
    EXPECT_NE(GameObject::findObjectOfType<Recorder>(true), nullptr);
    EXPECT_EQ(canvas->getComponentInChildren<Recorder>(), nullptr);
    EXPECT_NE(canvas->getComponentInChildren<Recorder>(true), nullptr);

    // Layers by name, masks skip unknown names with an error line.
    layers::setName(8, "Road");
    EXPECT_EQ(layers::nameToLayer("Road"), 8);
    EXPECT_EQ(layers::nameToLayer("Ignore Raycast"), 2);
    log::Capture cap;
    // Road is layer 8 and UI is layer 5, so the mask is 256 + 32 = 288. The unknown name adds no
    // bit and one error line, which the capture has to be in place to see.
    EXPECT_EQ(layers::getMask({"Road", "Nowhere", "UI"}), (1u << 8) | (1u << 5));
    EXPECT_EQ(cap.errors().size(), 1u);
}

// An engine-side component: what a renderer or a body sees.
class Probe : public Component {
public:
    void onAttach() override { events().push_back("probe:attach"); }
    void onActiveChanged(bool on) override { events().push_back(on ? "probe:on" : "probe:off"); }
    void onDetach() override { events().push_back("probe:detach"); }
};

TEST_F(LifecycleTest, EngineSideComponentsFollowLiveObjectsOnly) {
    // Copying builds components through the registry, so the type has to be registered before the
    // template is made and instantiated.
    registerComponent<Probe>("Probe");
    GameObject* built = GameObject::create("Lamp");
    built->addComponent<Probe>();
    EXPECT_EQ(events(), (std::vector<std::string>{"probe:attach", "probe:on"}));
    events().clear();
    GameObject* tmpl = templates::createFrom(*built, "props/lamp");
    EXPECT_TRUE(events().empty()) << "a template is inert";

    // The first live copy made from the template gets the same calls as an object built by hand:
    // attach, then on.
    GameObject* copy = instantiate(tmpl);
    EXPECT_EQ(events(), (std::vector<std::string>{"probe:attach", "probe:on"}));
    events().clear();
    copy->setActive(false);
    copy->setActive(true);
    destroy(copy);
    engine.frame(1.0f / 60);
    // Destroying an active object switches its components off before it detaches them. The
    // original lamp is still alive but adds nothing, since its state did not change.
    EXPECT_EQ(events(), (std::vector<std::string>{"probe:off", "probe:on", "probe:off", "probe:detach"}));
}

TEST_F(LifecycleTest, UnknownMethodNamesAreLoggedNotFatal) {
    auto* r = GameObject::create("A")->addComponent<Recorder>();
    log::Capture cap;
    // invoke returns no status that is checked here, so a bad name shows only as an error line,
    // and isInvoking confirms that no timer was queued.
    r->invoke("Nope", 1.0f);
    EXPECT_FALSE(r->isInvoking("Nope"));
    const Status unknown = r->callMethod("Nope");
    EXPECT_EQ(unknown.code(), Code::NotFound);
    // One error from invoke and one from callMethod, which logs the same text it returns. They are
    // counted before the NoSuchType call, so nothing that call might log is included.
    EXPECT_EQ(cap.errors().size(), 2u);
    EXPECT_EQ(cap.errors().back(), unknown.error());
    // Runs the method right away, without a frame, so ticks is already 1 on the next line.
    EXPECT_TRUE(r->callMethod("Tick"));
    EXPECT_EQ(r->ticks, 1);
    EXPECT_EQ(GameObject::create("B")->addComponent("NoSuchType"), nullptr);
}

}  // namespace
