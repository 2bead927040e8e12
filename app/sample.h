// A small behaviour for the sample scene (assets/samples/hello.json): it
// counts, spins its object, and shows or hides a panel on the back key, so a
// newcomer can try every console command on it.
#pragma once

#include "platform/scene/scene.h"

#include <string>

namespace app {

class SampleCounter final : public platform::Behaviour {
public:
    int count = 0;
    float spinSpeed = 90.0f;                     // degrees per second about y (scaled time)
    platform::Ref<platform::GameObject> panel;   // toggled by Escape
    platform::Ref<platform::GameObject> label;   // an object with a Text shows the count (when the UI module is built)

    void Increment();
    void Add(int amount);
    void Reset();
    void TogglePanel();
    // Read back by the console's `call`.
    int Count() const { return count; }
    std::string Describe() const;   // "Count: 3"
    bool IsEven() const { return count % 2 == 0; }
    float Spin() const { return spinSpeed; }

    void start() override;
    void update() override;
    void reflect(platform::Fields& f) override;

private:
    void show();
};

void registerSampleComponents();

}  // namespace app
