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
// Field values travel as JSON, but nothing here knows it: reflecting a field
// hands over its address and a FieldType describing it, and the one codec in
// fields.cpp (declared in scene_json.h, for the scene loader and writer, the
// console and the tests) reads and writes values from that.
//
// Supported field types: bool, integers, float, double, enums (as their
// integer value), std::string, Vec2, Vec3, Quat, Color, Ref<GameObject>,
// Ref<Transform>, Ref<any component>, asset handles (std::shared_ptr<T> where
// T has `static std::shared_ptr<T> loadAsset(const std::string&)` and
// `const std::string& assetPath() const`), std::vector and std::array of any
// of these, and records that have their own `void reflect(platform::Fields&)`
// (nested as JSON objects). Any other type fails to compile where it is reflected.
//
// References in a file are object paths inside that file ("Canvas/QuitPanel")
// or {"template": "cars/saloon"} for an object template; a component reference
// names the object that carries the component.
#pragma once

#include "platform/core/math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Object;
class GameObject;
class Transform;
class Component;
template <class T> class Ref;

namespace detail {
// The object a reference of type Ref<T> holds for a decoded object: itself when it
// is a T, else the GameObject, its Transform or its first T component. Defined in scene.h.
template <class T> Object* castRef(Object* o);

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
// whole number (integers and enums), a float, a double, a text or a list of texts. The
// console's `call` answers it; timers and buttons drop it.
using MethodValue = std::variant<std::monostate, bool, long long, float, double, std::string, std::vector<std::string>>;

namespace detail {
template <class R>
MethodValue toMethodValue(R&& r) {
    using V = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<V, bool>) return r;
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) return static_cast<long long>(r);
    else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) return r;
    else if constexpr (std::is_same_v<V, std::vector<std::string>>) return std::forward<R>(r);
    else if constexpr (std::is_convertible_v<R, std::string>) return std::string(std::forward<R>(r));
    else static_assert(sizeof(V) == 0, "a method called by name returns nothing, a bool, a number, a text or texts");
}
// Calls `call` and keeps what it returned in *out [out: may be null].
template <class F>
void callInto(MethodValue* out, F&& call) {
    if constexpr (std::is_void_v<decltype(call())>) call();
    else if (out) *out = toMethodValue(call());
    else call();
}
}  // namespace detail

class Fields;

template <class T>
concept Reflectable = requires(T& t, Fields& f) { t.reflect(f); };

// What a field holds, as the codec sees it: one constant per C++ type (fieldType<T>()),
// with the few typed operations the codec cannot do on an address alone.
struct FieldType {
    enum class Kind : uint8_t {
        Bool, Integer, Enum, Float, Double, String, Vec2, Vec3, Quat, Color, Ref, Asset, List, Array, Record
    };
    Kind kind = Kind::Bool;

    // Integer and Enum: the value widened to 64 bits (getSigned or getUnsigned, after
    // isSigned), and set back from the number a file holds when it fits the type (a
    // fraction is cut toward zero); false, leaving the value, when it does not.
    // An enum takes integers only, so it has no setDouble.
    bool isSigned = false;
    int64_t (*getSigned)(const void*) = nullptr;
    uint64_t (*getUnsigned)(const void*) = nullptr;
    bool (*setSigned)(void*, int64_t) = nullptr;
    bool (*setUnsigned)(void*, uint64_t) = nullptr;
    bool (*setDouble)(void*, double) = nullptr;
    int64_t minValue = 0;      // Integer and Enum: the type's range
    uint64_t maxValue = 0;

    // Ref: the wanted type, the object held, the object a decoded one stands for
    // (detail::castRef) and setting the reference to that.
    const std::type_info* refType = nullptr;
    const Object* (*getRef)(const void*) = nullptr;
    Object* (*castRef)(Object*) = nullptr;
    void (*setRef)(void*, Object*) = nullptr;

    // Asset: the path of the asset held (nullptr when none); loading one by a path
    // already checked (false with the reason); clearing.
    const std::string* (*assetPath)(const void*) = nullptr;
    bool (*loadAsset)(void*, const std::string& path, std::string& err) = nullptr;
    void (*resetAsset)(void*) = nullptr;

    // List (std::vector) and Array (std::array): `size` elements of type `element`
    // from `data`, elementSize bytes apart (data is only read from while writing).
    const FieldType* element = nullptr;
    size_t elementSize = 0;
    size_t arraySize = 0;   // Array: N
    size_t (*size)(const void*) = nullptr;
    void* (*data)(const void*) = nullptr;
    // List: builds n elements with fill(ctx, element, i) and replaces the list with
    // them; on the first false the list stays as it was.
    bool (*readList)(void* list, size_t n, bool (*fill)(void* ctx, void* element, size_t i), void* ctx) = nullptr;

