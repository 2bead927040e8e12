// Fields and methods by name: one visitor per component type serves scene
// files, template copies and the automation console.
//
//   void GameManager::reflect(platform::Fields& f) {
//       Behaviour::reflect(f);
//       f("PlayerCarNo", PlayerCarNo);
//       f("PlayerCars", PlayerCars);          // std::vector<Ref<GameObject>>
//       f.method("Quit", &GameManager::Quit); // void Quit(std::string)
//       f.method("Timer_Start", &GameManager::Timer_Start);
//   }
//
// Field values travel as JSON. Supported field types: bool, integers, float,
// double, enums (as their integer value), std::string, Vec2, Vec3, Quat,
// Color, Ref<GameObject>, Ref<Transform>, Ref<any component>, asset handles
// (std::shared_ptr<T> where T has `static std::shared_ptr<T> loadAsset(const
// std::string&)` and `const std::string& assetPath() const`), std::vector and
// std::array of any of these, and records that have their own
// `void reflect(platform::Fields&)` (nested as JSON objects).
//
// References in a file are object paths inside that file ("Canvas/QuitPanel")
// or {"template": "cars/saloon"} for an object template; a component reference
// names the object that carries the component.
#pragma once

#include "platform/core/math.h"

#include <array>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

namespace platform {

using Json = nlohmann::json;

class Object;
class GameObject;
class Transform;
class Component;
template <class T> class Ref;

namespace detail {
template <class T> Object* pickComponent(GameObject& g);   // defined in scene.h
// The object a reference of type Ref<T> holds for a decoded object: itself when it
// is a T, else the GameObject, its Transform or its first T component. Defined in scene.h.
template <class T> Object* castRef(Object* o);
// Why a decoded object does not fit a reference field.
std::string refMismatch(const Object* o, const std::type_info& wanted);
// JSON number for a float field: exact, and the shortest text while a file is written.
Json floatJson(float v);
// True when an asset path read from a file is relative and has no ".." step, so
// it names something under the assets folder (fields.cpp).
bool assetPathInside(const std::string& path);

template <class T> struct NeedsCodecCopy : std::false_type {};
template <class T> struct NeedsCodecCopy<Ref<T>> : std::true_type {};
template <class T> struct NeedsCodecCopy<std::vector<T>> : NeedsCodecCopy<T> {};
template <class T, size_t N> struct NeedsCodecCopy<std::array<T, N>> : NeedsCodecCopy<T> {};
}

// The optional argument of a method called by name (a button's argument, the console's ARG).
struct MethodArg {
    bool present = false;
    std::string text;
    static MethodArg of(std::string t) { return {true, std::move(t)}; }
};

// What a method called by name answered: nothing (a void method), a truth value, a
// whole number (integers and enums), a float, a double or a text. The console's
// `call` answers it; timers and buttons drop it.
using MethodValue = std::variant<std::monostate, bool, long long, float, double, std::string>;

namespace detail {
template <class R>
MethodValue toMethodValue(R&& r) {
    using V = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<V, bool>) return r;
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) return static_cast<long long>(r);
    else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) return r;
    else if constexpr (std::is_convertible_v<R, std::string>) return std::string(std::forward<R>(r));
    else static_assert(sizeof(V) == 0, "a method called by name returns nothing, a bool, a number or a text");
}
// Calls `call` and keeps what it returned in *out [out: may be null].
template <class F>
void callInto(MethodValue* out, F&& call) {
    if constexpr (std::is_void_v<decltype(call())>) call();
    else if (out) *out = toMethodValue(call());
    else call();
}
}  // namespace detail

// Encodes and decodes object references for the file or copy being processed.
class RefIO {
public:
    virtual ~RefIO() = default;
    virtual Json encode(const Object* target) = 0;                        // null -> JSON null
    virtual Object* decode(const Json& j, std::string& error) = 0;        // null JSON -> nullptr, no error
};

