// Scene files, templates, copies and the scene manager.
#include "platform/scene/scenes.h"

#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/scene/scene_impl.h"
#include "platform/scene/scene_json.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

namespace platform {

namespace detail {
// Raised by scenefile::toJson for the length of one write and lowered again by its guard object.
// Being thread_local, it does not change how floats come out on other threads at that moment.
extern thread_local bool g_shortFloats;
}

namespace {

namespace fs = std::filesystem;
using detail::Access;

// Turns a stored id back into an object. Ids are kept instead of pointers where an object might go
// before it is needed, and callers treat a null result as "gone".
Object* resolveObject(ObjectId id) { return static_cast<Object*>(detail::resolve(id)); }

// Empty and absolute paths come back unchanged; a relative one is placed under the assets folder.
// Paths read from files are therefore checked with isInsideAssets before they get here.
std::string resolveAssetFile(const std::string& path) {
    if (path.empty()) return path;
    fs::path p(path);
    if (p.is_absolute()) return path;
    return settings::assetPath(path);
}

// Copies every field of `from` into `to` (same type). References inside the copied
// set go through `io`.
class FieldCopier final : public Fields {
public:
    // Takes the source's field list up front. The destination's reflect then calls field() once
    // per field, and m_next walks the source list in step, so both components must visit their
    // fields in the same order.
    explicit FieldCopier(std::vector<FieldInfo> src, RefIO& io) : m_src(std::move(src)), m_io(io) {}
    std::string error;

protected:
    // Pairs the destination field with the source entry at the same position and compares names as
    // a check. On a mismatch nothing is copied, so a value never lands in a field of another name.
    void field(std::string_view name, void* ptr, const FieldType& type, CopyFn copy) override {
        if (m_next >= m_src.size() || m_src[m_next].name != name) {
            error = "field lists differ at \"" + std::string(name) + "\"";
            return;
        }
        const FieldInfo& s = m_src[m_next++];
        // With a typed copy function the value is assigned directly. Without one it takes the
        // detour through JSON, where the RefIO can replace a reference to an original by one to
        // its copy.
        if (copy) {
            copy(ptr, s.ptr);
            return;
        }
        Json j;
        detail::writeValue(type, s.ptr, j, m_io);
        std::string e;
        // A value that cannot be read back does not stop the copy: the first such message is kept
        // and the remaining fields are still visited.
        if (!detail::readValue(type, ptr, j, m_io, e) && error.empty())
            error = "field \"" + std::string(name) + "\": " + e;
    }

private:
    std::vector<FieldInfo> m_src;
    size_t m_next = 0;
    RefIO& m_io;
};

// ---------------------------------------------------------------- paths of a set of objects

// Encodes a reference to an object in a saved set or a template.
std::string segmentFor(const GameObject& g, const std::vector<Transform*>& siblings) {
    // Counts earlier siblings of the same name and stops at the object itself. For siblings Lamp,
    // Door, Lamp the segments are "Lamp", "Door" and "Lamp#1"; the first of a name carries no
    // number.
    int same = 0;
    for (Transform* t : siblings) {
        if (&t->gameObject() == &g) break;
        if (t->gameObject().name() == g.name()) ++same;
    }
    return same == 0 ? g.name() : g.name() + "#" + std::to_string(same);
}

// Climbs from the object to its root, then walks that chain backwards to write the path from the
// top. Each segment is numbered among its own siblings: the saved roots for the first one, the
// children of the previous object after that.
std::string pathWithin(const GameObject& g, const std::vector<Transform*>& roots) {
    std::vector<const GameObject*> chain;
    for (const Transform* t = &g.transform(); t; t = t->parent()) chain.push_back(&t->gameObject());
    std::string out;
    const std::vector<Transform*>* siblings = &roots;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const GameObject* o = *it;
        // The chain starts at the object's own root, which is one of `roots`.
        if (!out.empty()) out += "/";
        out += segmentFor(*o, *siblings);
        siblings = &o->transform().children();
    }
    return out;
}

// A transform needs no type, since an object has its transform anyway, so its reference stays that
// of the object. Other components get "type", plus "index" when earlier ones of exactly the same
// class exist: the second one on "A/B" becomes {"path": "A/B", "type": ..., "index": 1}.
Json componentPart(const Component& c, Json j) {
    // Long form for a component: the type, and the index among that type on its object.
    if (dynamic_cast<const Transform*>(&c)) return j;
    // A plain path string has no room for more keys, so it is wrapped in an object first. A
    // template reference is an object already and is extended.
    Json o = j.is_object() ? j : Json{{"path", j}};
    o["type"] = c.typeName();
    int index = 0;
    for (const auto& other : c.gameObject().components()) {
        if (other.get() == &c) break;
        if (typeid(*other) == typeid(c)) ++index;
    }
    // Left out for the first of its type, because Loader::lookup starts with index 0.
    if (index > 0) o["index"] = index;
    return o;
}

// ---------------------------------------------------------------- writer

class WriterIO final : public RefIO {
public:
    // m_roots keeps the order of the saved roots, which decides the "#n" numbers of equal root
    // names. m_inSet holds the objects of those hierarchies and answers whether a reference can be
    // written as a path.
    WriterIO(const std::vector<GameObject*>& roots) {
        for (GameObject* r : roots) m_roots.push_back(&r->transform());
        for (GameObject* r : roots) {
            std::vector<GameObject*> all;
            Access::collect(*r, all);
            for (GameObject* g : all) m_inSet.insert(g);
        }
    }
    std::string error;
    std::string where;

    // Tries three answers in order: a path inside the saved set, a template's name with a path
    // below its root, or an error. The saved set comes first, so a template being saved writes
    // references to its own parts as paths and not through its own name.
    Json encode(const Object* target) override {
        if (!target) return nullptr;
        const GameObject* g = dynamic_cast<const GameObject*>(target);
        const Component* c = dynamic_cast<const Component*>(target);
        // A component is located through its owner; which component it was is added at the end by
        // componentPart.
        if (c) g = &c->gameObject();
        if (!g) return nullptr;
        Json j;
        if (m_inSet.count(g)) {
            j = pathWithin(*g, m_roots);
        } else if (g->isTemplate() && !templates::nameOf(&const_cast<GameObject*>(g)->transform().root()->gameObject()).empty()) {
            GameObject& root = const_cast<GameObject*>(g)->transform().root()->gameObject();
            j = Json{{"template", templates::nameOf(&root)}};
            if (g != &root) {
                std::vector<Transform*> kids = root.transform().children();
                // Path below the template's root.
                std::vector<const GameObject*> chain;
                // The walk stops below the template's root, because the name already stands for
                // the root and Loader::lookup searches the path from there. A reference to the
                // root itself gets no "path".
                for (const Transform* t = &g->transform(); t && t != &root.transform(); t = t->parent())
                    chain.push_back(&t->gameObject());
                std::string p;
                const std::vector<Transform*>* sib = &root.transform().children();
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    if (!p.empty()) p += "/";
                    p += segmentFor(**it, *sib);
                    sib = &(*it)->transform().children();
                }
                j["path"] = p;
            }
        } else {
            // encode cannot return a failure, so it is left in `error`, where writeObject looks
            // after each field. The first message is kept, with the place that writeObject put in
            // `where`.
            if (error.empty())
                error = where + ": refers to \"" + g->transform().path() +
                        "\", which is neither among the saved objects nor in a template";
            return nullptr;
        }
        if (c) j = componentPart(*c, std::move(j));
        return j;
    }
    Object* decode(const Json&, std::string& err) override {
        err = "not a reader";
        return nullptr;
    }

private:
    std::vector<Transform*> m_roots;
    std::set<const GameObject*> m_inSet;
};

