/*
 * Passes the scene controllers' UI changes on through references that may no longer resolve: the
 * object helpers take the raw pointer, act only when there is one, and otherwise do nothing or
 * give a neutral answer. The two page addresses come from declared settings instead, with a
 * built-in address standing in while a setting is empty.
 */
#include "game/ui_util.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/ui/ui.h"

namespace game::detail {

using namespace platform;

namespace {
const settings::Declare kSettings{
    settings::stringKey("store.gamePage", "", "the game's page in the store"),
    settings::stringKey("store.developerPage", "", "the developer's page in the store"),
};
}  // namespace

void show(const Ref<GameObject>& obj, bool on) { show(obj.get(), on); }

void show(GameObject* obj, bool on) {
    if (obj) obj->setActive(on);
}

bool visible(const Ref<GameObject>& obj) {
    GameObject* g = obj.get();
    return g && g->activeInHierarchy();
}

void setText(const Ref<Text>& t, std::string_view text) {
    if (Text* p = t.get()) p->setText(text);
}

// A missing gauge reads 0, so a caller cannot tell it from an empty one.
float fill(const Ref<Image>& img) {
    Image* p = img.get();
    return p ? p->fillAmount() : 0.0f;
}

void setFill(const Ref<Image>& img, float amount) {
    if (Image* p = img.get()) p->setFillAmount(amount);
}

// Touches the buttons found at the time of the call; one added to the panel later keeps its own
// setting.
void keepOffFocus(const Ref<GameObject>& panel) {
    if (GameObject* g = panel.get())
        for (Button* b : g->getComponentsInChildren<Button>(true)) b->navigable = false;
}

void focusFirst(const Ref<GameObject>& panel, std::string_view path) {
    Transform* t = panel ? panel->transform().find(path) : nullptr;
    if (Button* b = t ? t->gameObject().getComponent<Button>() : nullptr) b->focusFirst = true;
}

GameObject* child(const Ref<GameObject>& obj, int index) {
    GameObject* g = obj.get();
    if (!g) return nullptr;
    Transform* c = g->transform().child(index);
    return c ? &c->gameObject() : nullptr;
}

namespace {
// Both keys are declared empty, so until the build sets one, each call logs an error and returns
// the fallback.
std::string pageSetting(const char* key, const char* fallback) {
    std::string url = settings::getString(key);
    if (url.empty()) {
        log::error(std::string("settings: ") + key + " is not set; using " + fallback);
        return fallback;
    }
    return url;
}
}  // namespace

std::string gamePageURL() {
    return pageSetting("store.gamePage", "https://play.google.com/store/apps/details?id=com.kerbside.game");
}

std::string developerPageURL() {
    return pageSetting("store.developerPage", "https://play.google.com/store/apps/developer?id=Kerbside");
}

}  // namespace game::detail