namespace detail {
// Non-template halves of the reference codec (fields.cpp).
Json encodeObjectRef(const Object* target, RefIO& io);
// Resolves a reference to the wanted type: GameObject, Transform or a component on the object.
Object* decodeObjectRef(const Json& j, RefIO& io, const std::type_info& want, bool wantGameObject,
                        bool wantTransform, const std::function<Object*(GameObject&)>& pickComponent,
                        std::string& error);
}  // namespace detail

template <class T, class Enable = void>
struct FieldCodec;   // static void write(const T&, Json&, RefIO&); static bool read(T&, const Json&, RefIO&, std::string& err)

class Fields;

template <class T>
concept Reflectable = requires(T& t, Fields& f) { t.reflect(f); };

class Fields {
public:
    virtual ~Fields() = default;

    template <class T>
    void operator()(std::string_view name, T& value) {
        field(name, &value, &writeThunk<T>, &readThunk<T>, copyFn<T>());
    }

    // A method by name: no argument or one (int, float, bool, text, enum), returning
    // nothing or a value (see MethodValue).
    template <class C, class R>
    void method(std::string_view name, R (C::*fn)()) {
        addMethod(name, [fn](Component& c, const MethodArg&, std::string&, MethodValue* out) {
            detail::callInto(out, [&] { return (static_cast<C&>(c).*fn)(); });
            return true;
        });
    }
    template <class C, class R>
    void method(std::string_view name, R (C::*fn)() const) {
        addMethod(name, [fn](Component& c, const MethodArg&, std::string&, MethodValue* out) {
            detail::callInto(out, [&] { return (static_cast<const C&>(c).*fn)(); });
            return true;
        });
    }
    template <class C, class R, class A>
    void method(std::string_view name, R (C::*fn)(A)) {
        using Arg = std::remove_cvref_t<A>;
        addMethod(name, [fn](Component& c, const MethodArg& a, std::string& err, MethodValue* out) {
            Arg v{};
            if (!parseArg(a, v, err)) return false;
            detail::callInto(out, [&] { return (static_cast<C&>(c).*fn)(v); });
            return true;
        });
    }

    using WriteFn = void (*)(const void*, Json&, RefIO&);
    using ReadFn = bool (*)(void*, const Json&, RefIO&, std::string&);
    // Calls the method on the component: false with `err` when the argument does not
    // parse; what it returned goes to *result [result: may be null].
    using MethodFn = std::function<bool(Component&, const MethodArg&, std::string& err, MethodValue* result)>;
    // Plain assignment from a field of the same type (template copies); null for values
    // that hold references or nested records, which travel through the codec instead.
    using CopyFn = void (*)(void* dst, const void* src);

protected:
    virtual void field(std::string_view /*name*/, void* /*ptr*/, WriteFn /*write*/, ReadFn /*read*/) {}
    virtual void field(std::string_view name, void* ptr, WriteFn write, ReadFn read, CopyFn /*copy*/) {
        field(name, ptr, write, read);
    }
    virtual void addMethod(std::string_view /*name*/, MethodFn /*fn*/) {}

private:
    template <class T>
    static CopyFn copyFn() {
        if constexpr (detail::NeedsCodecCopy<T>::value || (Reflectable<T> && !std::is_base_of_v<Object, T>) ||
                      !std::is_copy_assignable_v<T>)
            return nullptr;
        else
            return [](void* d, const void* s) { *static_cast<T*>(d) = *static_cast<const T*>(s); };
    }
    template <class T>
    static void writeThunk(const void* p, Json& j, RefIO& io) { FieldCodec<T>::write(*static_cast<const T*>(p), j, io); }
    template <class T>
    static bool readThunk(void* p, const Json& j, RefIO& io, std::string& e) {
        return FieldCodec<T>::read(*static_cast<T*>(p), j, io, e);
    }

    static bool parseArg(const MethodArg& a, int& v, std::string& err);
    static bool parseArg(const MethodArg& a, float& v, std::string& err);
    static bool parseArg(const MethodArg& a, bool& v, std::string& err);
    static bool parseArg(const MethodArg& a, std::string& v, std::string& err);
    template <class E> requires std::is_enum_v<E>
    static bool parseArg(const MethodArg& a, E& v, std::string& err) {
        int i = 0;
        if (!parseArg(a, i, err)) return false;
        v = static_cast<E>(i);
        return true;
    }
};

