// Scene files, templates and copies, and the scene manager.
#include "helpers.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

using namespace platform;
using scenetest::Recorder;

namespace {

namespace fs = std::filesystem;

// Wild is the second enumerator but has the value 3, so code that mixed up position and value
// would fail the copy test, which expects Wild back.
enum class Mode { Calm = 0, Wild = 3 };

// A plain record, not a component, that is nested as one field of Wiring. It holds a reference of
// its own so that copying a tree has to follow references inside records as well as those directly
// on a component.
struct Tuning {
    float grip = 1;
    int gears = 5;
    Ref<GameObject> marker;
    // The names given here are the keys a scene file may use inside "tuning". A key left out of
    // the file keeps the member's initial value, and a key not listed here, such as "grp", gets
    // the whole file refused.
    void reflect(Fields& f) {
        f("grip", grip);
        f("gears", gears);
        f("marker", marker);
    }
};

// Holds the kinds of field the tests send through copying, saving and loading: references to an
// object, a transform and a component, a list of references, plain values, an enum and a nested
// record. The two counters at the end are left out of reflect, so they are neither saved nor
// copied and a new copy counts its own calls from zero.
class Wiring : public Behaviour {
public:
    Ref<GameObject> target;
    Ref<Transform> anchor;
    Ref<Wiring> peer;
    // Meant for an object that is not part of the tree being copied. A copy keeps this pointer as
    // it is instead of moving it into the new tree. Saving accepts it only when the file can name
    // it, as with an object that belongs to a template.
    Ref<GameObject> outside;
    std::vector<Ref<GameObject>> list;
    float speed = 1;
    std::string title;
    Vec3 offset;
    Quat turn;
    Color tint = Color::white();
    std::array<int, 3> counts{};
    Mode mode = Mode::Calm;
    Tuning tuning;
    int awakes = 0;
    int fieldsLoaded = 0;

