#include "crosspromo/CPX_Handler.h"

#include "crosspromo/CPX_Manager.h"
#include "platform/core/log.h"
#include "platform/device/device.h"
#include "platform/ui/ui.h"

using namespace platform;

void CPX_Handler::awake() {
    TextureCpx = getComponent<Image>();
    if (!textureSet)
        if (Image* img = TextureCpx.get()) img->color = Color{1, 1, 1, 0};
    takeTapsWhenShowingABanner();
}

void CPX_Handler::start() {
    if (!textureSet) LoadTexture();
    takeTapsWhenShowingABanner();
}

void CPX_Handler::update() {
    if (!textureSet) LoadTexture();
    if (CPX_Manager::Instance && LastUpdated <= listUpdated()) {
        LastUpdated = Time::time();
        textureSet = false;
    }
    takeTapsWhenShowingABanner();
}

bool CPX_Handler::showsBanner() const {
    const Image* img = TextureCpx.get();
    // What the widget shows counts, not textureSet: a slot marked for its refresh keeps its banner.
    return img && CPX_Manager::Instance && CPX_Manager::Instance->IsBanner(img->texture);
}

void CPX_Handler::takeTapsWhenShowingABanner() {
    // The Button may come after this component on the object: looked up until found.
    if (!m_button.get()) m_button = getComponent<Button>();
    if (Button* b = m_button.get()) b->interactable = showsBanner();
}

bool CPX_Handler::listReady() const {
    CPX_Manager* m = CPX_Manager::Instance;
    return m && (backscreen_ad ? m->Backscreen_CPXReady() : m->Main_CPXReady());
}

float CPX_Handler::listUpdated() const {
    CPX_Manager* m = CPX_Manager::Instance;
    if (!m) return 0;
    return backscreen_ad ? m->BackscreenLastUpdated() : m->MainLastUpdated();
}

void CPX_Handler::LoadTexture() {
    if (!listReady()) return;
    CPX_Manager* m = CPX_Manager::Instance;
    if (!m->GetAdTexture(bannerID, backscreen_ad)) return;
    Image* img = TextureCpx.get();
    auto texture = m->GetAdTexture(bannerID, backscreen_ad);
    if (img) {
        img->texture = texture;
        img->color = Color::white();
    }
    textureSet = true;
}

void CPX_Handler::FncBtnPress() {
    log::info(gameObject().name() + ": I am clicked.");
    if (!listReady()) return;
    // Only a banner with an image opens its page: a failed one shows nothing to tap.
    if (!CPX_Manager::Instance->HasAdBanner(bannerID, backscreen_ad)) return;
    const std::string url = CPX_Manager::Instance->GetAdURL(bannerID, backscreen_ad);
    if (!url.empty()) device::openURL(url).ignore();   // a refusal is an error line
}

void CPX_Handler::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("bannerID", bannerID);
    f("backscreen_ad", backscreen_ad);
    f.method("FncBtnPress", &CPX_Handler::FncBtnPress);
}