// Helpers used by the engine and the console: visit every field of a component.
struct FieldInfo {
    std::string name;
    void* ptr;
    Fields::WriteFn write;
    Fields::ReadFn read;
    Fields::CopyFn copy = nullptr;
};
std::vector<FieldInfo> listFields(Component& c);
// The method registered under `name` on c's type, or an empty function.
Fields::MethodFn findMethod(Component& c, std::string_view name);
bool hasMethod(Component& c, std::string_view name);

// ---------------------------------------------------------------- codecs

template <class T>
struct FieldCodec<T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_same_v<T, std::string>>> {
    static void write(const T& v, Json& j, RefIO&) {
        if constexpr (std::is_same_v<T, float>) j = detail::floatJson(v);
        else j = v;
    }
    static bool read(T& v, const Json& j, RefIO&, std::string& err) {
        if constexpr (std::is_same_v<T, bool>) {
            if (j.is_boolean()) { v = j.get<bool>(); return true; }
            if (j.is_number_integer()) { v = j.get<int>() != 0; return true; }
            err = "expected a boolean";
            return false;
        } else if constexpr (std::is_arithmetic_v<T>) {
            if (!j.is_number()) { err = "expected a number"; return false; }
            v = j.get<T>();
            return true;
        } else {
            if (!j.is_string()) { err = "expected a string"; return false; }
            v = j.get<std::string>();
            return true;
        }
    }
};

template <class E>
struct FieldCodec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static void write(const E& v, Json& j, RefIO&) { j = static_cast<std::underlying_type_t<E>>(v); }
    static bool read(E& v, const Json& j, RefIO&, std::string& err) {
        if (!j.is_number_integer()) { err = "expected an integer (enum value)"; return false; }
        v = static_cast<E>(j.get<std::underlying_type_t<E>>());
        return true;
    }
};

namespace detail {
bool readFloats(const Json& j, float* out, int n, std::string& err);
// "[i]: err" (built by appending: GCC 12 warns falsely on literal + string temporaries).
inline std::string atIndex(size_t i, const std::string& err) {
    std::string s = "[";
    s += std::to_string(i);
    s += "]: ";
    s += err;
    return s;
}
}

template <>
struct FieldCodec<Vec2> {
    static void write(const Vec2& v, Json& j, RefIO&) { j = Json::array({detail::floatJson(v.x), detail::floatJson(v.y)}); }
    static bool read(Vec2& v, const Json& j, RefIO&, std::string& e) { return detail::readFloats(j, &v.x, 2, e); }
};
template <>
struct FieldCodec<Vec3> {
    static void write(const Vec3& v, Json& j, RefIO&) {
        j = Json::array({detail::floatJson(v.x), detail::floatJson(v.y), detail::floatJson(v.z)});
    }
    static bool read(Vec3& v, const Json& j, RefIO&, std::string& e) { return detail::readFloats(j, &v.x, 3, e); }
};
// Quaternions are written as [x, y, z, w]; a three-element array reads as Euler degrees.
template <>
struct FieldCodec<Quat> {
    static void write(const Quat& q, Json& j, RefIO&) {
        j = Json::array({detail::floatJson(q.x), detail::floatJson(q.y), detail::floatJson(q.z), detail::floatJson(q.w)});
    }
    static bool read(Quat& q, const Json& j, RefIO&, std::string& e);
};
// Colours are [r, g, b] or [r, g, b, a], 0..1.
template <>
struct FieldCodec<Color> {
    static void write(const Color& c, Json& j, RefIO&) {
        j = Json::array({detail::floatJson(c.r), detail::floatJson(c.g), detail::floatJson(c.b), detail::floatJson(c.a)});
    }
    static bool read(Color& c, const Json& j, RefIO&, std::string& e);
};