// Default field values of each type, so files list only what differs.
class Defaults {
public:
    // Builds the defaults of a type once by creating an instance, writing its fields to JSON and
    // keeping the result under the type's name. Null means the type cannot be created here;
    // writeObject then writes each field without comparing.
    const Json* of(const Component& c, RefIO& io) {
        const std::string name = c.typeName();
        auto it = m_cache.find(name);
        if (it != m_cache.end()) return &it->second;
        const ComponentType* t = components::find(typeid(c));
        if (!t || !t->create) return nullptr;
        // A fresh instance on an inert holder, so it has an owner like any component.
        GameObject* holder = Access::newObject("Defaults", true);
        if (!holder) return nullptr;
        Component* fresh = Access::attachInert(*holder, t->create());
        Json j = Json::object();
        for (const FieldInfo& f : listFields(*fresh)) {
            Json v;
            f.write(f.ptr, v, io);
            j[f.name] = std::move(v);
        }
        // The JSON holds values and no pointers into the instance, so the holder and its component
        // can go before the result is used.
        Access::freeInert(holder);
        // The returned pointer stays valid while more types are added, because an unordered_map
        // does not move its elements when it grows.
        return &m_cache.emplace(name, std::move(j)).first->second;
    }

private:
    std::unordered_map<std::string, Json> m_cache;
};

// Writes one object and, by recursion, its children. Values equal to the defaults are left out to
// keep files short, so a plain object at the origin becomes just {"name": ...}. On false, `out`
// may be partly filled and must be dropped.
bool writeObject(GameObject& g, Json& out, WriterIO& io, Defaults& defaults, std::string& error) {
    out = Json::object();
    out["name"] = g.name();
    if (g.tag() != "Untagged") out["tag"] = g.tag();
    if (g.layer() != 0) out["layer"] = g.layer();
    if (!g.activeSelf()) out["active"] = false;
    Transform& t = g.transform();
    Json tr = Json::object();
    Json v;
    if (t.localPosition() != Vec3::zero()) {
        FieldCodec<Vec3>::write(t.localPosition(), v, io);
        tr["position"] = v;
    }
    if (t.localRotation() != Quat::identity()) {
        FieldCodec<Quat>::write(t.localRotation(), v, io);
        tr["rotation"] = v;
    }
    if (t.localScale() != Vec3::one()) {
        FieldCodec<Vec3>::write(t.localScale(), v, io);
        tr["scale"] = v;
    }
    if (!tr.empty()) out["transform"] = tr;
    Json comps = Json::array();
    for (const auto& cp : g.components()) {
        Component& c = *cp;
        // The transform has its own key above, and the loader refuses it in this list. Components
        // on their way out are not saved.
        if (dynamic_cast<Transform*>(&c) || c.isDestroying()) continue;
        // The loader finds a component's class by its registered name, so an unregistered one
        // would make a file that cannot be loaded. The save is refused instead.
        if (!components::find(typeid(c))) {
            error = "object \"" + g.transform().path() + "\": component " + c.typeName() + " is not registered";
            return false;
        }
        Json cj = Json::object();
        cj["type"] = c.typeName();
        const Json* def = defaults.of(c, io);
        Json fields = Json::object();
        for (const FieldInfo& f : listFields(c)) {
            // Must be set before the write: if the field holds a reference that cannot be encoded,
            // WriterIO puts this text in its message.
            io.where = "object \"" + g.transform().path() + "\": " + c.typeName() + "." + f.name;
            Json fv;
            f.write(f.ptr, fv, io);
            if (!io.error.empty()) {
                error = io.error;
                return false;
            }
            // The comparison is made on the JSON, so it works for each field type alike. An
            // omitted field takes whatever default the class has when the file is loaded, so a
            // later change of that default reaches files that left it out.
            if (def && def->contains(f.name) && (*def)[f.name] == fv) continue;
            fields[f.name] = std::move(fv);
        }
        // A component whose fields are at their defaults is still listed, with its type alone;
        // without that entry the loader would not attach it.
        if (!fields.empty()) cj["fields"] = std::move(fields);
        comps.push_back(std::move(cj));
    }
    if (!comps.empty()) out["components"] = std::move(comps);
    if (t.childCount() > 0) {
        Json kids = Json::array();
        for (Transform* ch : t.children()) {
            if (ch->gameObject().isDestroying()) continue;
            Json k;
            if (!writeObject(ch->gameObject(), k, io, defaults, error)) return false;
            kids.push_back(std::move(k));
        }
        out["children"] = std::move(kids);
    }
    return true;
}

// A refused save or load: the error line, and the same text as the answer.
Status refuse(Code code, std::string why) {
    log::error(why);
    // Comes after the log line, since the text is moved away here.
    return Status::fail(code, std::move(why));
}

// Writes to a ".tmp" file beside the target and renames it over the target at the end, so a
// failure to open the temporary file leaves an existing file as it was.
Status writeJsonFile(const std::string& path, const Json& doc) {
    const std::string file = resolveAssetFile(path);
    std::error_code ec;
    const fs::path parent = fs::path(file).parent_path();
    // The error code is not looked at here: if the folder could not be made, opening the temporary
    // file below fails and reports it.
    if (!parent.empty()) fs::create_directories(parent, ec);
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return refuse(Code::Io, "Cannot write \"" + file + "\"");
        out << doc.dump(2) << "\n";
        if (!out) return refuse(Code::Io, "Cannot write \"" + file + "\"");
    }
    fs::rename(tmp, file, ec);
    if (ec) {
        // The message is built before the temporary file is removed, because remove() overwrites
        // `ec`.
        const Status refused = refuse(Code::Io, "Cannot write \"" + file + "\": " + ec.message());
        fs::remove(tmp, ec);
        return refused;
    }
    return Status::ok();
}

// ---------------------------------------------------------------- reader

class Loader;

class LoaderIO final : public RefIO {
public:
    explicit LoaderIO(Loader& l) : m_loader(l) {}
    Json encode(const Object*) override { return nullptr; }
    Object* decode(const Json& j, std::string& err) override;

private:
    Loader& m_loader;
};

// Builds the objects of a file (with its includes) as inert objects, then assigns
// every field once all of them exist.
class Loader {
public:
    explicit Loader(std::string label) : m_label(std::move(label)) {}
    // The roots belong to the Loader until release(). A refused or abandoned load therefore frees
    // what it built, simply by letting the Loader go.
    ~Loader() {
        if (!m_kept) Access::freeInert(m_roots);
    }

    std::string error;
    // What kind of refusal `error` is: the file cannot be read (NotFound, Io), a path in
    // it leaves the assets folder (RefusedPath), a bound is passed (OutOfRange), or its
    // contents are wrong (BadData, the rest).
    Code code = Code::Ok;

    // The refusal as a Status ("Cannot load" the file when nothing more was said).
    Status status(const std::string& file) const {
        // The fallbacks make sure a failed load yields a failing Status with a text, even when no
        // step recorded one.
        return Status::fail(code == Code::Ok ? Code::BadData : code,
                            error.empty() ? "Cannot load \"" + file + "\"" : error);
    }

    // Parses the top level of a file; returns false with the error set.
    bool parseFile(const std::string& path, Json& doc) {
        const std::string file = resolveAssetFile(path);
        Result<std::string> text = assets::readFile(file);
        if (!text) {
            error = "Cannot load \"" + file + "\": the file cannot be read";
            code = text.code();
            return false;
        }
        try {
            doc = Json::parse(*text);
        } catch (const std::exception& e) {
            // Json::parse throws on malformed text; the exception is turned into the Loader's
            // error here, so callers deal with a bool alone.
            error = "Cannot load \"" + file + "\": bad JSON: " + e.what();
            code = Code::BadData;
            return false;
        }
        return true;
    }

