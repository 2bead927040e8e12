// Scene files, object templates and the scene manager.
//
// A scene or object file is JSON under the assets folder:
//
//   { "objects": [
//       { "name": "Canvas", "tag": "Untagged", "layer": "UI", "active": true,
//         "transform": { "position": [0, 0, 0], "rotation": [0, 90, 0], "scale": [1, 1, 1] },
//         "components": [
//           { "type": "GameManager",
//             "fields": { "PlayerCarNo": 0,
//                         "QuitPanel": "Canvas/QuitPanel",
//                         "PlayerCars": [ { "template": "cars/saloon" } ] } } ],
//         "children": [ { "name": "QuitPanel", "active": false } ] },
//       { "include": "scenes/parts/city.json" } ] }
//
// - Transform values are local: position, rotation ([x, y, z, w] or Euler
//   degrees [x, y, z]) and scale. "layer" is a number or a layer name.
// - A component lists only the fields it sets; the rest keep their defaults.
//   Behaviours carry "enabled" among their fields.
// - An "include" entry names another object file (path under assets/); its
//   roots join the file at that place. It may carry a "transform" (position,
//   rotation, scale) that places the included roots: a template file included
//   this way puts a copy of that object at the given pose.
// - References are scene paths from a root of the file (includes counted),
//   resolved after every object exists. A path written in an included file
//   looks among that file's own roots first, then among all of them. A component reference names the
//   object that carries it; the long form {"path": "Car/Audio", "type":
//   "AudioSource", "index": 1} picks the second AudioSource there. Paths are
//   "Name/Child"; a segment "Name#2" is the third sibling called Name.
//   {"template": "cars/saloon"} (optionally with "path", "type", "index")
//   points into an object template.
// - A template file holds one root object: {"object": {...}} (or "objects"
//   with a single entry).
//
// Loading refuses a bad file as a whole (bad JSON, unknown component or
// field, a value of the wrong type, a dangling reference) with one error line
// naming the file and the object; nothing of it stays loaded.
//
// Templates and objects being prepared by a background load are inert: they
// are not found by look-ups, never updated, and their components get neither
// onAttach nor awake until a copy (or the activated scene) goes live.
#pragma once

#include "platform/core/status.h"
#include "platform/scene/scene.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- scene loading

// The progress of a background load. Owned by the engine; valid while it lives.
class AsyncLoad {
public:
    // 0..0.9 while preparing and while held; 1 once the scene is active.
    float progress() const { return m_progress; }
    // True once the new scene has replaced the old one.
    bool isDone() const { return m_done; }
    // True when the scene could not be loaded (unknown name or a bad file); it never activates.
    bool failed() const { return m_failed; }
    // Why it failed (the refusal naming the file and the object); "" otherwise.
    const std::string& error() const { return m_error; }
    // The kind of failure, as SceneManager::loadScene and lastLoad() give it; Code::Ok otherwise.
    Code code() const { return m_code; }
    const std::string& sceneName() const { return m_name; }

    // While false the load holds at 0.9; set it to let the switch happen at a frame's end.
    bool allowSceneActivation = true;

private:
    friend struct SceneManagerAccess;
    std::string m_name;
    float m_progress = 0;
    bool m_done = false;
    bool m_failed = false;
    Code m_code = Code::Ok;
    std::string m_error;
};

struct SceneManager {
    // Replaces the current scene at the end of this frame: every object not kept
    // across loads is destroyed, the named scene's objects are created (awake and
    // onEnable at once, start in the next frame). Ok when the load is queued; an
    // unknown name (Code::NotFound; Code::RefusedPath for a name that climbs out of
    // the scenes folder) or no engine (Code::Unavailable) is refused at once with the
    // reason, also logged, and changes nothing. Game code may go on without looking
    // (`.ignore()`): the refusal is in the log. A bad file is found only when the
    // load is carried out: see lastLoad().
    static Status loadScene(std::string_view name);
    // The plain load carried out last (at a frame's end): the scene's name and ok,
    // or the reason its file was refused (naming the file and the object), in which
    // case the current scene stayed. Code::BadData for contents the loader refuses,
    // Code::OutOfRange past a bound (nesting, object or include counts),
    // Code::RefusedPath for an include outside the assets folder, Code::NotFound or
    // Code::Io for a file that cannot be read. Empty name before any load was carried out.
    struct LoadOutcome {
        std::string scene;
        Status status;
    };
    static const LoadOutcome& lastLoad();
    // Prepares the scene over the next frames, holds at 0.9 until
    // allowSceneActivation, then switches at a frame's end like loadScene.
    static AsyncLoad* loadSceneAsync(std::string_view name);
    // Name of the scene last loaded ("" before any).
    static std::string activeSceneName();
    // True while a plain or background load is waiting to happen.
    static bool loadPending();

    // Scenes built in code (tests, tools): a registered builder wins over a file
    // of the same name. The builder creates objects with GameObject::create.
    using Builder = std::function<void()>;
    static void registerBuilder(std::string_view name, Builder fn);
    static void unregisterBuilder(std::string_view name);
    // A scene's name written plainly: "./Garage" and "sub//../Garage" are "Garage".
    // Loads, lookups and activeSceneName use it; a name that would climb out of the
    // scenes folder is left as given (and refused as unknown).
    static std::string canonicalName(std::string_view name);
    // File of a scene: <assets>/scenes/<name>.json.
    static std::string scenePath(std::string_view name);
    // True when a builder or a file exists for the name.
    static bool sceneExists(std::string_view name);
};

// ---------------------------------------------------------------- files of objects

namespace scenefile {

// Creates the objects of an object file (a path; relative paths are under the
// assets folder) in the running scene. Returns the roots, or an empty list with
// the error line logged (and in *error when given).
std::vector<GameObject*> load(const std::string& path, std::string* error = nullptr);
// The same from a document in memory: scenefile::loadJson in scene_json.h.

// Writes these roots (with their whole hierarchies) to a file; reading it back
// gives the same objects, components and field values. References to objects
// outside the roots must point into templates; anything else refuses the save
// with an error line naming the object and field (Code::BadData). Folders are
// created; a file that cannot be written is Code::Io, also as an error line.
Status save(const std::string& path, const std::vector<GameObject*>& roots);
// The document itself: scenefile::toJson in scene_json.h.

}  // namespace scenefile

// ---------------------------------------------------------------- templates

namespace templates {

// The template of <assets>/templates/<name>.json, loaded once and cached for
// the engine's life; nullptr (with an error line) when missing or bad.
GameObject* load(std::string_view name);
// Makes an inert template from live objects built in code (tools, tests):
// the copy is registered under `name` as if loaded from its file.
GameObject* createFrom(const GameObject& original, std::string_view name);
// Name a template was loaded under ("" for objects that are not templates).
std::string nameOf(const GameObject* templateRoot);
// Writes a template file from an object (path relative to assets/ or absolute), as
// scenefile::save does; a null root is Code::NotFound.
Status save(const std::string& path, const GameObject* root);
// File of a template name: <assets>/templates/<name>.json.
std::string templatePath(std::string_view name);
// Forgets every cached template (their objects are freed).
void clearCache();

}  // namespace templates

}  // namespace platform