    // The base class goes first so that its own fields stay part of the component; a disabled
    // Wiring has to come out disabled in a copy. The strings are the keys under "fields" in the
    // JSON of these tests, and they also appear in error lines such as "Wiring.speed: expected a
    // number", so renaming one breaks both.
    void reflect(Fields& f) override {
        Behaviour::reflect(f);
        f("target", target);
        f("anchor", anchor);
        f("peer", peer);
        f("outside", outside);
        f("list", list);
        f("speed", speed);
        f("title", title);
        f("offset", offset);
        f("turn", turn);
        f("tint", tint);
        f("counts", counts);
        f("mode", mode);
        f("tuning", tuning);
    }
    void awake() override { ++awakes; }
    void onFieldsLoaded() override { ++fieldsLoaded; }
    // Lets a component refuse values that have the right type but make no sense. Zero passes and
    // -1 does not. The loader puts the object and component in front of the text, giving "object
    // \"A\": Wiring: speed must not be negative", and then refuses the whole file.
    bool validate(std::string& error) override {
        if (speed >= 0) return true;
        error = "speed must not be negative";
        return false;
    }
};

// An asset type that counts its loads, and a component holding one.
struct FakeLook {
    // Shared by all instances and never reset by the type itself. A test sets it to zero before a
    // load, so a value still at zero afterwards shows that the path was turned down before the
    // loader was called.
    static int loads;
    std::string path;
    // Never opens the path it is given, it only remembers it. This is why the tests can use
    // "textures/a.png" without creating such a file.
    static std::shared_ptr<FakeLook> loadAsset(const std::string& p) {
        ++loads;
        auto a = std::make_shared<FakeLook>();
        a->path = p;
        return a;
    }
    const std::string& assetPath() const { return path; }
};
int FakeLook::loads = 0;

class Skin : public Behaviour {
public:
    std::shared_ptr<FakeLook> look;
    void reflect(Fields& f) override {
        Behaviour::reflect(f);
        f("look", look);
    }
};

// A game-style singleton kept across loads; a later duplicate removes itself.
class Keeper : public Behaviour {
public:
    // Points at the one Keeper that counts. Being static it outlives a single test, so a test that
    // depends on it sets it to null first.
    static Keeper* instance;
    static int starts;
    void start() override { ++starts; }
    // The first Keeper to wake claims the instance and marks its object to survive scene loads. A
    // later one finds the pointer taken, asks for its own object to be destroyed and returns at
    // once. Without the return it would replace the original and be kept across loads too.
    void awake() override {
        if (instance && instance != this) {
            destroy(&gameObject());
            return;
        }
        instance = this;
        gameObject().dontDestroyOnLoad();
    }
    // The comparison matters because duplicates are destroyed as well. If a duplicate cleared the
    // pointer, the surviving original would be forgotten and the next Keeper to wake would take
    // its place.
    void onDestroy() override {
        if (instance == this) instance = nullptr;
    }
};
Keeper* Keeper::instance = nullptr;
int Keeper::starts = 0;

// Gives each test its own temporary folder as the assets folder, and an engine to run frames with.
// The engine is a member, so it exists before SetUp runs and is destroyed only after TearDown. It
// is declared last, so it goes before the two path strings.
class ScenesTest : public ::testing::Test {
protected:
    void SetUp() override {
        scenetest::registerTestComponents();
        registerComponent<Wiring>("Wiring");
        registerComponent<Keeper>("Keeper");
        registerComponent<Skin>("Skin");
        // mkdtemp writes the generated name over the six X characters, so this has to be a
        // writable array and not a pointer to a string literal.
        char tmpl[] = "/tmp/kb_scene_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // Read before the next line overwrites it; TearDown needs the old value so that later
        // tests don't look for assets in a folder that has been removed.
        m_oldAssets = settings::assetsDir();
        settings::setAssetsDir(m_dir);
        scenetest::events().clear();
    }
    void TearDown() override {
        settings::setAssetsDir(m_oldAssets);
        // With an error code passed in, a folder that cannot be removed doesn't throw, so cleaning
        // up cannot fail a test that has passed.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // The path is relative to the temporary folder, not to the current assets folder. The two are
    // the same after SetUp, but one test moves the assets folder to "assets" below it and uses
    // this to place a file just outside. The stream is a temporary, so the file is closed when the
    // statement ends and can be loaded on the next line.
    void write(const std::string& rel, const std::string& text) {
        const fs::path p = fs::path(m_dir) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Takes a full path, unlike write, so callers put m_dir in front themselves.
    static Json readJson(const std::string& file) {
        std::ifstream in(file);
        return Json::parse(in);
    }

    // Car: body with two wheels of the same name; wiring on the body points inside.
    GameObject* buildCar(GameObject* outside) {
        GameObject* car = GameObject::create("Car");
        car->setTag("Player");
        car->setLayer(9);
        car->transform().setLocalPosition({1.5f, 0.1f, -2});
        car->transform().setLocalRotation(Quat::euler(0, 33, 0));
        // Both wheels have the same name on purpose. A path made of names alone could not tell
        // them apart, so a saved reference to the second one has to carry its position, as in
        // "Wheel#1".
        GameObject* w1 = GameObject::create("Wheel");
        GameObject* w2 = GameObject::create("Wheel");
        w1->transform().setParent(&car->transform(), false);
        w2->transform().setParent(&car->transform(), false);
        w2->transform().setLocalScale({1, 0.5f, 1});
        w2->setActive(false);
        // Two components of one type on the same object. The body's peer refers to the second, so
        // a reference that kept only the object and the type would come back pointing at the
        // first; the title "second" makes the mix-up visible.
        auto* first = w1->addComponent<Wiring>();
        auto* second = w1->addComponent<Wiring>();
        second->title = "second";
        auto* main = car->addComponent<Wiring>();
        main->target = Ref<GameObject>(w2);
        main->anchor = Ref<Transform>(&w1->transform());
        main->peer = Ref<Wiring>(second);
        main->outside = Ref<GameObject>(outside);
        // The empty reference in the middle has to survive as an empty slot. If it were dropped,
        // the list would shrink to two and the car would move from index 2 to index 1.
        main->list = {Ref<GameObject>(w1), Ref<GameObject>(), Ref<GameObject>(car)};
        main->speed = 0.1f;
        main->title = "saloon";
        main->offset = {0.3f, -1, 2.5f};
        main->turn = Quat::euler(10, 20, 30);
        main->tint = {0.2f, 0.4f, 0.6f, 0.8f};
        main->counts = {1, 2, 3};
        main->mode = Mode::Wild;
        main->tuning.grip = 0.7f;
        main->tuning.marker = Ref<GameObject>(w1);
        // This reference points up from a child to its parent, while the ones on the body point
        // down. Binding references therefore has to work whichever of the two objects was created
        // first.
        first->peer = Ref<Wiring>(main);
        first->setEnabled(false);
        return car;
    }

    std::string m_dir;
    std::string m_oldAssets;
    Engine engine;
};

// Builds a car, turns it into a template, destroys the car and then checks two copies. A reference
// to something inside the template must lead to the matching object in the same copy, and a
// reference to something outside must stay unchanged.
TEST_F(ScenesTest, TemplateCopiesPointIntoThemselvesAndKeepOutsideReferences) {
    GameObject* outside = GameObject::create("Outside");
    GameObject* built = buildCar(outside);
    GameObject* tmpl = templates::createFrom(*built, "cars/saloon");
    // The source car goes away before any copy is made, and the frame that follows lets the
    // destruction finish. A template that still leaned on the original could not pass the checks
    // below.
    destroy(built);
    engine.frame(1.0f / 60);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_TRUE(tmpl->isTemplate());
    EXPECT_EQ(GameObject::find("Car"), nullptr) << "templates are not part of the scene";
    EXPECT_EQ(templates::load("cars/saloon"), tmpl);
    EXPECT_EQ(tmpl->getComponent<Wiring>()->awakes, 0) << "templates never wake";

    GameObject* a = instantiate(tmpl, Vec3{10, 0, 0}, Quat::identity());
    GameObject* b = instantiate(tmpl);
    ASSERT_TRUE(a && b);
    for (GameObject* copy : {a, b}) {
        auto* w = copy->getComponent<Wiring>();
        Transform* wheel1 = copy->transform().child(0);
        Transform* wheel2 = copy->transform().child(1);
        ASSERT_TRUE(w && wheel1 && wheel2);
        EXPECT_FALSE(copy->isTemplate());
        EXPECT_EQ(w->target.get(), &wheel2->gameObject());
        EXPECT_EQ(w->anchor.get(), wheel1);
        EXPECT_EQ(w->peer.get(), wheel1->gameObject().getComponents<Wiring>()[1]);
        EXPECT_EQ(w->peer->title, "second");
        EXPECT_EQ(w->tuning.marker.get(), &wheel1->gameObject()) << "references inside records too";
        ASSERT_EQ(w->list.size(), 3u);
        EXPECT_EQ(w->list[0].get(), &wheel1->gameObject());
        EXPECT_FALSE(w->list[1]);
        EXPECT_EQ(w->list[2].get(), copy);
        EXPECT_EQ(w->outside.get(), outside) << "outside references are kept";
        EXPECT_EQ(wheel1->gameObject().getComponent<Wiring>()->peer.get(), w);
        // Floats are compared exactly here, since a copy must hold the same value and not one that
        // is merely close.
        EXPECT_EQ(w->speed, 0.1f);
        EXPECT_EQ(w->mode, Mode::Wild);
        EXPECT_EQ(w->tuning.grip, 0.7f);
        EXPECT_EQ(w->awakes, 1);
        EXPECT_EQ(w->fieldsLoaded, 1);
        EXPECT_FALSE(wheel1->gameObject().getComponent<Wiring>()->enabled());
        EXPECT_FALSE(wheel2->gameObject().activeSelf());
        EXPECT_EQ(copy->tag(), "Player");
        EXPECT_EQ(copy->layer(), 9);
        EXPECT_EQ(wheel2->localScale(), Vec3(1, 0.5f, 1));
    }
    // The pose passed to instantiate replaces the template's own root position of (1.5, 0.1, -2).
    // It is not added to it.
    EXPECT_EQ(a->transform().position(), Vec3(10, 0, 0));

    // A copy placed under a parent keeps the template's local pose there; under an
    // inactive parent it waits for its creation calls.
    GameObject* holder = GameObject::create("Holder");
    // The holder is only moved, not turned or scaled, so the world position of the copy below is a
    // plain sum: (1.5, 0.1, -2) plus (0, 5, 0) gives (1.5, 5.1, -2).
    holder->transform().setPosition({0, 5, 0});
    holder->setActive(false);
    GameObject* held = instantiate(tmpl, &holder->transform());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->transform().parent(), &holder->transform());
    EXPECT_EQ(held->transform().localPosition(), tmpl->transform().localPosition());
    EXPECT_EQ(held->transform().position(), tmpl->transform().localPosition() + Vec3(0, 5, 0));
    EXPECT_EQ(held->getComponent<Wiring>()->awakes, 0);
    // Activating the parent delivers the awake call that was held back. The count must become
    // exactly 1, neither staying at 0 nor being called twice.
    holder->setActive(true);
    EXPECT_EQ(held->getComponent<Wiring>()->awakes, 1);
    // Takes the held copy with it. That leaves two copies with three Wiring components each, which
    // is the 6 counted at the end of the test.
    destroy(holder);
    engine.frame(1.0f / 60);
    EXPECT_NE(a->getComponent<Wiring>()->target.get(), b->getComponent<Wiring>()->target.get());
    EXPECT_EQ(tmpl->getComponent<Wiring>()->target.get(), &tmpl->transform().child(1)->gameObject())
        << "the template itself is untouched";
    // Per copy: the body's and the two on the first wheel; the template's are not in the scene.
    EXPECT_EQ(GameObject::findObjectsOfType<Wiring>().size(), 6u);
}

// Saves two roots, destroys them, loads the file and saves again. Comparing the two files catches
// anything lost or changed on the way, and the checks on single fields then show that the
// references lead to the new objects.
TEST_F(ScenesTest, SavedObjectsLoadBackExactly) {
    GameObject* cone = GameObject::create("Cone");
    cone->addComponent<Recorder>()->label = "cone";
    GameObject::create("Tip")->transform().setParent(&cone->transform());
    GameObject* coneTemplate = templates::createFrom(*cone, "props/cone");
    destroy(cone);
    GameObject* car = buildCar(coneTemplate);
    GameObject* second = GameObject::create("Second");
    auto* secondW = second->addComponent<Wiring>();
    // A reference from one root into another. It can be written only because both roots are passed
    // to the same save call below.
    secondW->target = Ref<GameObject>(&car->transform().child(1)->gameObject());
    secondW->anchor = Ref<Transform>(coneTemplate->transform().child(0));
    const std::string file = m_dir + "/scenes/Saved.json";
    ASSERT_TRUE(scenefile::save(file, {car, second}));
    const Json first = readJson(file);
    // Floats come out as their shortest text, defaults are left out.
    const Json& fields = first["objects"][0]["components"][0]["fields"];
    // 0.1f is not exactly 0.1. Widened to a double and printed in full it would read
    // 0.10000000149011612, so this checks that the text is the shortest one that reads back as the
    // same float.
    EXPECT_EQ(fields["speed"].dump(), "0.1");
    // The body's Wiring is enabled, which is the default, so the key must be missing from the
    // file.
    EXPECT_FALSE(fields.contains("enabled"));
    EXPECT_EQ(fields["outside"], (Json{{"template", "props/cone"}}));

    destroy(car);
    destroy(second);
    engine.frame(1.0f / 60);
    // The old objects have to be gone before loading. Otherwise a path in the file could bind to
    // one of them and the checks below would prove nothing.
    ASSERT_TRUE(GameObject::roots().empty());

    const auto roots = scenefile::load(file);
    ASSERT_EQ(roots.size(), 2u);
    ASSERT_TRUE(scenefile::save(m_dir + "/scenes/Again.json", roots));
    EXPECT_EQ(readJson(m_dir + "/scenes/Again.json"), first);

    GameObject* loaded = roots[0];
    auto* w = loaded->getComponent<Wiring>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->target.get(), &loaded->transform().child(1)->gameObject()) << "\"Wheel#1\" is the second wheel";
    EXPECT_EQ(w->peer.get(), loaded->transform().child(0)->gameObject().getComponents<Wiring>()[1]);
    EXPECT_EQ(w->outside.get(), coneTemplate);
    // Exact equality on purpose: the shortest text of a float must still parse back to the same
    // value, so going through the file costs no precision.
    EXPECT_EQ(w->turn, Quat::euler(10, 20, 30));
    EXPECT_EQ(w->tint, Color(0.2f, 0.4f, 0.6f, 0.8f));
    EXPECT_EQ(w->offset, Vec3(0.3f, -1, 2.5f));
    EXPECT_EQ(loaded->transform().localRotation(), Quat::euler(0, 33, 0));
    EXPECT_EQ(roots[1]->getComponent<Wiring>()->target.get(), &loaded->transform().child(1)->gameObject());
    EXPECT_EQ(roots[1]->getComponent<Wiring>()->anchor.get(), coneTemplate->transform().child(0))
        << "a reference into a template names the template and the path inside it";

