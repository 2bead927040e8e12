/*
 * Turns plain descriptions of objects and materials into JSON files. Callers build a tree of
 * `ObjectDesc` with components from the helpers here; `objectFileJson` walks it recursively, and
 * both object files and materials reach the disk through `writeText`. Values at their default are
 * mostly left out, so the tests in `objectJson` have to stay in step with the defaults in
 * `ObjectDesc`.
 */
#include "tools/content/common/objectfile.h"

#include "platform/core/log.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace content {

using nlohmann::json;

// Looks at direct children only and returns the first match. The pointer leads into `children`, so
// adding another child may leave it dangling.
ObjectDesc* ObjectDesc::find(const std::string& childName) {
    for (ObjectDesc& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

const ComponentDesc* ObjectDesc::component(const std::string& type) const {
    for (const ComponentDesc& c : components)
        if (c.type == type) return &c;
    return nullptr;
}

namespace {
// Three decimals keep the files small and stable across runs.
double round3(float v) {
    // Works in double so that the JSON prints short numbers: 0.1f comes out as 0.1, not
    // 0.10000000149.
    const double r = std::round(double(v) * 1000.0) / 1000.0;
    return r == 0 ? 0.0 : r;   // no "-0"
}
}  // namespace

json vecJson(Vec3 v) { return json::array({round3(v.x), round3(v.y), round3(v.z)}); }
json colorJson(Color c) { return json::array({round3(c.r), round3(c.g), round3(c.b), round3(c.a)}); }

ComponentDesc meshRenderer(const std::string& meshAsset, const std::string& materialAsset, bool castShadows) {
    ComponentDesc c{"MeshRenderer", json::object()};
    c.fields["mesh"] = meshAsset;
    c.fields["materials"] = json::array({materialAsset});
    c.fields["castShadows"] = castShadows;
    return c;
}

ComponentDesc meshCollider(const std::string& meshAsset) {
    ComponentDesc c{"MeshCollider", json::object()};
    c.fields["mesh"] = meshAsset;
    return c;
}

ComponentDesc boxCollider(Vec3 center, Vec3 size, bool isTrigger) {
    ComponentDesc c{"BoxCollider", json::object()};
    c.fields["center"] = vecJson(center);
    c.fields["size"] = vecJson(size);
    if (isTrigger) c.fields["isTrigger"] = true;
    return c;
}

namespace {
// Calls itself for the children. An object with nothing but a name becomes just {"name": ...}.
json objectJson(const ObjectDesc& o) {
    json j;
    j["name"] = o.name;
    if (o.tag != "Untagged") j["tag"] = o.tag;
    if (o.layer != "Default") j["layer"] = o.layer;
    if (!o.active) j["active"] = false;
    // Collects only the parts that differ from the defaults, and the "transform" key is dropped
    // when none do.
    json t = json::object();
    if (!(o.position == Vec3{})) t["position"] = vecJson(o.position);
    if (!(o.euler == Vec3{})) t["rotation"] = vecJson(o.euler);
    if (!(o.scale == Vec3::one())) t["scale"] = vecJson(o.scale);
    if (!t.empty()) j["transform"] = t;
    if (!o.components.empty()) {
        json cs = json::array();
        for (const ComponentDesc& c : o.components) {
            json cj = {{"type", c.type}};
            if (!c.fields.empty()) cj["fields"] = c.fields;
            cs.push_back(cj);
        }
        j["components"] = cs;
    }
    if (!o.children.empty()) {
        json ch = json::array();
        for (const ObjectDesc& c : o.children) ch.push_back(objectJson(c));
        j["children"] = ch;
    }
    return j;
}
}  // namespace

json objectFileJson(const std::vector<ObjectDesc>& roots, const std::vector<std::string>& includes) {
    json objs = json::array();
    for (const ObjectDesc& r : roots) objs.push_back(objectJson(r));
    // Includes share the "objects" array with the roots and keep their given order.
    for (const std::string& inc : includes) objs.push_back({{"include", inc}});
    return json{{"objects", objs}};
}

bool writeText(const std::string& path, const std::string& text) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // The error code keeps this from throwing; if the folder is missing afterwards, opening the
    // file fails and is reported below.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        platform::log::error("Content: cannot write " + path);
        return false;
    }
    return true;
}

bool writeObjectFile(const std::string& path, const std::vector<ObjectDesc>& roots,
                     const std::vector<std::string>& includes) {
    // The JSON library sorts object keys by default, so equal input gives equal text from run to
    // run.
    return writeText(path, objectFileJson(roots, includes).dump(1) + "\n");
}

bool writeMaterial(const std::string& path, Color color, Color emission, bool transparent, float shininess) {
    // Default extras add no keys, so this writes the colour settings alone.
    return writeMaterial(path, color, emission, transparent, shininess, MaterialExtras{});
}

bool writeMaterial(const std::string& path, Color color, Color emission, bool transparent, float shininess,
                   const MaterialExtras& extras) {
    json m = {{"color", colorJson(color)}};
    if (!(emission == Color::black())) m["emission"] = colorJson(emission);
    if (transparent) m["transparent"] = true;
    if (shininess > 0) m["shininess"] = round3(shininess);
    if (!extras.texture.empty()) m["texture"] = extras.texture;
    // Two plain numbers in braces become a JSON array. Scrolling along one axis still writes both.
    if (extras.uvScroll.x != 0 || extras.uvScroll.y != 0) m["uvScroll"] = {round3(extras.uvScroll.x), round3(extras.uvScroll.y)};
    // Alpha decides: a flat colour with alpha 0 is left out whatever its red, green and blue.
    if (extras.flatColor.a > 0) m["flatColor"] = colorJson(extras.flatColor);
    if (extras.nearFade > 0) m["nearFade"] = extras.nearFade;
    // The gutter is written only along with a tile count, so a gutter set without tiles has no
    // effect.
    if (extras.atlasTiles > 0) {
        m["atlasTiles"] = extras.atlasTiles;
        m["atlasGutter"] = extras.atlasGutter;
    }
    return writeText(path, m.dump(1) + "\n");
}

}  // namespace content
