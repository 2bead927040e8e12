// The garage's card for the car on display: its name, and its top speed, acceleration and
// handling as bars. The figures are shares of the best car's (0..1) in garage order, filled in
// by the scene; the card follows the menu controller's car on display (`Player_no`) each frame.
#pragma once

#include "platform/scene/scene.h"

#include <string>
#include <vector>

namespace platform {
class Image;
class Text;
}  // namespace platform

class GarageCarInfo : public platform::Behaviour {
public:
    std::vector<std::string> Names;
    std::vector<float> TopSpeed, Acceleration, Handling;
    platform::Ref<platform::Text> NameText;
    platform::Ref<platform::Image> TopSpeedBar, AccelerationBar, HandlingBar;

    // Shows car `index`; an index past the lists empties the name and the bars.
    void Show(int index);

    void update() override;
    void reflect(platform::Fields& f) override;

private:
    int m_shown = -1;
};