    // The list of top-level entries of a document.
    bool entriesOf(const Json& doc, const std::string& file, std::vector<const Json*>& out) {
        // `out` receives pointers into `doc`, so the document must stay alive and in place until
        // the entries are built. An empty "objects" array is accepted and gives a load without
        // objects.
        if (doc.is_object() && doc.contains("objects") && doc["objects"].is_array()) {
            for (const Json& e : doc["objects"]) out.push_back(&e);
            return true;
        }
        if (doc.is_object() && doc.contains("object") && doc["object"].is_object()) {
            out.push_back(&doc["object"]);
            return true;
        }
        error = "Cannot load \"" + file + "\": expected {\"objects\": [...]} or {\"object\": {...}}";
        code = Code::BadData;
        return false;
    }

    // Builds one top-level entry (an object or an include) into the roots.
    bool buildEntry(const Json& e, const std::string& file, int depth) {
        // An include is handled in a fixed order: check its name and limits, read its placement,
        // parse the file, build its entries by recursion, then move the new roots into place.
        if (e.is_object() && e.contains("include")) {
            if (!e["include"].is_string()) return fail(file, "", "\"include\" must name a file");
            const std::string inc = e["include"].get<std::string>();
            // Entries of the top file have depth 0 and those of a file it includes have depth 1.
            // An include entry is still followed at depth 16 and refused at 17.
            if (depth > 16) return fail(file, "", "includes nest too deep at \"" + inc + "\"", Code::OutOfRange);
            // Two includes a level, 16 levels deep, would read 65,536 files.
            if (++m_includes > kMaxIncludes)
                return fail(file, "", "more than " + std::to_string(kMaxIncludes) + " includes in one load at \"" + inc + "\"",
                            Code::OutOfRange);
            if (!files::isInsideAssets(inc))
                return fail(file, "", "include \"" + inc + "\" lies outside the assets folder", Code::RefusedPath);
            const std::string incFile = resolveAssetFile(inc);
            // The stack holds the files being built at this moment, not those already finished.
            // The same file may thus be included twice side by side, but not from within itself,
            // which would never end.
            if (std::find(m_fileStack.begin(), m_fileStack.end(), incFile) != m_fileStack.end())
                return fail(file, "", "\"" + inc + "\" includes itself");
            // Optional placement of the included roots: {"include": ..., "transform": {...}}.
            Vec3 at, scale = Vec3::one();
            Quat turn;
            bool placed = false;
            // Keys other than these are refused rather than skipped, so a misspelt "transform"
            // shows up as an error and not as objects in the wrong place.
            for (auto k = e.begin(); k != e.end(); ++k) {
                if (k.key() == "include") continue;
                if (k.key() != "transform" || !k->is_object())
                    return fail(file, "", "an include entry takes only \"include\" and \"transform\" (got \"" + k.key() + "\")");
                LoaderIO io(*this);
                for (auto t = k->begin(); t != k->end(); ++t) {
                    std::string err;
                    bool ok = true;
                    if (t.key() == "position") ok = FieldCodec<Vec3>::read(at, *t, io, err);
                    else if (t.key() == "rotation") ok = FieldCodec<Quat>::read(turn, *t, io, err);
                    else if (t.key() == "scale") ok = FieldCodec<Vec3>::read(scale, *t, io, err);
                    else return fail(file, "", "include \"" + inc + "\": unknown transform key \"" + t.key() + "\"");
                    if (!ok) return fail(file, "", "include \"" + inc + "\": transform " + t.key() + ": " + err);
                }
                placed = true;
            }
            // Held by pointer because the entries and the pending fields point into the document.
            // Moving the unique_ptr into m_docs later leaves the Json itself where it is.
            auto doc = std::make_unique<Json>();
            if (!parseFile(inc, *doc)) {
                // fail() keeps the first message it is given, so the inner one is taken out and
                // cleared before it is wrapped with the including file's name. The code passes
                // through: a missing include stays NotFound.
                const std::string inner = error;
                error.clear();
                return fail(file, "", "include \"" + inc + "\": " + inner, code);
            }
            std::vector<const Json*> entries;
            if (!entriesOf(*doc, incFile, entries)) return false;
            m_fileStack.push_back(incFile);
            // Keeps the document alive until assignFields has read the field values from it, long
            // after this call has returned.
            m_docs.push_back(std::move(doc));
            const size_t firstRoot = m_roots.size();
            const size_t scope = m_scopes.size();
            // The range starts empty and gets its end below, once the entries are built. If two
            // roots exist and the include adds three, the scope becomes {2, 5}; roots from
            // includes nested inside it fall within that range too.
            m_scopes.push_back({firstRoot, firstRoot});
            const size_t outerScope = m_buildScope;
            // Components built from here on are tagged with this scope. The outer scope is put
            // back afterwards for entries that follow the include; on a failure it is not, since
            // the whole load is given up then.
            m_buildScope = scope;
            for (const Json* sub : entries)
                if (!buildEntry(*sub, incFile, depth + 1)) return false;
            m_buildScope = outerScope;
            m_scopes[scope].last = m_roots.size();
            m_fileStack.pop_back();
            if (placed)
                for (size_t i = firstRoot; i < m_roots.size(); ++i) {
                    Transform& t = m_roots[i]->transform();
                    // Treats the include's transform as a parent that is not created: scale first,
                    // then turn, then shift. With position (10, 0, 0), scale (2, 2, 2) and no
                    // turn, a root at (1, 0, 0) lands at (12, 0, 0). Nested includes are placed
                    // from the inside out, because the recursion has finished by now.
                    t.setLocalPosition(at + turn * Vec3::scale(scale, t.localPosition()));
                    t.setLocalRotation((turn * t.localRotation()).normalised());
                    t.setLocalScale(Vec3::scale(scale, t.localScale()));
                }
            return true;
        }
        // The root joins m_roots only when complete. If building fails, buildObject has freed it
        // already, so the destructor must not see it.
        GameObject* g = buildObject(e, nullptr, file, "");
        if (!g) return false;
        m_roots.push_back(g);
        m_rootTs.push_back(&g->transform());
        return true;
    }

    // Builds a whole document in one call, for loads that finish at once. Asynchronous jobs call
    // buildEntry themselves, a few entries per frame. Either way assignFields must follow.
    bool buildAll(const Json& doc, const std::string& file) {
        std::vector<const Json*> entries;
        if (!entriesOf(doc, file, entries)) return false;
        m_fileStack.push_back(file);
        for (const Json* e : entries)
            if (!buildEntry(*e, file, 0)) return false;
        m_fileStack.pop_back();
        return true;
    }

