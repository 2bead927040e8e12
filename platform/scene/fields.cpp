// Fields and methods by name, and the value codecs that need no templates.
#include "platform/scene/fields.h"

#include "platform/core/files.h"
#include "platform/scene/scene.h"

#include <charconv>
#include <cstdlib>
#include <typeindex>
#include <filesystem>
#include <unordered_map>

namespace platform {

namespace detail {
// Set while a file is written, so floats come out as their shortest text.
thread_local bool g_shortFloats = false;
}  // namespace detail

Json detail::floatJson(float v) {
    if (!g_shortFloats || !std::isfinite(v)) return double(v);
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) return double(v);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

bool detail::readFloats(const Json& j, float* out, int n, std::string& err) {
    if (!j.is_array() || int(j.size()) != n) {
        err = "expected an array of " + std::to_string(n) + " numbers";
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (!j[size_t(i)].is_number()) {
            err = "expected an array of " + std::to_string(n) + " numbers";
            return false;
        }
        out[i] = j[size_t(i)].get<float>();
    }
    return true;
}

bool FieldCodec<Quat>::read(Quat& q, const Json& j, RefIO&, std::string& e) {
    if (j.is_array() && j.size() == 3) {
        float d[3];
        if (!detail::readFloats(j, d, 3, e)) return false;
        q = Quat::euler(d[0], d[1], d[2]);
        return true;
    }
    float v[4];
    if (!detail::readFloats(j, v, 4, e)) {
        e = "expected [x, y, z, w] or Euler degrees [x, y, z]";
        return false;
    }
    q = {v[0], v[1], v[2], v[3]};
    if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0) q = Quat::identity();
    return true;
}

bool FieldCodec<Color>::read(Color& c, const Json& j, RefIO&, std::string& e) {
    float v[4] = {0, 0, 0, 1};
    if (j.is_array() && j.size() == 3) {
        if (!detail::readFloats(j, v, 3, e)) return false;
    } else if (!detail::readFloats(j, v, 4, e)) {
        e = "expected [r, g, b] or [r, g, b, a]";
        return false;
    }
    c = {v[0], v[1], v[2], v[3]};
    return true;
}

// ---------------------------------------------------------------- references

Json detail::encodeObjectRef(const Object* target, RefIO& io) { return io.encode(target); }

// An empty path escapes nothing: the asset's own loader refuses it with its reason
// (a material made in code and never saved, say).
bool detail::assetPathInside(const std::string& path) { return path.empty() || files::isInsideAssets(path); }

Object* detail::decodeObjectRef(const Json& j, RefIO& io, const std::type_info& want, bool wantGameObject,
                                bool wantTransform, const std::function<Object*(GameObject&)>& pickComponent,
                                std::string& error) {
    error.clear();
    Object* raw = io.decode(j, error);
    if (!error.empty() || !raw) return nullptr;
    GameObject* g = dynamic_cast<GameObject*>(raw);
    if (!g)
        if (auto* c = dynamic_cast<Component*>(raw)) {
            if (typeid(*c) == want) return c;
            g = &c->gameObject();
        }
    if (!g) return nullptr;
    if (wantGameObject) return g;
    if (wantTransform) return &g->transform();
    Object* o = pickComponent ? pickComponent(*g) : nullptr;
    if (!o) error = refMismatch(raw, want);
    return o;
}

std::string detail::refMismatch(const Object* o, const std::type_info& wanted) {
    const ComponentType* t = components::find(wanted);
    const std::string want = t ? t->name : std::string(wanted.name());
    std::string what;
    if (auto* g = dynamic_cast<const GameObject*>(o)) {
        what += '"';
        what += g->transform().path();
        what += '"';
    } else if (auto* c = dynamic_cast<const Component*>(o)) {
        what += c->typeName();
        what += " on \"";
        what += c->gameObject().transform().path();
        what += '"';
    } else {
        what += '?';
    }
    what += " has no ";
    what += want;
    return what;
}

// ---------------------------------------------------------------- records

