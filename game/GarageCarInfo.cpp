/*
 * Copies one car's entry from parallel per-car lists into a name label and three bars, polling the
 * menu controller and redrawing only when its index changes.
 */
#include "game/GarageCarInfo.h"

#include "game/MainMenu_handler.h"
#include "platform/ui/ui.h"

using namespace platform;

namespace {
// Lists may differ in length: index 3 in a list of three gives 0, an empty bar, instead of a read
// past the end.
float at(const std::vector<float>& v, int i) { return i >= 0 && size_t(i) < v.size() ? v[size_t(i)] : 0.0f; }
}  // namespace

void GarageCarInfo::Show(int index) {
    m_shown = index;
    if (Text* t = NameText.get())
        t->setText(index >= 0 && size_t(index) < Names.size() ? Names[size_t(index)] : std::string());
    const std::pair<Image*, const std::vector<float>*> bars[] = {
        {TopSpeedBar.get(), &TopSpeed}, {AccelerationBar.get(), &Acceleration}, {HandlingBar.get(), &Handling}};
    for (const auto& [bar, values] : bars)
        if (bar) bar->setFillAmount(at(*values, index));
}

void GarageCarInfo::update() {
    const MainMenu_handler* menu = MainMenu_handler::instance;
    // m_shown starts at -1, so car 0 is drawn too on the first frame.
    if (menu && menu->Player_no != m_shown) Show(menu->Player_no);
}

void GarageCarInfo::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("Names", Names);
    f("TopSpeed", TopSpeed);
    f("Acceleration", Acceleration);
    f("Handling", Handling);
    f("NameText", NameText);
    f("TopSpeedBar", TopSpeedBar);
    f("AccelerationBar", AccelerationBar);
    f("HandlingBar", HandlingBar);
}