    // Assigns every pending field (references resolve against all roots now).
    bool assignFields() {
        // Runs after building because a field may refer to an object that stands later in the file
        // or in another included file. Looking up a reference may itself load a template, with a
        // Loader of its own.
        LoaderIO io(*this);
        for (const Pending& p : m_pending) {
            auto* c = dynamic_cast<Component*>(resolveObject(p.component));
            if (!c || !p.fields) continue;
            // Tells lookup() which file the following references were written in, so that its
            // paths are tried among that file's own roots first.
            m_lookupScope = p.scope;
            const std::vector<FieldInfo> fields = listFields(*c);
            for (auto it = p.fields->begin(); it != p.fields->end(); ++it) {
                const FieldInfo* f = nullptr;
                for (const FieldInfo& fi : fields)
                    if (fi.name == it.key()) f = &fi;
                // An unknown name refuses the whole load, so a renamed or misspelt field is not
                // lost silently.
                if (!f)
                    return fail(p.file, p.path, c->typeName() + " has no field \"" + it.key() + "\"");
                std::string e;
                if (!f->read(f->ptr, *it, io, e))
                    return fail(p.file, p.path, c->typeName() + "." + it.key() + ": " + e);
            }
        }
        // Every reference resolves now: the components check what they were given.
        for (const Pending& p : m_pending) {
            // A second pass, because validate may look at other components whose fields were
            // filled later in the first pass. Components without a "fields" entry are checked as
            // well.
            auto* c = dynamic_cast<Component*>(resolveObject(p.component));
            std::string e;
            if (c && !c->validate(e)) return fail(p.file, p.path, c->typeName() + ": " + (e.empty() ? "invalid" : e));
        }
        return true;
    }

    const std::vector<GameObject*>& roots() const { return m_roots; }
    // Hands the roots to the caller, who must make them live or free them; the destructor leaves
    // them alone from now on.
    std::vector<GameObject*> release() {
        m_kept = true;
        return m_roots;
    }
    size_t pendingCount() const { return m_pending.size(); }

    // Reference lookup (LoaderIO).
    Object* lookup(const Json& j, std::string& err) {
        // Accepts null, a path such as "A/B#1/C", or an object with "path", "type", "index" and
        // "template". First the object is found, in a template or among the loaded roots, and then
        // the component on it if a type is given. Null with an empty `err` is a valid null
        // reference.
        if (j.is_null()) return nullptr;
        std::string path;
        std::string type;
        int index = 0;
        GameObject* base = nullptr;
        if (j.is_string()) {
            path = j.get<std::string>();
        } else if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it) {
                const std::string& k = it.key();
                if (k == "path" && it->is_string()) path = it->get<std::string>();
                else if (k == "type" && it->is_string()) type = it->get<std::string>();
                else if (k == "index" && it->is_number_integer()) {
                    // Checked at full width before narrowing to int. 4294967296 would otherwise
                    // turn into 0 and quietly pick the first component; negative numbers are
                    // refused too.
                    if (it->is_number_unsigned() ? it->get<uint64_t>() > uint64_t(INT32_MAX)
                                                 : it->get<int64_t>() < 0 || it->get<int64_t>() > INT32_MAX) {
                        err = "component index " + it->dump() + " is out of range";
                        return nullptr;
                    }
                    index = int(it->get<int64_t>());
                }
                else if (k == "template" && it->is_string()) {
                    // May start a nested load. templates::load notices when that chain leads back
                    // to a template still being loaded and answers null, which becomes an error
                    // here.
                    base = templates::load(it->get<std::string>());
                    if (!base) {
                        err = "template \"" + it->get<std::string>() + "\" cannot be loaded";
                        return nullptr;
                    }
                } else {
                    err = "bad reference key \"" + k + "\"";
                    return nullptr;
                }
            }
        } else {
            err = "a reference is a path, an object or null";
            return nullptr;
        }
        GameObject* g = nullptr;
        if (base) {
            // Without a path the reference means the template's root; otherwise the path is
            // searched below that root.
            g = path.empty() ? base : nullptr;
            if (!g) {
                Transform* t = base->transform().find(path);
                g = t ? &t->gameObject() : nullptr;
            }
        } else {
            // The scope is part of the key because the same path can mean different objects:
            // "Door" in a file included twice is "1\nDoor" for one copy and "2\nDoor" for the
            // other.
            const std::string key = std::to_string(m_lookupScope) + "\n" + path;
            if (auto hit = m_pathCache.find(key); hit != m_pathCache.end()) {
                g = hit->second;
            } else {
                // Scope 0 is the whole load and needs no search of its own. For an included file
                // its own roots are tried first, and the search below over the full list lets it
                // also refer to objects outside itself.
                if (m_lookupScope > 0 && m_lookupScope < m_scopes.size()) {
                    const Scope& sc = m_scopes[m_lookupScope];
                    const std::vector<GameObject*> own(m_roots.begin() + long(sc.first), m_roots.begin() + long(sc.last));
                    g = detail::findByPath(own, path, false);
                }
                if (!g) g = detail::findByPath(m_roots, path, false);
                // Misses are not stored; a dangling reference refuses the load anyway.
                if (g) m_pathCache.emplace(key, g);
            }
        }
        if (!g) {
            err = "dangling reference \"" + path + "\"";
            return nullptr;
        }
        if (type.empty()) return g;
        const ComponentType* ct = components::find(type);
        if (!ct || !ct->info) {
            err = "unknown component type \"" + type + "\" in a reference";
            return nullptr;
        }
        int seen = 0;
        // Compares exact classes, so a derived class does not count, which matches how
        // componentPart numbers them. `seen` advances on a match alone: for index 1 the first
        // match compares 0 and is passed over, the second is returned.
        for (const auto& c : g->components())
            if (typeid(*c) == *ct->info && seen++ == index) return c.get();
        err = "dangling reference: \"" + g->transform().path() + "\" has no " + type + " #" + std::to_string(index);
        return nullptr;
    }

