// Objects of a scene or object file described as plain data, written in the
// scene module's file format (platform/scene/scenes.h) by the content tools.
// Component fields use the names the components reflect.
#pragma once

#include "platform/core/math.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace content {

using platform::Color;
using platform::Quat;
using platform::Vec2;
using platform::Vec3;

struct ComponentDesc {
    std::string type;
    nlohmann::json fields = nlohmann::json::object();
};

struct ObjectDesc {
    std::string name;
    std::string tag = "Untagged";
    std::string layer = "Default";   // a layer name
    bool active = true;
    Vec3 position;                   // local
    Vec3 euler;                      // local, degrees
    Vec3 scale = Vec3::one();
    std::vector<ComponentDesc> components;
    std::vector<ObjectDesc> children;

    ObjectDesc() = default;
    explicit ObjectDesc(std::string n, Vec3 pos = {}, Vec3 eulerDeg = {})
        : name(std::move(n)), position(pos), euler(eulerDeg) {}
    ObjectDesc& add(ComponentDesc c) {
        components.push_back(std::move(c));
        return *this;
    }
    ObjectDesc& child(ObjectDesc c) {
        children.push_back(std::move(c));
        return *this;
    }
    // Nth child by name (nullptr when absent).
    ObjectDesc* find(const std::string& childName);
    const ComponentDesc* component(const std::string& type) const;
};

// Components of the engine layer, with the field names they reflect.
ComponentDesc meshRenderer(const std::string& meshAsset, const std::string& materialAsset, bool castShadows = true);
ComponentDesc meshCollider(const std::string& meshAsset);
ComponentDesc boxCollider(Vec3 center, Vec3 size, bool isTrigger = false);

nlohmann::json vecJson(Vec3 v);
nlohmann::json colorJson(Color c);

// The object-file JSON of these roots ({"objects": [...]}); `includes` are added as
// {"include": path} entries after them.
nlohmann::json objectFileJson(const std::vector<ObjectDesc>& roots, const std::vector<std::string>& includes = {});
// Writes it (folders created); false with an error line naming the file.
bool writeObjectFile(const std::string& path, const std::vector<ObjectDesc>& roots,
                     const std::vector<std::string>& includes = {});
// A material asset file in the renderer's format.
bool writeMaterial(const std::string& path, Color color, Color emission = Color::black(), bool transparent = false,
                   float shininess = 0.0f);
// What a material file may carry beyond its colours (see platform::Material): a texture under
// assets/, uvs scrolling with time (repeats per second) and an atlas of repeating tiles.
struct MaterialExtras {
    std::string texture;
    Vec2 uvScroll{0, 0};
    int atlasTiles = 0;
    float atlasGutter = 0;
    Color flatColor = Color::clear();   // drawn where the quality leaves textures out; alpha 0: none
    float nearFade = 0;                 // metres from the camera it fades out within; 0: none
};
bool writeMaterial(const std::string& path, Color color, Color emission, bool transparent, float shininess,
                   const MaterialExtras& extras);
// Writes text (folders created); false with an error line.
bool writeText(const std::string& path, const std::string& text);

}  // namespace content
