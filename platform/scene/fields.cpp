// Fields and methods by name, and the value codec: every field type to and from JSON.
#include "platform/scene/fields.h"

#include "platform/core/files.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <typeindex>
#include <filesystem>
#include <unordered_map>

namespace platform {

namespace detail {
// Set while a file is written, so floats come out as their shortest text.
thread_local bool g_shortFloats = false;
}  // namespace detail

// The plain path widens the float, so 0.1f becomes 0.10000000149011612. With the flag set, the
// float goes through its shortest text, "0.1", and back to the double nearest that text, which
// prints as 0.1 again. NaN and infinity skip this, having no decimal digits to shorten.
Json detail::floatJson(float v) {
    if (!g_shortFloats || !std::isfinite(v)) return double(v);
    char buf[32];
    // to_chars writes no terminator, which strtod needs. The shortest text of a float is about 15
    // characters, as in -1.1754944e-38, so the buffer has room for one.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) return double(v);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

namespace {

// Stores each number as soon as it is checked. When a later one is refused, those before it are
// already in `out`: [1, 2, "x"] leaves the first two changed.
bool readFloats(const Json& j, float* out, int n, std::string& err) {
    if (!j.is_array() || int(j.size()) != n) {
        err = "expected an array of " + std::to_string(n) + " numbers";
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (!j[size_t(i)].is_number()) {
            err = "expected an array of " + std::to_string(n) + " numbers";
            return false;
        }
        const double d = j[size_t(i)].get<double>();
        // Checked before the cast, as converting a double beyond the float range is undefined:
        // 1e39 is refused here, the limit being about 3.4e38.
        if (std::fabs(d) > double(std::numeric_limits<float>::max())) {
            err = j[size_t(i)].dump() + " is outside the range of a float";
            return false;
        }
        out[i] = float(d);
    }
    return true;
}

// Quaternions are written as [x, y, z, w]; a three-element array reads as Euler degrees.
bool readQuat(Quat& q, const Json& j, std::string& e) {
    // The length alone picks the form. Three numbers are Euler degrees, and anything else is held
    // to the four-number form, whose error names both.
    if (j.is_array() && j.size() == 3) {
        float d[3];
        if (!readFloats(j, d, 3, e)) return false;
        q = Quat::euler(d[0], d[1], d[2]);
        return true;
    }
    float v[4];
    if (!readFloats(j, v, 4, e)) {
        e = "expected [x, y, z, w] or Euler degrees [x, y, z]";
        return false;
    }
    q = {v[0], v[1], v[2], v[3]};
    // Four zeros describe no rotation, so they become the identity. Other values are stored as
    // read, without being normalised here.
    if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0) q = Quat::identity();
    return true;
}

// Colours are [r, g, b] or [r, g, b, a], 0..1.
bool readColor(Color& c, const Json& j, std::string& e) {
    // The alpha preset here survives the three-number form, which fills only the first three
    // slots: [1, 0, 0] gives opaque red, (1, 0, 0, 1).
    float v[4] = {0, 0, 0, 1};
    if (j.is_array() && j.size() == 3) {
        if (!readFloats(j, v, 3, e)) return false;
    } else if (!readFloats(j, v, 4, e)) {
        e = "expected [r, g, b] or [r, g, b, a]";
        return false;
    }
    c = {v[0], v[1], v[2], v[3]};
    return true;
}

// "[i]: err" (built by appending: GCC 12 warns falsely on literal + string temporaries).
std::string atIndex(size_t i, const std::string& err) {
    // Each level of nesting puts its own index in front while the error travels outwards, so
    // element 0 of list 2 reads "[2]: [0]: ...".
    std::string s = "[";
    s += std::to_string(i);
    s += "]: ";
    s += err;
    return s;
}

}  // namespace

// ---------------------------------------------------------------- references

// An empty path escapes nothing: the asset's own loader refuses it with its reason
// (a material made in code and never saved, say).
bool detail::assetPathInside(const std::string& path) { return path.empty() || files::isInsideAssets(path); }

std::string detail::refMismatch(const Object* o, const std::type_info& wanted) {
    // A wanted type the component registry does not know falls back on its type_info name, which
    // depends on the compiler and may be mangled.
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
        // Null lands here as well as an object that is neither kind, since dynamic_cast of null
        // gives null.
        what += '?';
    }
    what += " has no ";
    what += want;
    return what;
}