    // Record: visits its fields.
    void (*reflect)(void*, Fields&) = nullptr;
};

namespace detail {
template <class T> struct UnsupportedField : std::false_type {};

template <class T, class Enable = void>
struct FieldTypeOf {
    static_assert(UnsupportedField<T>::value, "this type cannot be a field (see the list at the top of fields.h)");
};

template <class T> inline constexpr FieldType kFieldType = FieldTypeOf<T>::make();
}  // namespace detail

// The description of fields of type T.
template <class T>
constexpr const FieldType& fieldType() { return detail::kFieldType<T>; }

class Fields {
public:
    virtual ~Fields() = default;

    template <class T>
    void operator()(std::string_view name, T& value) {
        field(name, &value, fieldType<T>(), copyFn<T>());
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

    // A read-only value by name, called as a method with no argument that answers the
    // member's value (a list the game keeps that no file sets: the console reads it).
    template <class C, class V>
    void property(std::string_view name, V C::*member) {
        addMethod(name, [member](Component& c, const MethodArg&, std::string&, MethodValue* out) {
            if (out) *out = detail::toMethodValue(static_cast<const C&>(c).*member);
            return true;
        });
    }

    // Calls the method on the component: false with `err` when the argument does not
    // parse; what it returned goes to *result [result: may be null].
    using MethodFn = std::function<bool(Component&, const MethodArg&, std::string& err, MethodValue* result)>;
    // Plain assignment from a field of the same type (template copies); null for values
    // that hold references or nested records, which travel through the codec instead.
    using CopyFn = void (*)(void* dst, const void* src);

protected:
    virtual void field(std::string_view /*name*/, void* /*ptr*/, const FieldType& /*type*/, CopyFn /*copy*/) {}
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

// The method registered under `name` on c's type, or an empty function.
Fields::MethodFn findMethod(Component& c, std::string_view name);
bool hasMethod(Component& c, std::string_view name);

// ---------------------------------------------------------------- field types

namespace detail {

template <class T>
struct FieldTypeOf<T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_same_v<T, std::string>>> {
    static_assert(!std::is_same_v<T, long double>, "long double fields are not supported");
    static constexpr FieldType make() {
        FieldType t;
        if constexpr (std::is_same_v<T, bool>) t.kind = FieldType::Kind::Bool;
        else if constexpr (std::is_same_v<T, float>) t.kind = FieldType::Kind::Float;
        else if constexpr (std::is_same_v<T, double>) t.kind = FieldType::Kind::Double;
        else if constexpr (std::is_same_v<T, std::string>) t.kind = FieldType::Kind::String;
        else {
            t.kind = FieldType::Kind::Integer;
            t.isSigned = std::is_signed_v<T>;
            if constexpr (std::is_signed_v<T>)
                t.getSigned = [](const void* p) { return int64_t(*static_cast<const T*>(p)); };
            else
                t.getUnsigned = [](const void* p) { return uint64_t(*static_cast<const T*>(p)); };
            t.minValue = int64_t(std::numeric_limits<T>::min());
            t.maxValue = uint64_t(std::numeric_limits<T>::max());
            t.setSigned = [](void* p, int64_t v) { return std::in_range<T>(v) && (*static_cast<T*>(p) = T(v), true); };
            t.setUnsigned = [](void* p, uint64_t v) { return std::in_range<T>(v) && (*static_cast<T*>(p) = T(v), true); };
            t.setDouble = [](void* p, double v) {
                // Inside (min - 1, max + 1), so the cut toward zero lands in range; NaN fails both.
                if (!(v > double(std::numeric_limits<T>::min()) - 1.0 && v < double(std::numeric_limits<T>::max()) + 1.0))
                    return false;
                *static_cast<T*>(p) = static_cast<T>(v);
                return true;
            };
        }
        return t;
    }
};

template <class E>
struct FieldTypeOf<E, std::enable_if_t<std::is_enum_v<E>>> {
    using U = std::underlying_type_t<E>;
    static constexpr FieldType make() {
        FieldType t;
        t.kind = FieldType::Kind::Enum;
        t.isSigned = std::is_signed_v<U>;
        if constexpr (std::is_signed_v<U>)
            t.getSigned = [](const void* p) { return int64_t(static_cast<U>(*static_cast<const E*>(p))); };
        else
            t.getUnsigned = [](const void* p) { return uint64_t(static_cast<U>(*static_cast<const E*>(p))); };
        t.minValue = int64_t(std::numeric_limits<U>::min());
        t.maxValue = uint64_t(std::numeric_limits<U>::max());
        t.setSigned = [](void* p, int64_t v) {
            return std::in_range<U>(v) && (*static_cast<E*>(p) = static_cast<E>(static_cast<U>(v)), true);
        };
        t.setUnsigned = [](void* p, uint64_t v) {
            return std::in_range<U>(v) && (*static_cast<E*>(p) = static_cast<E>(static_cast<U>(v)), true);
        };
        return t;
    }
};

template <FieldType::Kind K>
struct PlainFieldType {
    static constexpr FieldType make() {
        FieldType t;
        t.kind = K;
        return t;
    }
};
template <> struct FieldTypeOf<Vec2> : PlainFieldType<FieldType::Kind::Vec2> {};
template <> struct FieldTypeOf<Vec3> : PlainFieldType<FieldType::Kind::Vec3> {};
template <> struct FieldTypeOf<Quat> : PlainFieldType<FieldType::Kind::Quat> {};
template <> struct FieldTypeOf<Color> : PlainFieldType<FieldType::Kind::Color> {};

template <class T>
struct FieldTypeOf<Ref<T>> {
    static constexpr FieldType make() {
        FieldType t;
        t.kind = FieldType::Kind::Ref;
        t.refType = &typeid(T);
        t.getRef = [](const void* p) -> const Object* { return static_cast<const Ref<T>*>(p)->get(); };
        t.castRef = &castRef<T>;
        t.setRef = [](void* p, Object* o) { *static_cast<Ref<T>*>(p) = Ref<T>(static_cast<T*>(o)); };
        return t;
    }
};

template <class T>
struct FieldTypeOf<std::shared_ptr<T>, std::void_t<decltype(T::loadAsset(std::string()))>> {
    static constexpr FieldType make() {
        FieldType t;
        t.kind = FieldType::Kind::Asset;
        t.assetPath = [](const void* p) -> const std::string* {
            const auto& a = *static_cast<const std::shared_ptr<T>*>(p);
            return a ? &a->assetPath() : nullptr;
        };
        t.loadAsset = [](void* p, const std::string& path, std::string& err) {
            auto& a = *static_cast<std::shared_ptr<T>*>(p);
            a = T::loadAsset(path);
            if (!a) {
                err = "cannot load asset ";
                err += path;
                return false;
            }
            return true;
        };
        t.resetAsset = [](void* p) { static_cast<std::shared_ptr<T>*>(p)->reset(); };
        return t;
    }
};

template <class T>
struct FieldTypeOf<std::vector<T>> {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> fields are not supported");
    static constexpr FieldType make() {
        FieldType t;
        t.kind = FieldType::Kind::List;
        t.element = &kFieldType<T>;
        t.elementSize = sizeof(T);
        t.size = [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); };
        t.data = [](const void* p) -> void* { return const_cast<T*>(static_cast<const std::vector<T>*>(p)->data()); };
        t.readList = [](void* p, size_t n, bool (*fill)(void*, void*, size_t), void* ctx) {
            std::vector<T> out(n);
            for (size_t i = 0; i < n; ++i)
                if (!fill(ctx, &out[i], i)) return false;
            *static_cast<std::vector<T>*>(p) = std::move(out);
            return true;
        };
        return t;
    }
};

template <class T, size_t N>
struct FieldTypeOf<std::array<T, N>> {
    static constexpr FieldType make() {
        FieldType t;
        t.kind = FieldType::Kind::Array;
        t.element = &kFieldType<T>;
        t.elementSize = sizeof(T);
        t.arraySize = N;
        t.size = [](const void*) { return N; };
        t.data = [](const void* p) -> void* { return const_cast<T*>(static_cast<const std::array<T, N>*>(p)->data()); };
        return t;
    }
};

template <class T>
struct FieldTypeOf<T, std::enable_if_t<Reflectable<T> && !std::is_base_of_v<Object, T>>> {
    static constexpr FieldType make() {
        FieldType t;
        t.kind = FieldType::Kind::Record;
        t.reflect = [](void* p, Fields& f) { static_cast<T*>(p)->reflect(f); };
        return t;
    }
};

}  // namespace detail

}  // namespace platform