    // A reference to a live object outside the saved set cannot be written.
    GameObject* loose = GameObject::create("Loose");
    w->outside = Ref<GameObject>(loose);
    // Only the loaded car is saved, and "Loose" is neither under it nor in a template, so the file
    // has no way to name it. The save fails as a whole and creates no file; the error names the
    // object and the field to look at.
    const Status refused = scenefile::save(m_dir + "/scenes/Refused.json", {loaded});
    EXPECT_EQ(refused.code(), Code::BadData);
    EXPECT_NE(refused.error().find("object \"Car\": Wiring.outside"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(m_dir + "/scenes/Refused.json"));
    EXPECT_EQ(templates::save("templates/none.json", nullptr).code(), Code::NotFound);

    // Templates write {"object": ...} and load by name.
    w->outside = Ref<GameObject>(coneTemplate);
    // This save works because outside points into a template again. With the loose object still in
    // that field it would be refused like the one above.
    ASSERT_TRUE(templates::save("templates/cars/coupe.json", loaded));
    EXPECT_TRUE(readJson(m_dir + "/templates/cars/coupe.json").contains("object"));
    GameObject* coupe = templates::load("cars/coupe");
    ASSERT_NE(coupe, nullptr);
    // An object's name and a template's name are separate things. The object keeps "Car" from the
    // file's contents, while "cars/coupe" comes from the file's path under templates, without its
    // extension.
    EXPECT_EQ(coupe->name(), "Car");
    EXPECT_EQ(coupe->getComponent<Wiring>()->target.get(), &coupe->transform().child(1)->gameObject());
    EXPECT_EQ(templates::nameOf(coupe), "cars/coupe");
}

TEST_F(ScenesTest, IncludedFilesJoinAndReferenceEachOther) {
    // The two files refer to each other: Lane points at Canvas/Panel in the including file, and
    // Canvas points at City/Lane in the included one. Neither order of creation would satisfy
    // both, so references can be bound only after the objects of all the files exist.
    write("parts/city.json", R"({"objects": [
        {"name": "City", "children": [{"name": "Lane", "components": [
            {"type": "Wiring", "fields": {"target": "Canvas/Panel"}}]}]}]})");
    write("scenes/Main.json", R"({"objects": [
        {"name": "Canvas", "layer": "UI", "transform": {"rotation": [0, 90, 0]},
         "children": [{"name": "Panel", "active": false}],
         "components": [{"type": "Wiring", "fields": {"anchor": "City/Lane", "title": "t",
                                                      "tuning": {"gears": 6}}}]},
        {"include": "parts/city.json"}]})");
    const auto roots = scenefile::load("scenes/Main.json");
    // The include entry itself makes no object. The roots of the included file take its place in
    // the list, so City comes right after Canvas.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[1]->name(), "City");
    auto* lane = GameObject::find("City/Lane")->getComponent<Wiring>();
    // Panel is inactive, so the test looks it up with the search that includes inactive objects.
    // The loader must resolve paths to such objects as well.
    EXPECT_EQ(lane->target.get(), GameObject::findIncludingInactive("Canvas/Panel"));
    auto* canvasW = roots[0]->getComponent<Wiring>();
    EXPECT_EQ(canvasW->anchor.get(), &lane->transform());
    // The file sets only gears inside the record. The next line checks that grip keeps its initial
    // 1 and that the record is not reset as a whole.
    EXPECT_EQ(canvasW->tuning.gears, 6);
    EXPECT_EQ(canvasW->tuning.grip, 1.0f);
    // The file gives the layer by name, and "UI" must turn into the number 5.
    EXPECT_EQ(roots[0]->layer(), 5);
    EXPECT_LT(Quat::angle(roots[0]->transform().rotation(), Quat::euler(0, 90, 0)), 0.01f);

    // An include with a transform places the included roots (here a template file).
    write("templates/cars/hatch.json", R"({"object": {"name": "Hatch", "transform": {"position": [0, 0, 1]},
        "components": [{"type": "Wiring", "fields": {"anchor": "Hatch"}}]}})");
    write("scenes/Placed.json", R"({"objects": [
        {"include": "templates/cars/hatch.json", "transform": {"position": [10, 0, 0], "rotation": [0, 90, 0]}},
        {"name": "Driver", "components": [{"type": "Wiring", "fields": {"target": "Hatch"}}]},
        {"include": "templates/cars/hatch.json"}]})");
    const auto placed = scenefile::load("scenes/Placed.json");
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[2]->getComponent<Wiring>()->anchor.get(), &placed[2]->transform())
        << "a file included twice refers to its own copy";
    // The second include has no transform, so its root stays at the position written in the
    // template file.
    EXPECT_EQ(placed[2]->transform().position(), Vec3(0, 0, 1));
    // The root's own position (0, 0, 1) is first turned by the include's yaw of 90, which takes
    // forward to right and gives (1, 0, 0). Adding (10, 0, 0) then gives (11, 0, 0). Adding
    // without turning would give x = 10 and z = 1.
    EXPECT_NEAR(placed[0]->transform().position().x, 11.0f, 1e-4f);
    EXPECT_NEAR(placed[0]->transform().position().z, 0.0f, 1e-4f);
    EXPECT_LT(Quat::angle(placed[0]->transform().rotation(), Quat::euler(0, 90, 0)), 0.01f);
    // Two roots are named Hatch by now. Seen from the outer file the name means the first of them,
    // while inside each included file it means that file's own copy.
    EXPECT_EQ(placed[1]->getComponent<Wiring>()->target.get(), placed[0]);
    EXPECT_EQ(placed[0]->getComponent<Wiring>()->anchor.get(), &placed[0]->transform());
}