private:
    struct Pending {
        // An id and not a pointer, resolved again when the fields are assigned.
        ObjectId component;
        // Points into a parsed document, either one in m_docs or the top document held by the
        // caller, which must outlive assignFields. Null when the entry has no "fields".
        const Json* fields;
        std::string file;
        std::string path;
        size_t scope;
    };
    // Roots of one included file (m_roots[first, last)); paths written in that file
    // look there first, so a file included twice refers to its own copy.
    struct Scope {
        size_t first;
        size_t last;
    };

    bool fail(const std::string& file, const std::string& path, const std::string& what, Code why = Code::BadData) {
        // The first failure is the most precise one; outer levels that fail in turn do not replace
        // it. The false result lets callers write "return fail(...)".
        if (error.empty()) {
            error = "Cannot load \"" + file + "\"";
            if (!path.empty()) error += ": object \"" + path + "\"";
            error += ": " + what;
            code = why;
        }
        return false;
    }

    // Builds an object with its components and children, still inert and with fields unset. On
    // failure the error is recorded and null returned; the outermost call frees the whole partial
    // hierarchy, so the inner calls must not.
    GameObject* buildObject(const Json& j, GameObject* parent, const std::string& file, const std::string& parentPath) {
        if (!j.is_object()) {
            fail(file, parentPath, "an object entry must be a JSON object");
            return nullptr;
        }
        // Bounds on what one load builds: the nesting (each level is a call here) and the
        // objects in all. The game's deepest scene nests 6 levels and holds about 3,000 objects.
        struct Level {
            int& depth;
            explicit Level(int& d) : depth(++d) {}
            // Runs on each way out of the function, so siblings do not add up: the depth counts
            // the calls now open. 64 nested levels pass and the 65th is refused.
            ~Level() { --depth; }
        } level(m_depth);
        if (m_depth > kMaxDepth) {
            fail(file, parentPath, "objects nest deeper than " + std::to_string(kMaxDepth) + " levels", Code::OutOfRange);
            return nullptr;
        }
        // Counts over the whole load, included files as well, because one Loader builds them all.
        // It is checked before the object is created.
        if (++m_objects > kMaxObjects) {
            fail(file, parentPath, "more than " + std::to_string(kMaxObjects) + " objects in one load", Code::OutOfRange);
            return nullptr;
        }
        std::string name = "GameObject";
        if (auto it = j.find("name"); it != j.end()) {
            if (!it->is_string()) {
                fail(file, parentPath, "\"name\" must be a string");
                return nullptr;
            }
            name = it->get<std::string>();
        }
        // Serves error messages only, so equal names get no "#n" here.
        const std::string path = parentPath.empty() ? name : parentPath + "/" + name;
        // Created inert, so no component callback runs while the hierarchy is half built and its
        // fields are unset.
        GameObject* g = Access::newObject(name, true);
        if (!g) {
            fail(file, path, "no engine is running", Code::Unavailable);
            return nullptr;
        }
        if (parent) {
            // Linked before anything else can fail: from here on, freeing the root also frees this
            // child.
            g->transform().setParent(&parent->transform(), false);
        }
        // A root is tracked by the caller; free it if anything below fails.
        auto bail = [&](const std::string& what) -> GameObject* {
            fail(file, path, what);
            // A child is left alone, since it already hangs under its parent and goes when the
            // outermost call frees the root. Freeing it here as well would free it twice.
            if (!parent) Access::freeInert(g);
            return nullptr;
        };
        LoaderIO io(*this);
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string& k = it.key();
            const Json& v = *it;
            // Handled outside this loop: the name is read already, and components and children
            // have to follow in a fixed order, whatever order the keys have.
            if (k == "name" || k == "children" || k == "components") continue;
            if (k == "tag") {
                if (!v.is_string()) return bail("\"tag\" must be a string");
                g->setTag(v.get<std::string>());
            } else if (k == "layer") {
                int layer = -1;
                // Read wide: 4294967297 must not wrap to layer 1.
                if (v.is_number_unsigned()) layer = v.get<uint64_t>() <= 31 ? int(v.get<uint64_t>()) : -1;
                else if (v.is_number_integer()) layer = v.get<int64_t>() >= 0 && v.get<int64_t>() <= 31 ? int(v.get<int64_t>()) : -1;
                else if (v.is_string()) layer = layers::nameToLayer(v.get<std::string>());
                // One range check for the three forms. Values that are neither an integer nor a
                // string, such as 2.5 or true, still have the -1 from above and are refused here.
                if (layer < 0 || layer > 31) return bail("layer " + v.dump() + " names no layer");
                g->setLayer(layer);
            } else if (k == "active") {
                if (!v.is_boolean()) return bail("\"active\" must be true or false");
                g->setActive(v.get<bool>());
            } else if (k == "transform") {
                if (!v.is_object()) return bail("\"transform\" must be an object");
                for (auto t = v.begin(); t != v.end(); ++t) {
                    std::string e;
                    if (t.key() == "position") {
                        Vec3 p;
                        if (!FieldCodec<Vec3>::read(p, *t, io, e)) return bail("transform position: " + e);
                        g->transform().setLocalPosition(p);
                    } else if (t.key() == "rotation") {
                        Quat q;
                        if (!FieldCodec<Quat>::read(q, *t, io, e)) return bail("transform rotation: " + e);
                        g->transform().setLocalRotation(q);
                    } else if (t.key() == "scale") {
                        Vec3 s;
                        if (!FieldCodec<Vec3>::read(s, *t, io, e)) return bail("transform scale: " + e);
                        g->transform().setLocalScale(s);
                    } else {
                        return bail("unknown transform key \"" + t.key() + "\"");
                    }
                }
            } else {
                return bail("unknown key \"" + k + "\"");
            }
        }
        if (auto it = j.find("components"); it != j.end()) {
            if (!it->is_array()) return bail("\"components\" must be an array");
            for (const Json& cj : *it) {
                if (!cj.is_object() || !cj.contains("type") || !cj["type"].is_string())
                    return bail("a component needs a \"type\"");
                const std::string type = cj["type"].get<std::string>();
                const ComponentType* ct = components::find(type);
                if (!ct || !ct->create) return bail("unknown component \"" + type + "\"");
                // Each object has its transform from the start, so a second one from this list is
                // refused.
                if (ct->info && *ct->info == typeid(Transform)) return bail("the transform is given by \"transform\"");
                for (auto k = cj.begin(); k != cj.end(); ++k)
                    if (k.key() != "type" && k.key() != "fields")
                        return bail(type + ": unknown key \"" + k.key() + "\"");
                Component* c = Access::attachInert(*g, ct->create());
                const Json* fields = nullptr;
                if (auto f = cj.find("fields"); f != cj.end()) {
                    if (!f->is_object()) return bail(type + ": \"fields\" must be an object");
                    // Only the address is kept. The values are read in assignFields, when the
                    // objects they may refer to exist.
                    fields = &*f;
                }
                // Recorded even without fields, because the validate pass in assignFields goes
                // through this list.
                m_pending.push_back({c->id(), fields, file, path, m_buildScope});
            }
        }
        if (auto it = j.find("children"); it != j.end()) {
            if (!it->is_array()) return bail("\"children\" must be an array");
            for (const Json& cj : *it)
                if (!buildObject(cj, g, file, path)) {
                    // The child's failure has been recorded already, so there is no further
                    // message; only the root frees anything.
                    if (!parent) Access::freeInert(g);
                    return nullptr;
                }
        }
        return g;
    }

    std::string m_label;
    // Parsed include files, kept because entries of m_pending point into them.
    std::vector<std::unique_ptr<Json>> m_docs;
    // The bounds are inclusive: 256 includes are allowed and the 257th is refused. The depth bound
    // also limits the recursion of buildObject, and with it the use of the call stack.
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxObjects = 200000;
    static constexpr int kMaxIncludes = 256;
    int m_depth = 0;
    int m_objects = 0;
    int m_includes = 0;
    std::vector<std::string> m_fileStack;
    std::vector<GameObject*> m_roots;
    std::vector<Transform*> m_rootTs;
    std::vector<Pending> m_pending;
    std::unordered_map<std::string, GameObject*> m_pathCache;
    std::vector<Scope> m_scopes{Scope{0, 0}};   // 0: the whole load
    // The two scopes serve different phases: m_buildScope is stamped on components as they are
    // built, and m_lookupScope is set from that stamp while their fields are read.
    size_t m_buildScope = 0;
    size_t m_lookupScope = 0;
    bool m_kept = false;
};

// Defined after Loader because it calls into it, while Loader's own methods create LoaderIO
// objects.
Object* LoaderIO::decode(const Json& j, std::string& err) { return m_loader.lookup(j, err); }

// Loads a whole file inert; the roots, or empty with the refusal logged and in *refused.
std::vector<GameObject*> loadInert(const std::string& path, const Json* docIn, std::string_view label,
                                   Status* refused) {
    // Runs parse, build and assign in that order and stops at the first failure; the Loader's
    // destructor then frees what was built. An empty result is also what a file without objects
    // gives, so a caller that must tell the two apart has to pass `refused`.
    Loader l{std::string(label)};
    Json doc;
    // A document given in memory has no file, so its label takes that place in error messages.
    const std::string file = docIn ? std::string(label) : resolveAssetFile(path);
    bool ok = docIn ? true : l.parseFile(path, doc);
    if (ok) ok = l.buildAll(docIn ? *docIn : doc, file);
    if (ok) ok = l.assignFields();
    if (!ok) {
        const Status why = l.status(file);   // a refusal always says so
        log::error(why.error());
        if (refused) *refused = why;
        return {};
    }
    return l.release();
}

// ---------------------------------------------------------------- copies

