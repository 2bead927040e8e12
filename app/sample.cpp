/*
 * Keeps a count and mirrors it in a label: Add, Reset and start all end in show(), which writes
 * out Describe(). Separately, update() spins the object and polls for the panel key. reflect()
 * ties fields and methods to string names.
 */
#include "app/sample.h"

#include "platform/core/log.h"
#include "platform/input/input.h"

#include "platform/ui/ui.h"

#include <string>

namespace app {

using namespace platform;

void SampleCounter::Increment() { Add(1); }

void SampleCounter::Add(int amount) {
    count += amount;
    show();
}

void SampleCounter::Reset() {
    count = 0;
    show();
}

void SampleCounter::TogglePanel() {
    if (GameObject* p = panel.get()) p->setActive(!p->activeSelf());
}

std::string SampleCounter::Describe() const { return "Count: " + std::to_string(count); }

// Replaces the label's initial text with the starting count, before any change.
void SampleCounter::start() { show(); }

void SampleCounter::update() {
    // Scaling by frame time keeps the speed independent of frame rate: 90 over a 0.02 s frame
    // turns 1.8 degrees.
    transform().rotate({0, spinSpeed * Time::deltaTime(), 0});
    if (Input::getKeyDown(Key::Escape)) {
        TogglePanel();
        log::info("sample: back key");
    }
}

void SampleCounter::show() {
    // Without a label or its Text, the count still changes but nothing is written.
    if (GameObject* l = label.get())
        if (Text* t = l->getComponent<Text>()) t->setText(Describe());
}

void SampleCounter::reflect(Fields& f) {
    Behaviour::reflect(f);
    f("count", count);
    f("spinSpeed", spinSpeed);
    f("panel", panel);
    f("label", label);
    f.method("Increment", &SampleCounter::Increment);
    f.method("Add", &SampleCounter::Add);
    f.method("Reset", &SampleCounter::Reset);
    f.method("TogglePanel", &SampleCounter::TogglePanel);
    f.method("Count", &SampleCounter::Count);
    f.method("Describe", &SampleCounter::Describe);
    f.method("IsEven", &SampleCounter::IsEven);
    f.method("Spin", &SampleCounter::Spin);
}

void registerSampleComponents() { registerComponent<SampleCounter>("SampleCounter"); }

}  // namespace app