TEST_F(ScenesTest, BadFilesAreRefusedWholeNamingFileAndObject) {
    struct Case {
        const char* what;
        const char* json;
        const char* mention;   // besides the file name
    };
    // The text in the last column ties each refusal to its intended reason, so a file that fails
    // for some other reason doesn't pass. The large numbers are picked to look harmless after
    // wrapping: 4294967297 is 2^32 + 1 and would become 1 in 32 bits, and 18446744073709551615 is
    // 2^64 - 1 and would become -1. -1e39 lies beyond the largest float, about 3.4e38.
    const Case cases[] = {
        {"syntax", R"({"objects": [ {"name": "A",, } ]})", "bad JSON"},
        {"unknown component", R"({"objects": [{"name": "A", "children": [{"name": "B",
            "components": [{"type": "Nope"}]}]}]})", "object \"A/B\": unknown component \"Nope\""},
        {"unknown field", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"sped": 2}}]}]})", "object \"A\": Wiring has no field \"sped\""},
        {"unknown nested field", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"tuning": {"grp": 2}}}]}]})", "unknown field \"grp\""},
        {"dangling reference", R"({"objects": [{"name": "A"}, {"name": "B", "components": [{"type": "Wiring",
            "fields": {"target": "A/Missing"}}]}]})", "object \"B\": Wiring.target: dangling reference \"A/Missing\""},
        {"wrong value type", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"speed": "fast"}}]}]})", "Wiring.speed: expected a number"},
        {"component not on the object", R"({"objects": [{"name": "A"}, {"name": "B", "components": [
            {"type": "Wiring", "fields": {"peer": "A"}}]}]})", "\"A\" has no Wiring"},
        {"refused by the component", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"speed": -1}}]}]})", "object \"A\": Wiring: speed must not be negative"},
        {"unknown key", R"({"objects": [{"name": "A", "activ": false}]})", "unknown key \"activ\""},
        {"bad include key", R"({"objects": [{"include": "parts/x.json", "name": "X"}]})", "takes only"},
        {"include cycle", R"({"objects": [{"name": "A"}, {"include": "scenes/Bad.json"}]})", "includes itself"},
        {"missing include", R"({"objects": [{"name": "A"}, {"include": "parts/none.json"}]})", "none.json"},
        {"missing template", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"target": {"template": "cars/none"}}}]}]})", "template \"cars/none\""},
        // Numbers outside their field's type: refused naming the field, never wrapped.
        {"int beyond 32 bits", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"counts": [1, 4294967297, 3]}}]}]})", "Wiring.counts: [1]: 4294967297 is outside the range"},
        {"int from a huge real", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"counts": [1e300]}}]}]})", "Wiring.counts: [0]: 1e+300 is outside the range"},
        {"enum beyond its type", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"mode": 18446744073709551615}}]}]})", "Wiring.mode: 18446744073709551615 is outside the range"},
        {"float beyond its range", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"speed": 1e300}}]}]})", "Wiring.speed: 1e+300 is outside the range of a float"},
        {"vector beyond a float", R"({"objects": [{"name": "A", "components": [{"type": "Wiring",
            "fields": {"offset": [0, -1e39, 0]}}]}]})", "Wiring.offset"},
        {"layer beyond 32 bits", R"({"objects": [{"name": "A", "layer": 4294967297}]})", "layer 4294967297 names no layer"},
        {"layer of 2^64-1", R"({"objects": [{"name": "A", "layer": 18446744073709551615}]})", "names no layer"},
    };
    // An object that was there before the loads. The root count must stay at exactly 1, which
    // shows both that a refused load removes what it built and that it leaves other objects alone.
    GameObject::create("Existing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("scenes/Bad.json", c.json);
        // Created anew for each case, so the last error read below belongs to this load and not to
        // an earlier one.
        log::Capture cap;
        std::string error;
        EXPECT_TRUE(scenefile::load("scenes/Bad.json", &error).empty());
        ASSERT_FALSE(cap.errors().empty());
        const std::string line = cap.errors().back();   // a missing template logs its own line first
        EXPECT_NE(line.find("scenes/Bad.json"), std::string::npos) << line;
        EXPECT_NE(line.find(c.mention), std::string::npos) << line;
        EXPECT_EQ(error, line);
        EXPECT_EQ(GameObject::roots().size(), 1u) << "nothing half-loaded stays";
        EXPECT_EQ(GameObject::findObjectsOfType<Wiring>(true).size(), 0u);
    }
    // A plain load of a bad scene keeps the current scene.
    log::Capture cap;
    // Bad.json still holds the last case of the loop. The call succeeds all the same, because the
    // file is only read when the load is carried out at the end of the frame; the refusal then
    // shows in lastLoad.
    EXPECT_TRUE(SceneManager::loadScene("Bad"));
    engine.frame(1.0f / 60);
    EXPECT_NE(GameObject::find("Existing"), nullptr);
    EXPECT_EQ(SceneManager::lastLoad().status.code(), Code::BadData);
    EXPECT_TRUE(cap.contains("Scene \"Bad\" was not loaded; the current scene stays"));
    EXPECT_EQ(SceneManager::loadScene("NoSuchScene").code(), Code::NotFound);
    EXPECT_FALSE(SceneManager::loadPending());
}

