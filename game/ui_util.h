// Small null-safe helpers the controllers share for panels, texts, gauges and
// the store pages. Internal to game/.
#pragma once

#include "platform/scene/scene.h"

#include <string>
#include <string_view>

namespace platform {
class Text;
class Image;
}  // namespace platform

namespace game::detail {

// Shows or hides a panel; a missing object is skipped.
void show(const platform::Ref<platform::GameObject>& obj, bool on);
void show(platform::GameObject* obj, bool on);
// A panel counts as visible while it is active in the hierarchy.
bool visible(const platform::Ref<platform::GameObject>& obj);
void setText(const platform::Ref<platform::Text>& t, std::string_view text);
float fill(const platform::Ref<platform::Image>& img);
void setFill(const platform::Ref<platform::Image>& img, float amount);
// Child `index` of a panel, or nullptr.
platform::GameObject* child(const platform::Ref<platform::GameObject>& obj, int index);

// The menus' focus (platform/ui): the buttons under `panel` take none (the HUD, driven with
// its own keys and gamepad buttons while the stick and A drive the car), or the button at
// `path` under `panel` takes it first when the panel comes up (a dialog's safe answer).
void keepOffFocus(const platform::Ref<platform::GameObject>& panel);
void focusFirst(const platform::Ref<platform::GameObject>& panel, std::string_view path);

// The store pages, from the build settings "store.gamePage" and "store.developerPage".
std::string gamePageURL();
std::string developerPageURL();

}  // namespace game::detail
