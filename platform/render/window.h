// The game's window: an SDL2 window with an OpenGL 3.3 core context, its events and
// its size. The Renderer draws into it (renderer.h); headless runs have none.
#pragma once

#include <functional>
#include <memory>
#include <string>

union SDL_Event;   // the window forwards SDL's own events to the input module

namespace platform {

// An SDL2 window with an OpenGL 3.3 core context (vsync on when the driver allows).
// Its keys are the program's (the game reads them through the input's actions: F1 the
// frame-time overlay, F11 full screen, F12 a screenshot); the window only keeps the state.
class Window {
public:
    // nullptr, with the reason in *error (and no log line), when no display or no GL 3.3 context is available.
    static std::unique_ptr<Window> create(int width, int height, bool fullscreen, std::string* error = nullptr,
                                          const std::string& title = "Kerbside");
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Drains SDL's queue: follows resizes, then hands every event to onEvent.
    // Returns false once the user asked to close the window (the app then quits).
    bool pumpEvents(const std::function<void(const SDL_Event&)>& onEvent = {});
    // Extra listeners (the UI's pointer handling); called after onEvent for each event.
    void addEventListener(std::function<void(const SDL_Event&)> listener);
    void swap();                       // present the frame the Renderer drew

    int width() const;                 // drawable size in pixels, as it is now
    int height() const;
    void resize(int width, int height);   // window size; ignored (error line) when not positive
    bool fullscreen() const;
    // Full screen at the desktop's size, or back to the window; false (with SDL's reason in
    // *error) when the video driver refuses, and nothing changes.
    bool setFullscreen(bool on, std::string* error = nullptr);
    bool overlayVisible() const { return m_overlay; }
    void setOverlayVisible(bool on) { m_overlay = on; }

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    Window();
    std::unique_ptr<Impl> m_impl;
    bool m_overlay = false;
};

}  // namespace platform