// A load refused at its last object undoes all it built, roots, children and components,
// each object freed once and heard of once by the subsystems (bench/scene/rollback_figures
// times it: linear in the objects). Background loads and templates undo the same way.
TEST_F(ScenesTest, ARefusedLoadFreesEverythingItBuiltOnce) {
    // Counts how often each object is reported as destroyed. The keys are addresses of objects
    // that are about to be freed, so they are only compared and never followed. The map is cleared
    // between loads because a later load may get the same addresses again.
    struct Heard final : Subsystem {
        std::unordered_map<const GameObject*, int> times;
        void onObjectDestroyed(GameObject& g) override { ++times[&g]; }
    };
    auto* heard = engine.addSubsystem<Heard>();
    GameObject::create("Existing");
    Json list = Json::array();
    // Each entry makes one root with two children, so 3000 entries make 9000 objects.
    for (int i = 0; i < 3000; ++i)
        list.push_back({{"name", std::string("R").append(std::to_string(i))},
                        {"components", Json::array({Json{{"type", "Wiring"}}})},
                        {"children", Json::array({Json{{"name", "C"}}, Json{{"name", "D"}}})}});
    // The faulty entry comes last, so everything before it has been built by the time the load is
    // refused and there is as much as possible to undo.
    list.push_back({{"name", "Bad"}, {"activ", false}});
    const Json doc = {{"objects", list}};
    write("scenes/Many.json", doc.dump());
    // A template file must hold a single root, and this one has two of three objects each. The
    // load further down must therefore free 6 objects.
    write("templates/many.json", Json{{"objects", Json::array({list[0], list[1]})}}.dump());
    log::Capture cap;
    std::string error;
    EXPECT_TRUE(scenefile::loadJson(doc, "many", &error).empty());
    EXPECT_NE(error.find("unknown key \"activ\""), std::string::npos) << error;
    EXPECT_EQ(heard->times.size(), 3000u * 3 + 1);   // the refused object with them
    for (const auto& [g, n] : heard->times) EXPECT_EQ(n, 1);
    heard->times.clear();
    AsyncLoad* background = SceneManager::loadSceneAsync("Many");
    ASSERT_NE(background, nullptr);
    // The background load runs over several frames. The limit of 400 makes a load that never fails
    // end in a failed check instead of an endless loop.
    for (int i = 0; i < 400 && !background->failed(); ++i) engine.frame(1.0f / 60);
    EXPECT_TRUE(background->failed());
    EXPECT_EQ(heard->times.size(), 3000u * 3 + 1);
    heard->times.clear();
    EXPECT_EQ(templates::load("many"), nullptr);   // a template holds one root: both are freed
    EXPECT_EQ(heard->times.size(), 2u * 3);
    EXPECT_EQ(GameObject::roots().size(), 1u);
    EXPECT_EQ(GameObject::findObjectsOfType<Wiring>(true).size(), 0u);
}