// ---------------------------------------------------------------- records

namespace {

// Handed to a type's reflect, which calls field() for each member it declares. Nested records come
// back through writeValue to a new writer of their own.
class RecordWriter final : public Fields {
public:
    RecordWriter(Json& out, RefIO& io) : m_out(out), m_io(io) {}

protected:
    void field(std::string_view name, void* ptr, const FieldType& type, CopyFn) override {
        Json v;
        detail::writeValue(type, ptr, v, m_io);
        m_out[std::string(name)] = std::move(v);
    }

private:
    Json& m_out;
    RefIO& m_io;
};

// field() cannot return a failure, so the first one is kept in `error` and later fields are
// skipped. A field absent from the JSON keeps the value it had, which lets a file list only some
// of them.
class RecordReader final : public Fields {
public:
    RecordReader(const Json& in, RefIO& io) : m_in(in), m_io(io) {}
    std::string error;
    size_t matched = 0;

protected:
    void field(std::string_view name, void* ptr, const FieldType& type, CopyFn) override {
        if (!error.empty()) return;
        auto it = m_in.find(std::string(name));
        if (it == m_in.end()) return;
        // Counted for readRecord, which compares the total with the number of keys to learn
        // whether the JSON holds a name the record lacks.
        ++matched;
        std::string e;
        if (!detail::readValue(type, ptr, *it, m_io, e)) error = "field \"" + std::string(name) + "\": " + e;
    }

private:
    const Json& m_in;
    RefIO& m_io;
};

// Copies no values: each entry points into the object that was reflected, so the list is of use
// only while that object lives and stays where it is.
class FieldLister final : public Fields {
public:
    std::vector<FieldInfo> fields;

protected:
    void field(std::string_view name, void* ptr, const FieldType& type, CopyFn copy) override {
        fields.push_back({std::string(name), ptr, &type, copy});
    }
};

class MethodLister final : public Fields {
public:
    std::unordered_map<std::string, MethodFn> methods;

protected:
    // Assigning through [] means that a name added twice keeps the later function.
    void addMethod(std::string_view name, MethodFn fn) override { methods[std::string(name)] = std::move(fn); }
};

// Nested records: fields by name inside a JSON object.
void writeRecord(const FieldType& type, void* record, Json& j, RefIO& io) {
    // Made an object before anything is written, so a record without fields comes out as {} and
    // not null, which readRecord would refuse.
    j = Json::object();
    RecordWriter w(j, io);
    type.reflect(record, w);
}

bool readRecord(const FieldType& type, void* record, const Json& j, RefIO& io, std::string& err) {
    if (!j.is_object()) {
        err = "expected an object of fields";
        return false;
    }
    RecordReader r(j, io);
    type.reflect(record, r);
    if (!r.error.empty()) {
        err = r.error;
        return false;
    }
    // The second reflection is needed only when the counts differ. With fields "speed" and "mass",
    // {"speed": 1, "sped": 2} matches 1 of 2 keys, and the search below then names "sped". The
    // count relies on a record declaring each name once.
    if (r.matched != j.size()) {
        // Name the first key the record does not have.
        FieldLister l;
        type.reflect(record, l);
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

// A reference names an object of the file or copy; the field takes the object itself
// when it is of the wanted type, else the GameObject, its Transform or a component on it.
bool readRef(const FieldType& type, void* ref, const Json& j, RefIO& io, std::string& err) {
    // decode reports failure through err alone, as a null object is also a valid answer. Text left
    // over from an earlier call would be taken for a failure.
    err.clear();
    Object* raw = io.decode(j, err);
    if (!err.empty()) return false;
    Object* o = type.castRef(raw);
    // Only an object that was found but does not fit is a mismatch. A null one passes on to setRef
    // and clears the field.
    if (raw && !o) {
        err = detail::refMismatch(raw, *type.refType);
        return false;
    }
    type.setRef(ref, o);
    return true;
}

bool readAsset(const FieldType& type, void* asset, const Json& j, std::string& err) {
    // Null is what writeValue puts down for a field without an asset, so it resets the field and
    // loads nothing.
    if (j.is_null()) {
        type.resetAsset(asset);
        return true;
    }
    // Takes a bare path as well as the {"asset": path} form that writeValue produces.
    std::string path;
    if (j.is_string()) path = j.get<std::string>();
    else if (j.is_object() && j.contains("asset") && j["asset"].is_string()) path = j["asset"].get<std::string>();
    else {
        err = "expected an asset path";
        return false;
    }
    // Comes before loadAsset, so a path leading out of the assets folder is refused before the
    // loader sees it.
    if (!detail::assetPathInside(path)) {
        err = "asset path \"" + path + "\" lies outside the assets folder";
        return false;
    }
    return type.loadAsset(asset, path, err);
}

// Context for readList, which takes a plain function and a void pointer and so cannot be given a
// capturing lambda. It points at readValue's own arguments and must not be kept beyond that call.
struct ListFill {
    const FieldType* element;
    const Json* items;
    RefIO* io;
    std::string* err;

    static bool fill(void* self, void* element, size_t i) {
        auto& f = *static_cast<ListFill*>(self);
        if (detail::readValue(*f.element, element, (*f.items)[i], *f.io, *f.err)) return true;
        *f.err = atIndex(i, *f.err);
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------- the codec

void detail::writeValue(const FieldType& type, const void* value, Json& j, RefIO& io) {
    using Kind = FieldType::Kind;
    switch (type.kind) {
    case Kind::Bool: j = *static_cast<const bool*>(value); return;
    case Kind::Integer:
    case Kind::Enum:
        // The accessor follows the field's signedness, so -1 stays -1 and an unsigned value above
        // the signed 64-bit maximum is not turned negative.
        if (type.isSigned) j = type.getSigned(value);
        else j = type.getUnsigned(value);
        return;
    case Kind::Float: j = floatJson(*static_cast<const float*>(value)); return;
    case Kind::Double: j = *static_cast<const double*>(value); return;
    case Kind::String: j = *static_cast<const std::string*>(value); return;
    case Kind::Vec2: {
        const Vec2& v = *static_cast<const Vec2*>(value);
        j = Json::array({floatJson(v.x), floatJson(v.y)});
        return;
    }
    case Kind::Vec3: {
        const Vec3& v = *static_cast<const Vec3*>(value);
        j = Json::array({floatJson(v.x), floatJson(v.y), floatJson(v.z)});
        return;
    }
    case Kind::Quat: {
        const Quat& q = *static_cast<const Quat*>(value);
        j = Json::array({floatJson(q.x), floatJson(q.y), floatJson(q.z), floatJson(q.w)});
        return;
    }
    case Kind::Color: {
        const Color& c = *static_cast<const Color*>(value);
        j = Json::array({floatJson(c.r), floatJson(c.g), floatJson(c.b), floatJson(c.a)});
        return;
    }
    // The form of a reference is up to `io`, whose decode is used by readRef. Reading needs a
    // RefIO that understands what the writing one encoded.
    case Kind::Ref: j = io.encode(type.getRef(value)); return;
    case Kind::Asset:
        // Only a null pointer means no asset. An empty path is still written as an object and goes
        // to the loader when read back.
        if (const std::string* path = type.assetPath(value)) j = Json{{"asset", *path}};
        else j = nullptr;
        return;
    case Kind::List:
    case Kind::Array: {
        j = Json::array();
        const size_t n = type.size(value);
        // Elements are reached by byte offset, as their C++ type is unknown here: with an
        // elementSize of 12, element 2 starts at byte 24.
        const char* items = static_cast<const char*>(type.data(value));
        for (size_t i = 0; i < n; ++i) {
            Json x;
            writeValue(*type.element, items + i * type.elementSize, x, io);
            j.push_back(std::move(x));
        }
        return;
    }
    // reflect takes a mutable pointer because reading and writing share it; RecordWriter only
    // reads through it.
    case Kind::Record: writeRecord(type, const_cast<void*>(value), j, io); return;
    }
}

namespace {
std::string outOfRange(const FieldType& type, const Json& j) {
    return j.dump() + " is outside the range " + std::to_string(type.minValue) + " to " + std::to_string(type.maxValue);
}
}  // namespace

// Dispatches on the field's kind and recurses for records, lists and arrays. On the way out an
// error gains the place it came from, as in: field "points": [2]: expected a number. Records and
// arrays are filled in place, so after a false return the earlier parts may already hold new
// values.
bool detail::readValue(const FieldType& type, void* value, const Json& j, RefIO& io, std::string& err) {
    using Kind = FieldType::Kind;
    switch (type.kind) {
    case Kind::Bool:
        if (j.is_boolean()) {
            *static_cast<bool*>(value) = j.get<bool>();
            return true;
        }
        // Whole numbers pass as booleans, with 0 false and others true, -1 included. 1.0 is stored
        // as a float and refused.
        if (j.is_number_integer()) {
            *static_cast<bool*>(value) = j.is_number_unsigned() ? j.get<uint64_t>() != 0 : j.get<int64_t>() != 0;
            return true;
        }
        err = "expected a boolean";
        return false;
    case Kind::Integer:
        if (!j.is_number()) {
            err = "expected a number";
            return false;
        }
        // The number as the file holds it, when the field's type can hold it: a whole number
        // written with a point (2.0) is that number, a fraction (1.5) is refused rather than cut
        // to 1, and a number outside the type's range refuses the file.
        if (j.is_number_float() && std::isfinite(j.get<double>()) && std::trunc(j.get<double>()) != j.get<double>()) {
            err = "expected a whole number, not " + j.dump();
            return false;
        }
        // Parsed JSON keeps 5 as unsigned, -5 as signed and 5.0 as a double. Each goes to the
        // setter of its own type, so 18446744073709551615 reaches the range check as itself and
        // not as -1. A non-finite double skips the fraction test above and is left to setDouble.
        if (j.is_number_float() ? type.setDouble(value, j.get<double>())
            : j.is_number_unsigned() ? type.setUnsigned(value, j.get<uint64_t>())
                                     : type.setSigned(value, j.get<int64_t>()))
            return true;
        err = outOfRange(type, j);
        return false;
    case Kind::Enum:
        // Stricter than Integer: 2.0 is refused here, and so is an enumerator's name.
        if (!j.is_number_integer()) {
            err = "expected an integer (enum value)";
            return false;
        }
        if (j.is_number_unsigned() ? type.setUnsigned(value, j.get<uint64_t>()) : type.setSigned(value, j.get<int64_t>()))
            return true;
        err = outOfRange(type, j);
        return false;
    case Kind::Float:
    case Kind::Double:
        if (!j.is_number()) {
            err = "expected a number";
            return false;
        }
        // Only Float needs the range check, as a JSON number already fits a double: 1e39 is
        // refused for one and stored for the other.
        if (type.kind == Kind::Float) {
            const double d = j.get<double>();
            if (std::fabs(d) > double(std::numeric_limits<float>::max())) {
                err = j.dump() + " is outside the range of a float";
                return false;
            }
            *static_cast<float*>(value) = float(d);
        } else {
            *static_cast<double*>(value) = j.get<double>();
        }
        return true;
    case Kind::String:
        if (!j.is_string()) {
            err = "expected a string";
            return false;
        }
        *static_cast<std::string*>(value) = j.get<std::string>();
        return true;
    // Vec2 and Vec3 are filled through the address of x, so their members must stay adjacent
    // floats in the order x, y, z. Quat and Color go through a local array and keep their old
    // value when refused.
    case Kind::Vec2: return readFloats(j, &static_cast<Vec2*>(value)->x, 2, err);
    case Kind::Vec3: return readFloats(j, &static_cast<Vec3*>(value)->x, 3, err);
    case Kind::Quat: return readQuat(*static_cast<Quat*>(value), j, err);
    case Kind::Color: return readColor(*static_cast<Color*>(value), j, err);
    case Kind::Ref: return readRef(type, value, j, io, err);
    case Kind::Asset: return readAsset(type, value, j, err);
    case Kind::List: {
        if (!j.is_array()) {
            err = "expected an array";
            return false;
        }
        ListFill fill{type.element, &j, &io, &err};
        return type.readList(value, j.size(), &ListFill::fill, &fill);
    }
    case Kind::Array: {
        // The storage is fixed, so a longer array is refused, while a shorter one sets only the
        // leading elements: [1, 2] for an array of 4 leaves elements 2 and 3 as they were.
        if (!j.is_array() || j.size() > type.arraySize) {
            err = "expected an array of at most ";
            err += std::to_string(type.arraySize);
            return false;
        }
        char* items = static_cast<char*>(type.data(value));
        for (size_t i = 0; i < j.size(); ++i)
            if (!readValue(*type.element, items + i * type.elementSize, j[i], io, err)) {
                err = atIndex(i, err);
                return false;
            }
        return true;
    }
    case Kind::Record: return readRecord(type, value, j, io, err);
    }
    // Each case above returns, so this is reached only by a kind that has no case.
    err = "unknown field type";
    return false;
}

// ---------------------------------------------------------------- listing

std::vector<FieldInfo> listFields(Component& c) {
    // Reflected anew on each call, unlike the methods below, because the entries point into this
    // one component.
    FieldLister l;
    c.reflect(l);
    // A member of a local is not moved by a plain return, so without std::move the vector would be
    // copied.
    return std::move(l.fields);
}

namespace {
const std::unordered_map<std::string, Fields::MethodFn>& methodsOf(Component& c) {
    // Methods are the same for every instance of a type: list them once.
    static std::unordered_map<std::type_index, std::unordered_map<std::string, Fields::MethodFn>> cache;
    // typeid of the reference gives the component's actual class, so derived types get entries of
    // their own. The entry is filled from the first instance asked about, so reflect must add the
    // same methods whatever state an instance is in.
    const std::type_index key(typeid(c));
    auto it = cache.find(key);
    if (it == cache.end()) {
        MethodLister l;
        c.reflect(l);
        it = cache.emplace(key, std::move(l.methods)).first;
    }
    // The reference outlasts later insertions, as unordered_map does not move its elements when it
    // grows.
    return it->second;
}
}  // namespace

Fields::MethodFn findMethod(Component& c, std::string_view name) {
    const auto& m = methodsOf(c);
    auto it = m.find(std::string(name));
    // An unknown name gives an empty function, which hasMethod tests for; callers must check
    // before calling it.
    return it == m.end() ? Fields::MethodFn{} : it->second;
}

bool hasMethod(Component& c, std::string_view name) { return bool(findMethod(c, name)); }

// ---------------------------------------------------------------- method arguments

bool Fields::parseArg(const MethodArg& a, int& v, std::string& err) {
    // A missing or empty argument counts as 0, so a method that takes a number can be called
    // without one.
    if (!a.present || a.text.empty()) {
        v = 0;
        return true;
    }
    const char* b = a.text.data();
    const char* e = b + a.text.size();
    auto r = std::from_chars(b, e, v);
    // The whole text must be used up, so "12px" is refused, as are a leading space or plus sign
    // and a number too large for an int. "12px" has already put 12 into v, so v counts only when
    // the result is true.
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
    // Refuses trailing text such as "1.5m". Unlike the int form, strtof skips leading spaces, and
    // v is untouched on failure because the result waits in f.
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
    // Only these spellings count: "TRUE" and "yes" are errors, not false.
    if (a.text == "true" || a.text == "1" || a.text == "True") v = true;
    else if (a.text == "false" || a.text == "0" || a.text == "False") v = false;
    else {
        err = "argument \"" + a.text + "\" is not true or false";
        return false;
    }
    return true;
}

bool Fields::parseArg(const MethodArg& a, std::string& v, std::string&) {
    // Any text will do, so this form cannot fail; a missing argument and an empty one look the
    // same to the method.
    v = a.present ? a.text : std::string();
    return true;
}

}  // namespace platform