namespace {

class RecordWriter final : public Fields {
public:
    RecordWriter(Json& out, RefIO& io) : m_out(out), m_io(io) {}

protected:
    void field(std::string_view name, void* ptr, WriteFn write, ReadFn, CopyFn) override {
        Json v;
        write(ptr, v, m_io);
        m_out[std::string(name)] = std::move(v);
    }

private:
    Json& m_out;
    RefIO& m_io;
};

class RecordReader final : public Fields {
public:
    RecordReader(const Json& in, RefIO& io) : m_in(in), m_io(io) {}
    std::string error;
    size_t matched = 0;

protected:
    void field(std::string_view name, void* ptr, WriteFn, ReadFn read, CopyFn) override {
        if (!error.empty()) return;
        auto it = m_in.find(std::string(name));
        if (it == m_in.end()) return;
        ++matched;
        std::string e;
        if (!read(ptr, *it, m_io, e)) error = "field \"" + std::string(name) + "\": " + e;
    }

private:
    const Json& m_in;
    RefIO& m_io;
};

class FieldLister final : public Fields {
public:
    std::vector<FieldInfo> fields;

protected:
    void field(std::string_view name, void* ptr, WriteFn write, ReadFn read, CopyFn copy) override {
        fields.push_back({std::string(name), ptr, write, read, copy});
    }
};

class MethodLister final : public Fields {
public:
    std::unordered_map<std::string, MethodFn> methods;

protected:
    void field(std::string_view, void*, WriteFn, ReadFn, CopyFn) override {}
    void addMethod(std::string_view name, MethodFn fn) override { methods[std::string(name)] = std::move(fn); }
};

}  // namespace

void detail::writeRecord(const std::function<void(Fields&)>& reflect, Json& j, RefIO& io) {
    j = Json::object();
    RecordWriter w(j, io);
    reflect(w);
}

bool detail::readRecord(const std::function<void(Fields&)>& reflect, const Json& j, RefIO& io, std::string& err) {
    if (!j.is_object()) {
        err = "expected an object of fields";
        return false;
    }
    RecordReader r(j, io);
    reflect(r);
    if (!r.error.empty()) {
        err = r.error;
        return false;
    }
    if (r.matched != j.size()) {
        // Name the first key the record does not have.
        FieldLister l;
        reflect(l);
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool known = false;
            for (const auto& f : l.fields) known = known || f.name == it.key();
            if (!known) {
                err = "unknown field \"" + it.key() + "\"";
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- listing

std::vector<FieldInfo> listFields(Component& c) {
    FieldLister l;
    c.reflect(l);
    return std::move(l.fields);
}

namespace {
const std::unordered_map<std::string, Fields::MethodFn>& methodsOf(Component& c) {
    // Methods are the same for every instance of a type: list them once.
    static std::unordered_map<std::type_index, std::unordered_map<std::string, Fields::MethodFn>> cache;
    const std::type_index key(typeid(c));
    auto it = cache.find(key);
    if (it == cache.end()) {
        MethodLister l;
        c.reflect(l);
        it = cache.emplace(key, std::move(l.methods)).first;
    }
    return it->second;
}
}  // namespace

Fields::MethodFn findMethod(Component& c, std::string_view name) {
    const auto& m = methodsOf(c);
    auto it = m.find(std::string(name));
    return it == m.end() ? Fields::MethodFn{} : it->second;
}

bool hasMethod(Component& c, std::string_view name) { return bool(findMethod(c, name)); }

// ---------------------------------------------------------------- method arguments

bool Fields::parseArg(const MethodArg& a, int& v, std::string& err) {
    if (!a.present || a.text.empty()) {
        v = 0;
        return true;
    }
    const char* b = a.text.data();
    const char* e = b + a.text.size();
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) {
        err = "argument \"" + a.text + "\" is not an integer";
        return false;
    }
    return true;
}

bool Fields::parseArg(const MethodArg& a, float& v, std::string& err) {
    if (!a.present || a.text.empty()) {
        v = 0;
        return true;
    }
    char* end = nullptr;
    const float f = std::strtof(a.text.c_str(), &end);
    if (end != a.text.c_str() + a.text.size()) {
        err = "argument \"" + a.text + "\" is not a number";
        return false;
    }
    v = f;
    return true;
}

bool Fields::parseArg(const MethodArg& a, bool& v, std::string& err) {
    if (!a.present || a.text.empty()) {
        v = false;
        return true;
    }
    if (a.text == "true" || a.text == "1" || a.text == "True") v = true;
    else if (a.text == "false" || a.text == "0" || a.text == "False") v = false;
    else {
        err = "argument \"" + a.text + "\" is not true or false";
        return false;
    }
    return true;
}

bool Fields::parseArg(const MethodArg& a, std::string& v, std::string&) {
    v = a.present ? a.text : std::string();
    return true;
}

}  // namespace platform