TEST_F(ScenesTest, NestingAndSizeAreBoundedWithALineNamingTheFile) {
    // Children 20,000 deep: refused at 64 levels instead of overflowing the stack.
    auto nested = [](int depth) {
        // Wraps a leaf in the given number of parents, so the result has depth + 1 levels. The
        // text is built with a loop, so that the test itself uses no deep recursion for 20,000
        // levels.
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += R"({"name": "N", "children": [)";
            close += "]}";
        }
        return R"({"objects": [)" + open + R"({"name": "Leaf"})" + close + "]}";
    };
    write("scenes/Deep.json", nested(20000));
    {
        log::Capture cap;
        std::string error;
        EXPECT_TRUE(scenefile::load("scenes/Deep.json", &error).empty());
        EXPECT_NE(error.find("scenes/Deep.json"), std::string::npos) << error;
        EXPECT_NE(error.find("nest deeper than 64 levels"), std::string::npos) << error;
        EXPECT_TRUE(GameObject::roots().empty());
    }
    write("scenes/Deep.json", nested(62));   // 63 levels with the leaf: loads
    EXPECT_EQ(scenefile::load("scenes/Deep.json").size(), 1u);
    for (GameObject* g : GameObject::roots()) destroy(g);
    engine.frame(1.0f / 60);

    // Sixteen files each including the next twice would read 65,536 files: refused at 256 includes.
    for (int i = 0; i < 16; ++i) {
        // Each file includes the next one twice, so the reads double at every step: 1 + 2 + 4 and
        // so on up to 32,768 makes 65,535, and Fan.json itself is one more. No chain is longer
        // than 17 files and no file includes itself, so neither the depth bound nor the cycle
        // check would stop this; only a count of includes does.
        const std::string next = "parts/fan" + std::to_string(i + 1) + ".json";
        write("parts/fan" + std::to_string(i) + ".json",
              i == 15 ? std::string(R"({"objects": [{"name": "R"}]})")
                      : R"({"objects": [{"include": ")" + next + R"("}, {"include": ")" + next + R"("}]})");
    }
    write("scenes/Fan.json", R"({"objects": [{"include": "parts/fan0.json"}]})");
    log::Capture cap;
    std::string error;
    EXPECT_TRUE(scenefile::load("scenes/Fan.json", &error).empty());
    EXPECT_NE(error.find("more than 256 includes"), std::string::npos) << error;
    EXPECT_TRUE(GameObject::roots().empty());
}

TEST_F(ScenesTest, NamesFromFilesAndScriptsStayInsideTheAssets) {
    // A readable scene sits just outside the assets folder.
    write("secret.json", R"({"objects": [{"name": "Secret"}]})");
    write("assets/scenes/Home.json", R"({"objects": [{"name": "Home"}]})");
    // Narrows the assets folder to a subfolder, which leaves secret.json one level above it.
    // TearDown still puts back the folder that was set before the test.
    settings::setAssetsDir(m_dir + "/assets");
    // Three ways to leave the folder: climbing at once, entering a subfolder first and then
    // climbing out past the root, and an absolute path. The first two lead to a file that exists
    // and would load, so the refusal has to come from the path and not from a missing file.
    const char* includes[] = {"../secret.json", "scenes/../../secret.json", "/etc/hostname"};
    for (const char* inc : includes) {
        SCOPED_TRACE(inc);
        write("assets/scenes/Bad.json", std::string(R"({"objects": [{"include": ")") + inc + "\"}]}");
        log::Capture cap;
        EXPECT_TRUE(scenefile::load("scenes/Bad.json").empty());
        EXPECT_TRUE(cap.containsSubstring("outside the assets")) << (cap.errors().empty() ? "" : cap.errors().back());
    }
    EXPECT_FALSE(SceneManager::sceneExists("../../secret"));
    EXPECT_FALSE(SceneManager::sceneExists("/etc/hostname"));
    // The code must be RefusedPath and not NotFound, so the caller can tell a name that is not
    // allowed from one that has no scene. Either way nothing is left pending.
    EXPECT_EQ(SceneManager::loadScene("../../secret").code(), Code::RefusedPath);
    EXPECT_EQ(SceneManager::loadScene("/etc/hostname").code(), Code::RefusedPath);
    EXPECT_FALSE(SceneManager::loadPending());
    log::Capture cap;
    EXPECT_EQ(templates::load("../../secret"), nullptr);
    EXPECT_TRUE(cap.containsSubstring("outside the assets"));
    EXPECT_TRUE(SceneManager::sceneExists("Home")) << "plain names still load";

    // Asset fields: the path is refused before any loader sees it.
    for (const char* look : {"../secret.png", "/etc/hostname", "textures/../../secret.png"}) {
        SCOPED_TRACE(look);
        write("assets/scenes/Bad.json", std::string(R"({"objects": [{"name": "S", "components": [{"type": "Skin", "fields": {"look": ")") + look + "\"}}]}]}");
        // Reset for each path, so the check for zero below covers this load alone.
        FakeLook::loads = 0;
        log::Capture c2;
        EXPECT_TRUE(scenefile::load("scenes/Bad.json").empty());
        EXPECT_TRUE(c2.containsSubstring("outside the assets")) << (c2.errors().empty() ? "" : c2.errors().back());
        EXPECT_EQ(FakeLook::loads, 0);
    }
    // The counterpart to the refusals above: an ordinary relative path must still reach the
    // loader, and reach it unchanged.
    write("assets/scenes/Good.json", R"({"objects": [{"name": "S", "components": [{"type": "Skin", "fields": {"look": "textures/a.png"}}]}]})");
    std::vector<GameObject*> good = scenefile::load("scenes/Good.json");
    ASSERT_EQ(good.size(), 1u);
    ASSERT_NE(good[0]->getComponent<Skin>()->look, nullptr);
    EXPECT_EQ(good[0]->getComponent<Skin>()->look->path, "textures/a.png");
}