class CopyIO final : public RefIO {
public:
    // From each original object, transform and component to its copy. copyInert fills it
    // completely before the first field is copied.
    std::unordered_map<const Object*, Object*> map;
    // A target inside the copied set becomes {"c": n}, a position in m_internal, since JSON cannot
    // hold a pointer. A target outside is written as its id and resolves to the same object again.
    // So a copied door refers to its own copied handle, but to the same player as the original.
    Json encode(const Object* target) override {
        if (!target) return nullptr;
        auto it = map.find(target);
        if (it != map.end()) {
            m_internal.push_back(it->second);
            return Json{{"c", m_internal.size() - 1}};
        }
        const ObjectId id = target->id();
        return Json{{"s", id.slot}, {"g", id.gen}};
    }
    Object* decode(const Json& j, std::string& err) override {
        if (j.is_null()) return nullptr;
        if (j.contains("c")) {
            const size_t i = j["c"].get<size_t>();
            return i < m_internal.size() ? m_internal[i] : nullptr;
        }
        const ObjectId id{j["s"].get<uint32_t>(), j["g"].get<uint32_t>()};
        Object* o = resolveObject(id);
        (void)err;
        return o;
    }

private:
    std::vector<Object*> m_internal;
};

// Works in two passes: first the objects and their empty components, then the field values. A
// field may refer to something later in the hierarchy, and its copy must be in io.map by then. The
// result is inert; the caller makes it live or keeps it as a template.
GameObject* copyInert(const GameObject& original, std::string* error) {
    std::vector<GameObject*> src;
    // Parents come before their children in this list, so the first copy is the root and a
    // parent's copy exists when a child needs it.
    Access::collect(const_cast<GameObject&>(original), src);
    CopyIO io;
    std::vector<std::pair<Component*, Component*>> pairs;
    GameObject* copyRoot = nullptr;
    std::unordered_map<const GameObject*, GameObject*> objMap;
    for (GameObject* s : src) {
        GameObject* c = Access::newObject(s->name(), true);
        if (!c) return nullptr;
        if (!copyRoot) copyRoot = c;
        objMap[s] = c;
        io.map[s] = c;
        io.map[&s->transform()] = &c->transform();
        // The original's own parent is not part of the copy, so the copied root starts without
        // one; instantiate links it where the caller wants it.
        if (Transform* p = s->transform().parent(); p && s != &original)
            c->transform().setParent(&objMap[&p->gameObject()]->transform(), false);
        c->setTag(s->tag());
        c->setLayer(s->layer());
        if (!s->activeSelf()) c->setActive(false);
        Transform& st = s->transform();
        Transform& ct = c->transform();
        ct.setLocalPosition(st.localPosition());
        ct.setLocalRotation(st.localRotation());
        ct.setLocalScale(st.localScale());
        for (const auto& comp : s->components()) {
            if (dynamic_cast<Transform*>(comp.get()) || comp->isDestroying()) continue;
            const ComponentType* t = components::find(typeid(*comp));
            if (!t || !t->create) {
                log::error("Copy of \"" + original.transform().path() + "\": component " + comp->typeName() +
                           " on \"" + s->transform().path() + "\" is not registered and is left out");
                // The rest of the copy goes on. The component does not enter io.map, so a
                // reference to it is written by id, like one to an outside object.
                continue;
            }
            Component* nc = Access::attachInert(*c, t->create());
            io.map[comp.get()] = nc;
            pairs.emplace_back(comp.get(), nc);
        }
    }
    for (auto& [from, to] : pairs) {
        FieldCopier copier(listFields(*from), io);
        // The destination drives the copy: its reflect visits its own fields, and the copier
        // supplies the matching source values.
        to->reflect(copier);
        if (!copier.error.empty()) {
            const std::string e = "Copy of \"" + original.transform().path() + "\": " + from->typeName() + " on \"" +
                                  from->gameObject().transform().path() + "\": " + copier.error;
            log::error(e);
            // A field that fails is reported, but the copy is still finished and returned; a later
            // failure replaces this text.
            if (error) *error = e;
        }
    }
    return copyRoot;
}

}  // namespace

// ---------------------------------------------------------------- instantiate

GameObject* instantiate(const GameObject* original, Transform* parent) {
    if (!original || !Access::impl()) return nullptr;
    GameObject* copy = copyInert(*original, nullptr);
    if (!copy) return nullptr;
    // Linked before going live, so callbacks such as awake already find the copy under its parent.
    if (parent) Access::linkParent(copy->transform(), *parent);
    Access::goLive({copy});
    return copy;
}

GameObject* instantiate(const GameObject* original, Vec3 position, Quat rotation, Transform* parent) {
    if (!original || !Access::impl()) return nullptr;
    GameObject* copy = copyInert(*original, nullptr);
    if (!copy) return nullptr;
    if (parent) Access::linkParent(copy->transform(), *parent);
    // Set after linking, so it applies under the new parent, and before goLive, so the first
    // callbacks see the final pose instead of the original's.
    copy->transform().setPositionAndRotation(position, rotation);
    Access::goLive({copy});
    return copy;
}

// ---------------------------------------------------------------- scene files

std::vector<GameObject*> scenefile::load(const std::string& path, std::string* error) {
    // The error text is set only on a refusal, so an empty list with *error untouched means the
    // file held no objects.
    Status refused;
    std::vector<GameObject*> roots = loadInert(path, nullptr, path, &refused);
    if (!refused && error) *error = refused.error();
    if (!roots.empty()) Access::goLive(roots);
    return roots;
}

// `doc` is read during the call only: the fields are assigned before loadInert returns.
std::vector<GameObject*> scenefile::loadJson(const Json& doc, std::string_view label, std::string* error) {
    Status refused;
    std::vector<GameObject*> roots = loadInert("", &doc, label, &refused);
    if (!refused && error) *error = refused.error();
    if (!roots.empty()) Access::goLive(roots);
    return roots;
}

bool scenefile::toJson(const std::vector<GameObject*>& roots, Json& out, std::string* error) {
    struct Short {
        // A guard object, so the flag is lowered on the early return as well as at the end.
        Short() { detail::g_shortFloats = true; }
        ~Short() { detail::g_shortFloats = false; }
    } shortFloats;
    // One writer and one set of defaults serve the whole list: references between different roots
    // can be written, and the defaults of a type are worked out once.
    WriterIO io(roots);
    Defaults defaults;
    Json list = Json::array();
    for (GameObject* r : roots) {
        if (!r) continue;
        Json o;
        std::string e;
        if (!writeObject(*r, o, io, defaults, e)) {
            if (error) *error = e;
            return false;
        }
        list.push_back(std::move(o));
    }
    // Assigned at the very end; after a failure `out` still holds what it had before.
    out = Json{{"objects", std::move(list)}};
    return true;
}

Status scenefile::save(const std::string& path, const std::vector<GameObject*>& roots) {
    Json doc;
    std::string e;
    // The document is complete before a file is touched, so a reference that cannot be written
    // leaves an existing file unchanged.
    if (!toJson(roots, doc, &e)) return refuse(Code::BadData, "Cannot save \"" + path + "\": " + e);
    return writeJsonFile(path, doc);
}

// ---------------------------------------------------------------- templates

std::string templates::templatePath(std::string_view name) {
    // "props/door" becomes "templates/props/door.json" under the assets folder.
    return settings::assetPath("templates/" + std::string(name) + ".json");
}