template <class T>
struct FieldCodec<Ref<T>> {
    static void write(const Ref<T>& r, Json& j, RefIO& io) { j = detail::encodeObjectRef(r.get(), io); }
    static bool read(Ref<T>& r, const Json& j, RefIO& io, std::string& err);   // below
};

template <class T>
struct FieldCodec<std::shared_ptr<T>, std::void_t<decltype(T::loadAsset(std::string()))>> {
    static void write(const std::shared_ptr<T>& a, Json& j, RefIO&) {
        if (a) j = Json{{"asset", a->assetPath()}};
        else j = nullptr;
    }
    static bool read(std::shared_ptr<T>& a, const Json& j, RefIO&, std::string& err) {
        if (j.is_null()) { a.reset(); return true; }
        std::string path;
        if (j.is_string()) path = j.get<std::string>();
        else if (j.is_object() && j.contains("asset") && j["asset"].is_string()) path = j["asset"].get<std::string>();
        else { err = "expected an asset path"; return false; }
        if (!detail::assetPathInside(path)) { err = "asset path \"" + path + "\" lies outside the assets folder"; return false; }
        a = T::loadAsset(path);
        if (!a) { err = "cannot load asset "; err += path; return false; }
        return true;
    }
};

template <class T>
struct FieldCodec<std::vector<T>> {
    static void write(const std::vector<T>& v, Json& j, RefIO& io) {
        j = Json::array();
        for (const T& e : v) {
            Json x;
            FieldCodec<T>::write(e, x, io);
            j.push_back(std::move(x));
        }
    }
    static bool read(std::vector<T>& v, const Json& j, RefIO& io, std::string& err) {
        if (!j.is_array()) { err = "expected an array"; return false; }
        std::vector<T> out(j.size());
        for (size_t i = 0; i < j.size(); ++i)
            if (!FieldCodec<T>::read(out[i], j[i], io, err)) { err = detail::atIndex(i, err); return false; }
        v = std::move(out);
        return true;
    }
};

template <class T, size_t N>
struct FieldCodec<std::array<T, N>> {
    static void write(const std::array<T, N>& v, Json& j, RefIO& io) {
        j = Json::array();
        for (const T& e : v) {
            Json x;
            FieldCodec<T>::write(e, x, io);
            j.push_back(std::move(x));
        }
    }
    static bool read(std::array<T, N>& v, const Json& j, RefIO& io, std::string& err) {
        if (!j.is_array() || j.size() > N) {
            err = "expected an array of at most ";
            err += std::to_string(N);
            return false;
        }
        for (size_t i = 0; i < j.size(); ++i)
            if (!FieldCodec<T>::read(v[i], j[i], io, err)) { err = detail::atIndex(i, err); return false; }
        return true;
    }
};

namespace detail {
// Nested records: fields by name inside a JSON object.
void writeRecord(const std::function<void(Fields&)>& reflect, Json& j, RefIO& io);
bool readRecord(const std::function<void(Fields&)>& reflect, const Json& j, RefIO& io, std::string& err);
}  // namespace detail

template <class T>
struct FieldCodec<T, std::enable_if_t<Reflectable<T> && !std::is_base_of_v<Object, T>>> {
    static void write(const T& v, Json& j, RefIO& io) {
        T& m = const_cast<T&>(v);
        detail::writeRecord([&m](Fields& f) { m.reflect(f); }, j, io);
    }
    static bool read(T& v, const Json& j, RefIO& io, std::string& err) {
        return detail::readRecord([&v](Fields& f) { v.reflect(f); }, j, io, err);
    }
};

// Reference fields decode to GameObject, Transform or the named component type.
template <class T>
bool FieldCodec<Ref<T>>::read(Ref<T>& r, const Json& j, RefIO& io, std::string& err) {
    err.clear();
    Object* raw = io.decode(j, err);
    if (!err.empty()) return false;
    Object* o = detail::castRef<T>(raw);
    if (raw && !o) {
        err = detail::refMismatch(raw, typeid(T));
        return false;
    }
    r = Ref<T>(static_cast<T*>(o));
    return true;
}

}  // namespace platform