TEST_F(ScenesTest, BackgroundLoadHoldsAtNinetyPercentUntilAllowed) {
    std::string objects;
    for (int i = 0; i < 100; ++i)
        objects += std::string(i ? "," : "") + R"({"name": "N)" + std::to_string(i) +
                   R"(", "components": [{"type": "Recorder", "fields": {"label": "new"}}]})";
    write("scenes/Next.json", "{\"objects\": [" + objects + "]}");
    GameObject::create("Old")->addComponent<Recorder>()->label = "old";
    engine.frame(1.0f / 60);

    AsyncLoad* load = SceneManager::loadSceneAsync("Next");
    ASSERT_NE(load, nullptr);
    // Has to be set before the next frame runs, since a load that is already allowed to activate
    // could switch the scene before the test has seen it held.
    load->allowSceneActivation = false;
    float last = 0;
    // Progress may stand still but must never go back, and it must not pass 0.9 while activation
    // is held. After 30 frames the load has to be waiting exactly there.
    for (int i = 0; i < 30; ++i) {
        engine.frame(1.0f / 60);
        EXPECT_GE(load->progress(), last);
        EXPECT_LE(load->progress(), 0.9f);
        last = load->progress();
    }
    EXPECT_FLOAT_EQ(load->progress(), 0.9f);
    EXPECT_FALSE(load->isDone());
    EXPECT_NE(GameObject::find("Old"), nullptr) << "the old scene runs on while the new one is held";
    EXPECT_EQ(GameObject::find("N0"), nullptr);
    // rfind with position 0 matches only at the start of the text, so this looks for events
    // labelled "new". Objects that have been loaded but not activated must not have received any
    // creation calls.
    for (const auto& e : scenetest::events()) EXPECT_EQ(e.rfind("new:", 0), std::string::npos) << e;

    load->allowSceneActivation = true;
    // Drops what the old scene recorded, so the counts below cover only the switch and the frames
    // after it.
    scenetest::events().clear();
    engine.frame(1.0f / 60);
    EXPECT_TRUE(load->isDone());
    EXPECT_FLOAT_EQ(load->progress(), 1.0f);
    EXPECT_EQ(SceneManager::activeSceneName(), "Next");
    EXPECT_EQ(GameObject::find("Old"), nullptr);
    EXPECT_NE(GameObject::find("N99"), nullptr);
    // The switch comes at the end of the frame, so the new objects wake in this frame but have
    // missed its start step. All 100 starts follow in the next frame.
    EXPECT_EQ(std::count(scenetest::events().begin(), scenetest::events().end(), "new:awake"), 100);
    EXPECT_EQ(std::count(scenetest::events().begin(), scenetest::events().end(), "new:start"), 0);
    engine.frame(1.0f / 60);
    EXPECT_EQ(std::count(scenetest::events().begin(), scenetest::events().end(), "new:start"), 100);

    // A bad file fails the load and leaves the scene alone.
    write("scenes/Broken.json", "{\"objects\": [{\"name\": \"X\", \"components\": [{\"type\": \"Nope\"}]}]}");
    AsyncLoad* bad = SceneManager::loadSceneAsync("Broken");
    engine.runFrames(5, 1.0f / 60);
    EXPECT_TRUE(bad->failed());
    EXPECT_EQ(bad->code(), Code::BadData) << bad->error();
    // A failed load never counts as done. Code that waits for isDone alone would wait forever, so
    // it has to look at failed as well.
    EXPECT_FALSE(bad->isDone());
    EXPECT_NE(GameObject::find("N0"), nullptr);
    // For a name with no scene the call still returns a load object, one that carries its failure
    // at once without a frame having to run.
    EXPECT_EQ(SceneManager::loadSceneAsync("NoSuchScene")->code(), Code::NotFound);
}

// Loads answer what became of them: at once for a name with no scene, at the frame's
// end for a file, and with the reason a file was refused.
TEST_F(ScenesTest, LoadsAnswerTheirOutcomeAndReason) {
    write("scenes/Yard.json", R"({"objects": [{"name": "Gate"}]})");
    write("scenes/Empty.json", R"({"objects": []})");
    write("scenes/Broken.json", R"({"objects": [{"name": "X", "components": [{"type": "Nope"}]}]})");
    const Status unknown = SceneManager::loadScene("NoSuchScene");
    EXPECT_EQ(unknown.code(), Code::NotFound);
    // The message has to repeat the name that was asked for, so that a misspelt scene name can be
    // found from the error alone.
    EXPECT_NE(unknown.error().find("NoSuchScene"), std::string::npos) << unknown.error();
    EXPECT_FALSE(SceneManager::loadPending());

    EXPECT_TRUE(SceneManager::loadScene("Yard"));
    engine.frame(1.0f / 60);
    EXPECT_EQ(SceneManager::lastLoad().scene, "Yard");
    EXPECT_TRUE(SceneManager::lastLoad().status);

    log::Capture cap;
    EXPECT_TRUE(SceneManager::loadScene("Broken")) << "a file is read when the load is carried out";
    engine.frame(1.0f / 60);
    const SceneManager::LoadOutcome& broken = SceneManager::lastLoad();
    EXPECT_EQ(broken.scene, "Broken");
    ASSERT_FALSE(broken.status);
    EXPECT_EQ(broken.status.code(), Code::BadData);
    EXPECT_NE(broken.status.error().find("scenes/Broken.json"), std::string::npos) << broken.status.error();
    EXPECT_NE(broken.status.error().find("Nope"), std::string::npos) << broken.status.error();
    EXPECT_TRUE(cap.contains(broken.status.error())) << "the reason is also the error line";
    EXPECT_EQ(SceneManager::activeSceneName(), "Yard");
    EXPECT_NE(GameObject::find("Gate"), nullptr);

    AsyncLoad* bad = SceneManager::loadSceneAsync("Broken");
    engine.runFrames(5, 1.0f / 60);
    ASSERT_TRUE(bad->failed());
    // Both ways of loading must report the same text and the same code for one file, so callers
    // can treat a refusal alike whichever they used.
    EXPECT_EQ(bad->error(), broken.status.error());
    EXPECT_EQ(bad->code(), broken.status.code());

    // A file with no objects is an empty scene, not a refusal.
    EXPECT_TRUE(SceneManager::loadScene("Empty"));
    // Loading the empty scene still counts as a switch: Yard's Gate is removed and the active name
    // changes, although nothing new is created.
    engine.frame(1.0f / 60);
    EXPECT_TRUE(SceneManager::lastLoad().status) << SceneManager::lastLoad().status.error();
    EXPECT_EQ(SceneManager::activeSceneName(), "Empty");
    EXPECT_EQ(GameObject::find("Gate"), nullptr);
}