// Returns the inert root of a template, reading its file on first use and the engine's table after
// that. The table owns the root, so callers copy it with instantiate and do not free it.
GameObject* templates::load(std::string_view name) {
    Engine::Impl* I = Access::impl();
    if (!I) {
        log::error("Template \"" + std::string(name) + "\" cannot be loaded: no engine is running");
        return nullptr;
    }
    if (auto it = I->templates.find(name); it != I->templates.end()) return it->second;
    const std::string n(name);
    if (!files::isInsideAssets(n)) {
        log::error("Template \"" + n + "\" cannot be loaded: the name lies outside the assets folder");
        return nullptr;
    }
    // Catches a circle between templates. If A refers to B and B to A, the second request for A
    // ends here with null; B's reference then fails, so B is refused, and A after it.
    if (std::find(I->templatesLoading.begin(), I->templatesLoading.end(), n) != I->templatesLoading.end()) {
        log::error("Template \"" + n + "\" refers to itself while loading");
        return nullptr;
    }
    I->templatesLoading.push_back(n);
    const std::string file = templatePath(name);
    std::vector<GameObject*> roots = loadInert(file, nullptr, file, nullptr);
    // Removed after success and failure alike. A failed template is not remembered, so the next
    // request reads the file again.
    I->templatesLoading.erase(std::find(I->templatesLoading.begin(), I->templatesLoading.end(), n));
    if (roots.empty()) return nullptr;
    if (roots.size() != 1) {
        log::error("Cannot load \"" + file + "\": a template holds exactly one root object");
        Access::freeInert(roots);
        return nullptr;
    }
    // The two tables mirror each other, name to root and root to name, and must change together;
    // nameOf depends on the second.
    I->templates[n] = roots[0];
    I->templateNames[roots[0]] = n;
    return roots[0];
}

// Makes a template from an object in memory, without a file. A template already under that name is
// freed first, so pointers to the old root must not be used afterwards.
GameObject* templates::createFrom(const GameObject& original, std::string_view name) {
    Engine::Impl* I = Access::impl();
    if (!I) return nullptr;
    const std::string n(name);
    if (auto it = I->templates.find(n); it != I->templates.end()) {
        I->templateNames.erase(it->second);
        Access::freeInert(it->second);
        I->templates.erase(it);
    }
    GameObject* copy = copyInert(original, nullptr);
    if (!copy) return nullptr;
    I->templates[n] = copy;
    I->templateNames[copy] = n;
    return copy;
}

// Answers for roots only; another part of a template, or an ordinary object, gives an empty
// string. WriterIO therefore climbs to the root before asking.
std::string templates::nameOf(const GameObject* templateRoot) {
    Engine::Impl* I = Access::impl();
    if (!I || !templateRoot) return {};
    auto it = I->templateNames.find(templateRoot);
    return it == I->templateNames.end() ? std::string() : it->second;
}

Status templates::save(const std::string& path, const GameObject* root) {
    if (!root) return refuse(Code::NotFound, "Cannot save \"" + path + "\": no object");
    Json doc;
    std::string e;
    if (!scenefile::toJson({const_cast<GameObject*>(root)}, doc, &e))
        return refuse(Code::BadData, "Cannot save \"" + path + "\": " + e);
    // toJson writes a list, here of exactly one entry. A template file uses the single "object"
    // form, which entriesOf reads as well.
    Json out = Json{{"object", doc["objects"][0]}};
    return writeJsonFile(path, out);
}

// Frees the cached roots, so pointers from earlier calls to load or createFrom end here. Later
// loads read the files again; a template made by createFrom has to be made anew unless it was
// saved.
void templates::clearCache() {
    Engine::Impl* I = Access::impl();
    if (!I) return;
    for (auto& [n, g] : I->templates) Access::freeInert(g);
    I->templates.clear();
    I->templateNames.clear();
}

// ---------------------------------------------------------------- scene manager

namespace {

struct BuilderTable {
    std::map<std::string, SceneManager::Builder, std::less<>> builders;
};
BuilderTable& builders() {
    // Created on first use, so builders can be registered while other static objects are still
    // being set up. The table does not belong to an engine and outlives each one.
    static BuilderTable t;
    return t;
}

}  // namespace

// State of one background load, advanced by endOfFrameLoads. `entries` and the loader's pending
// fields point into `doc`, so the job is held by shared_ptr and stays in place. `roots` is empty
// until the fields are assigned.
struct Engine::Impl::AsyncJob {
    AsyncLoad* load = nullptr;
    std::string name;
    bool isBuilder = false;
    int stage = 0;                          // 0 parse, 1 build, 2 fields, 3 ready
    Json doc;
    std::string file;
    std::unique_ptr<Loader> loader;
    std::vector<const Json*> entries;
    size_t next = 0;
    std::vector<GameObject*> roots;
};

struct SceneManagerAccess {
    static void setProgress(AsyncLoad& a, float p) { a.m_progress = p; }
    static void setDone(AsyncLoad& a) {
        a.m_done = true;
        a.m_progress = 1.0f;
    }
    // Leaves progress and the done flag alone: a failed load does not count as done.
    static void setFailed(AsyncLoad& a, const Status& why) {
        a.m_failed = true;
        a.m_code = why.code();
        a.m_error = why.error();
    }
    static void setName(AsyncLoad& a, std::string n) { a.m_name = std::move(n); }
};

// Gives one spelling for each scene: "levels//one/" and "levels/x/../one" both become
// "levels/one". Names that are absolute or climb upwards come back as given, so the later checks
// and messages show what the caller wrote.
std::string SceneManager::canonicalName(std::string_view name) {
    if (name.empty()) return {};
    const fs::path p = fs::path(std::string(name)).lexically_normal();
    std::string plain = p.generic_string();
    while (!plain.empty() && plain.back() == '/') plain.pop_back();
    if (plain.empty() || plain == "." || p.is_absolute() || plain == ".." || plain.rfind("../", 0) == 0)
        return std::string(name);
    return plain;
}

std::string SceneManager::scenePath(std::string_view name) {
    return settings::assetPath("scenes/" + std::string(name) + ".json");
}

// A builder is asked first and wins over a file of the same name; endOfFrameLoads chooses in the
// same order.
bool SceneManager::sceneExists(std::string_view given) {
    const std::string name = canonicalName(given);
    if (builders().builders.count(name)) return true;
    return files::isInsideAssets(name) && assets::isFile(scenePath(name));
}

// Replaces a builder already under that name. The name is stored as given while the loading calls
// look up the canonical form, so register that form.
void SceneManager::registerBuilder(std::string_view name, Builder fn) {
    builders().builders[std::string(name)] = std::move(fn);
}

void SceneManager::unregisterBuilder(std::string_view name) { builders().builders.erase(std::string(name)); }

namespace {

// Ok when a builder or a file exists for the (canonical) name; else the refusal, logged:
// Code::RefusedPath for a name that climbs out of the scenes folder, Code::NotFound otherwise.
Status refuseUnknown(const std::string& name) {
    if (SceneManager::sceneExists(name)) return Status::ok();
    return refuse(files::isInsideAssets(name) ? Code::NotFound : Code::RefusedPath,
                  "Scene \"" + name + "\" cannot be loaded: there is no " + SceneManager::scenePath(name));
}

// Outcome of the last loadScene request that was carried out. Asynchronous loads report through
// their AsyncLoad and do not touch it.
SceneManager::LoadOutcome& lastPlainLoad() {
    static SceneManager::LoadOutcome outcome;
    return outcome;
}

}  // namespace

Status SceneManager::loadScene(std::string_view given) {
    // Notes the request only; the switch takes place in endOfFrameLoads. Ok means the scene
    // exists, not that it loaded, which lastLoad tells later. A second request before then
    // replaces the first, while a refused one leaves it standing.
    const std::string name = canonicalName(given);
    Engine::Impl* I = Access::impl();
    if (!I) return refuse(Code::Unavailable, "Scene \"" + std::string(name) + "\" cannot be loaded: no engine is running");
    if (Status unknown = refuseUnknown(name); !unknown) return unknown;
    I->pendingLoad = std::string(name);
    return Status::ok();
}

const SceneManager::LoadOutcome& SceneManager::lastLoad() { return lastPlainLoad(); }

