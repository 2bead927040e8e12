// The game's window: an SDL2 window with its GL context (OpenGL 3.3 core, or OpenGL ES 3.0
// as a phone has), its events and its size. The Renderer draws into it (renderer.h);
// headless runs have none.
#pragma once

#include <functional>
#include <memory>
#include <string>

union SDL_Event;   // the window forwards SDL's own events to the input module

namespace platform {

// The kind of GL context a window is made with: desktop OpenGL 3.3 core, or OpenGL ES 3.0.
enum class GLApi { Core, ES3 };
const char* glApiName(GLApi api);   // "core", "es3"
// "core" / "es3" (any case); false for anything else.
bool parseGLApi(const std::string& text, GLApi& out);
// The setting "render.gl" (--gl, --set render.gl=es3): core when absent; core with an error
// line when it names neither.
GLApi configuredGLApi();

// An SDL2 window with the GL context configuredGLApi() names (vsync on when the driver allows).
// When an ES 3.0 context is asked for and none is to be had, it says so in an error line and
// makes a 3.3 core one instead; glApi() tells which it made.
// Its keys are the program's (the game reads them through the input's actions: F1 the
// frame-time overlay, F11 full screen, F12 a screenshot); the window only keeps the state.
class Window {
public:
    // nullptr, with the reason in *error (and no log line), when no display or no GL context is available.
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
    GLApi glApi() const;               // the context this window was made with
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