// A refused file says what kind of refusal it is, the same for a plain and a background load.
TEST_F(ScenesTest, ARefusedSceneFileCarriesTheKindOfRefusal) {
    std::string deep = R"({"name": "Leaf"})";
    // Wraps the leaf 70 times from the inside out, which makes 71 levels and passes the bound of
    // 64.
    for (int i = 0; i < 70; ++i) deep = R"({"name": "N", "children": [)" + deep + "]}";
    struct Case {
        const char* what;
        // An owning string, unlike in the earlier table of bad files, because one of the cases is
        // put together at run time from the nested text.
        std::string json;
        Code code;
    };
    // The codes separate what a caller may want to handle differently: contents that make no
    // sense, a bound that was exceeded, a path that is not allowed, a file that is missing, and
    // one that is there but cannot be read as a file.
    const std::vector<Case> cases = {
        {"bad JSON", R"({"objects": [)", Code::BadData},
        {"an unknown component", R"({"objects": [{"name": "X", "components": [{"type": "Nope"}]}]})", Code::BadData},
        {"a dangling reference", R"({"objects": [{"name": "X", "components": [{"type": "Wiring",
            "fields": {"target": "Nowhere"}}]}]})", Code::BadData},
        {"nesting past the bound", R"({"objects": [)" + deep + "]}", Code::OutOfRange},
        {"an include outside the assets", R"({"objects": [{"include": "../secret.json"}]})", Code::RefusedPath},
        {"an include that is not there", R"({"objects": [{"include": "parts/missing.json"}]})", Code::NotFound},
        {"an include that is a folder", R"({"objects": [{"include": "parts"}]})", Code::Io},
    };
    // The folder must exist for the last case. Without it the include would simply be missing and
    // the answer would be NotFound instead of Io.
    fs::create_directories(m_dir + "/parts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("scenes/Refused.json", c.json);
        ASSERT_TRUE(SceneManager::loadScene("Refused"));
        engine.frame(1.0f / 60);
        const SceneManager::LoadOutcome& done = SceneManager::lastLoad();
        EXPECT_EQ(done.status.code(), c.code) << done.status.error();
        EXPECT_NE(done.status.error().find("scenes/Refused.json"), std::string::npos) << done.status.error();
        // Loads the same file a second time in the background. The plain load was refused and left
        // nothing behind, so both start from the same state.
        AsyncLoad* background = SceneManager::loadSceneAsync("Refused");
        engine.runFrames(4, 1.0f / 60);
        ASSERT_TRUE(background->failed());
        EXPECT_EQ(background->code(), c.code) << background->error();
    }
}

TEST_F(ScenesTest, KeptObjectsSurviveLoadsAndLaterDuplicatesRemoveThemselves) {
    // Clears what an earlier user of the class may have left, since otherwise the first Keeper
    // here would take itself for a duplicate and go away.
    Keeper::instance = nullptr;
    // A scene can also be made by code registered under a name, with no file behind it. It is
    // loaded and switched to in the same way as the others.
    SceneManager::registerBuilder("Menu", [] {
        GameObject::create("Ads")->addComponent<Keeper>();
        GameObject::create("MenuCamera");
    });
    SceneManager::registerBuilder("Play", [] { GameObject::create("PlayCamera"); });

    SceneManager::loadScene("Menu").ignore();
    // Asking for a scene changes nothing yet. The name stays empty until the frame below carries
    // the load out.
    EXPECT_EQ(SceneManager::activeSceneName(), "");
    engine.frame(1.0f / 60);
    EXPECT_EQ(SceneManager::activeSceneName(), "Menu");
    Keeper* original = Keeper::instance;
    ASSERT_NE(original, nullptr);
    EXPECT_TRUE(original->gameObject().keptAcrossLoads());

    // The switch happens at the end of the frame it was asked in.
    static int lateUpdatesAfterAsking = 0;
    // A class defined inside a function cannot use that function's ordinary local variables, which
    // is why the counter it raises is static.
    struct LoadOnUpdate : Behaviour {
        bool asked = false;
        void update() override {
            SceneManager::loadScene("Play").ignore();
            asked = true;
        }
        void lateUpdate() override {
            if (asked) ++lateUpdatesAfterAsking;
        }
    };
    auto* asker = GameObject::create("Asker")->addComponent<LoadOnUpdate>();
    // The switch destroys the component, after which the raw pointer must not be used. The
    // reference turns false when its object is gone, so it can be asked safely.
    Ref<LoadOnUpdate> askerRef(asker);
    engine.frame(1.0f / 60);   // start
    engine.frame(1.0f / 60);   // update asks, late update still runs, then the switch
    EXPECT_FALSE(askerRef);
    EXPECT_EQ(lateUpdatesAfterAsking, 1) << "the old scene finishes its frame";
    EXPECT_EQ(SceneManager::activeSceneName(), "Play");
    EXPECT_NE(GameObject::find("PlayCamera"), nullptr);
    EXPECT_EQ(GameObject::find("MenuCamera"), nullptr);
    EXPECT_EQ(GameObject::find("Ads"), &original->gameObject());

    // The original has already started in the frames above. Starting again from zero means that
    // any start counted from here on would come from the duplicate.
    Keeper::starts = 0;
    // Runs the Menu builder again, which creates a second Ads object with its own Keeper while the
    // kept one is still alive.
    SceneManager::loadScene("Menu").ignore();
    engine.frame(1.0f / 60);
    EXPECT_EQ(Keeper::instance, original);
    EXPECT_EQ(GameObject::findObjectsOfType<Keeper>().size(), 1u);
    EXPECT_EQ(GameObject::findGameObjectsWithTag("Untagged").size(), 2u);   // Ads and the new MenuCamera
    engine.frame(1.0f / 60);
    EXPECT_EQ(GameObject::roots().size(), 2u);
    EXPECT_EQ(Keeper::starts, 0) << "the duplicate never starts";
    // TearDown knows nothing of these builders, so the test removes them itself and the two names
    // don't stay behind for later tests.
    SceneManager::unregisterBuilder("Menu");
    SceneManager::unregisterBuilder("Play");
}

}  // namespace