// Does not return null: a refusal comes back as an AsyncLoad already marked failed. The engine
// owns the handles and keeps them after the load is over, so callers may go on reading them.
AsyncLoad* SceneManager::loadSceneAsync(std::string_view given) {
    const std::string name = canonicalName(given);
    Engine::Impl* I = Access::impl();
    if (!I) {
        // Without an engine there is nothing to own a handle, so such calls share this one.
        static AsyncLoad orphan;
        const Status refused =
            refuse(Code::Unavailable, "Scene \"" + std::string(name) + "\" cannot be loaded: no engine is running");
        SceneManagerAccess::setFailed(orphan, refused);
        return &orphan;
    }
    I->asyncLoads.push_back(std::make_unique<AsyncLoad>());
    AsyncLoad* a = I->asyncLoads.back().get();
    SceneManagerAccess::setName(*a, std::string(name));
    if (Status unknown = refuseUnknown(name); !unknown) {
        SceneManagerAccess::setFailed(*a, unknown);
        return a;
    }
    auto job = std::make_shared<Engine::Impl::AsyncJob>();
    job->load = a;
    job->name = std::string(name);
    job->isBuilder = builders().builders.count(job->name) > 0;
    // Jobs are worked off one at a time, in the order they were requested.
    I->asyncJobs.push_back(std::move(job));
    return a;
}

std::string SceneManager::activeSceneName() {
    Engine::Impl* I = Access::impl();
    return I ? I->activeScene : std::string();
}

// Also true while a finished job waits for allowSceneActivation, since it stays in the queue until
// it is switched in.
bool SceneManager::loadPending() {
    Engine::Impl* I = Access::impl();
    return I && (I->pendingLoad || !I->asyncJobs.empty());
}

namespace {

// Switches scenes: the new scene's objects are built (or given), the old scene goes,
// then the new one goes live.
void switchTo(Engine::Impl& I, const std::string& name, std::vector<GameObject*> staged, bool runBuilder) {
    I.destroyAll(true);
    // Set before the builder or the new objects run, so their callbacks already see the new
    // scene's name.
    I.activeScene = name;
    if (runBuilder) {
        auto it = builders().builders.find(name);
        // If the builder was unregistered after the request, nothing is built and the new scene is
        // left without objects of its own.
        if (it != builders().builders.end() && it->second) {
            const SceneManager::Builder fn = it->second;   // the builder may re-register
            fn();
        }
    } else {
        Access::goLive(staged);
    }
}

}  // namespace

// Carries out a requested plain load completely, then moves the front asynchronous job on by one
// stage. At most one scene switch happens per call.
void Engine::Impl::endOfFrameLoads() {
    bool switched = false;
    if (pendingLoad) {
        // Copied and cleared before the switch: a loadScene call from a callback during it is then
        // a new request, kept for the next time.
        const std::string name = *pendingLoad;
        pendingLoad.reset();
        const bool isBuilder = builders().builders.count(name) > 0;
        std::vector<GameObject*> staged;
        Status loaded;   // a file with no objects loads an empty scene
        if (!isBuilder) {
            // The new scene is built inert while the old one still stands, so a refusal costs
            // nothing but the message.
            staged = loadInert(SceneManager::scenePath(name), nullptr, SceneManager::scenePath(name), &loaded);
            if (!loaded) log::error("Scene \"" + name + "\" was not loaded; the current scene stays");
        }
        const bool ok = loaded.isOk();
        // Recorded before the switch, so a builder or a callback of the new scene can already read
        // it through lastLoad.
        lastPlainLoad() = {name, loaded};
        if (ok) {
            switchTo(*this, name, std::move(staged), isBuilder);
            for (const auto& s : engine->m_subsystems) s->onSceneLoaded(name);
            switched = true;
        }
    }
    if (asyncJobs.empty()) return;
    AsyncJob& job = *asyncJobs.front();
    // The pop comes last because it destroys the job, and with it the Loader passed in, which
    // frees the objects built so far. Callers must return at once and not use `job` again.
    auto failJob = [&](const Loader& refused) {
        const Status why = refused.status(job.file);
        log::error(why.error());
        log::error("Scene \"" + job.name + "\" was not loaded; the current scene stays");
        SceneManagerAccess::setFailed(*job.load, why);
        asyncJobs.pop_front();
    };
    if (job.isBuilder) {
        // A builder has no file to prepare, so its job is ready straight away.
        job.stage = 3;
    }
    switch (job.stage) {
    case 0: {
        job.loader = std::make_unique<Loader>(job.name);
        job.file = SceneManager::scenePath(job.name);
        if (!job.loader->parseFile(job.file, job.doc)) return failJob(*job.loader);
        // Entries of the top level; includes are built with their entry.
        if (!job.loader->entriesOf(job.doc, job.file, job.entries)) return failJob(*job.loader);
        job.stage = 1;
        SceneManagerAccess::setProgress(*job.load, 0.3f);
        return;
    }
    case 1: {
        // Limits the entries built per call to spread the work over frames. 80 entries take three
        // calls (32, 64, 80), with progress 0.5, 0.7 and 0.8. An include counts as one entry
        // however much it holds.
        const size_t chunk = 32;
        for (size_t n = 0; n < chunk && job.next < job.entries.size(); ++n, ++job.next)
            if (!job.loader->buildEntry(*job.entries[job.next], job.file, 0)) return failJob(*job.loader);
        const float frac = job.entries.empty() ? 1.0f : float(job.next) / float(job.entries.size());
        SceneManagerAccess::setProgress(*job.load, 0.3f + 0.5f * frac);
        if (job.next >= job.entries.size()) job.stage = 2;
        return;
    }
    case 2: {
        // Done in one step and only after the last entry, since a reference may lead to an object
        // from any entry.
        if (!job.loader->assignFields()) return failJob(*job.loader);
        job.roots = job.loader->release();
        // After release() the Loader no longer owns the roots; dropping it frees the parsed
        // includes.
        job.loader.reset();
        job.stage = 3;
        SceneManagerAccess::setProgress(*job.load, 0.9f);
        return;
    }
    default: break;
    }
    SceneManagerAccess::setProgress(*job.load, 0.9f);
    // A job that is not allowed to switch yet stays at the front with progress 0.9, and the jobs
    // behind it wait. If a plain load has switched in this call, the job waits for the next one,
    // so the scene just loaded is not replaced at once.
    if (!job.load->allowSceneActivation || switched) return;
    // Holds the job while it is taken off the queue. Callbacks during the switch may queue new
    // loads or ask loadPending, and must not find this job still waiting.
    std::shared_ptr<AsyncJob> done = asyncJobs.front();
    asyncJobs.pop_front();
    switchTo(*this, done->name, std::move(done->roots), done->isBuilder);
    // Marked done after the switch and before the subsystems hear of it, so they find a finished
    // load.
    SceneManagerAccess::setDone(*done->load);
    for (const auto& s : engine->m_subsystems) s->onSceneLoaded(done->name);
}

Engine::Impl::~Impl() = default;

void detail::scenesOnEngineGone(Engine::Impl& I) {
    // Staged scenes and templates are inert: freed without callbacks.
    for (auto& job : I.asyncJobs) Access::freeInert(job->roots);
    // Jobs still being built have no `roots` yet; their objects belong to the Loader, whose
    // destructor frees them when the job goes here.
    I.asyncJobs.clear();
    for (auto& [n, g] : I.templates) Access::freeInert(g);
    I.templates.clear();
    I.templateNames.clear();
    // The record is static and would otherwise carry over to the next engine.
    lastPlainLoad() = {};
}

}  // namespace platform
