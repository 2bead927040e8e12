// The JSON side of fields and object files: the value codec, the field lists of
// a component and object documents in memory. For the scene loader and writer,
// template copies, the console, the content tools and tests. Components reflect
// through fields.h and never see JSON, and game code does not include this.
#pragma once

#include "platform/scene/fields.h"
#include "platform/scene/scene.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace platform {

using Json = nlohmann::json;

// Encodes and decodes object references for the file or copy being processed.
class RefIO {
public:
    virtual ~RefIO() = default;
    virtual Json encode(const Object* target) = 0;                        // null -> JSON null
    virtual Object* decode(const Json& j, std::string& error) = 0;        // null JSON -> nullptr, no error
};

namespace detail {
// A value of the described type to JSON, and back (false with the reason; a failed
// read may leave an array or a vector of numbers partly set, never a list or a reference).
void writeValue(const FieldType& type, const void* value, Json& j, RefIO& io);
bool readValue(const FieldType& type, void* value, const Json& j, RefIO& io, std::string& err);
// JSON number for a float field: exact, and the shortest text while a file is written.
Json floatJson(float v);
// True when an asset path read from a file is relative and has no ".." step, so
// it names something under the assets folder (fields.cpp).
bool assetPathInside(const std::string& path);
// Why a decoded object does not fit a reference field.
std::string refMismatch(const Object* o, const std::type_info& wanted);
}  // namespace detail

// Values of one field type to and from JSON (the transform's pose in object files).
template <class T>
struct FieldCodec {
    static void write(const T& v, Json& j, RefIO& io) { detail::writeValue(fieldType<T>(), &v, j, io); }
    static bool read(T& v, const Json& j, RefIO& io, std::string& err) {
        return detail::readValue(fieldType<T>(), &v, j, io, err);
    }
};

// A field of a live component, as its type reflects it.
struct FieldInfo {
    std::string name;
    void* ptr;
    const FieldType* type;
    Fields::CopyFn copy = nullptr;

    void write(const void* value, Json& j, RefIO& io) const { detail::writeValue(*type, value, j, io); }
    bool read(void* value, const Json& j, RefIO& io, std::string& err) const {
        return detail::readValue(*type, value, j, io, err);
    }
};
// Every field of a component, in the order its reflect visits them.
std::vector<FieldInfo> listFields(Component& c);

namespace scenefile {

// Creates the objects of an object document already in memory in the running
// scene, like scenefile::load; `label` names the source in errors.
std::vector<GameObject*> loadJson(const Json& doc, std::string_view label, std::string* error = nullptr);
// The JSON document scenefile::save writes; false (with *error) when a reference cannot be written.
bool toJson(const std::vector<GameObject*>& roots, Json& out, std::string* error = nullptr);

}  // namespace scenefile

}  // namespace platform
