// The SDL2 window and its GL context: OpenGL 3.3 core, or OpenGL ES 3.0.
#include "platform/render/window.h"

#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/render/gl_context.h"

#include <SDL.h>
#include <stb_image.h>

#include <cctype>

namespace platform {

const settings::Declare kWindowSettings{
    settings::boolKey("render.vsync", true,
                      "hold frames to the screen's refresh rate; off, or refused by the driver, frames run free"),
    settings::wordKey("render.gl", "core", {"core", "es3"},
                      "the GL context: core (OpenGL 3.3 core) or es3 (OpenGL ES 3.0, as phones draw with)"),
};

const char* glApiName(GLApi api) { return api == GLApi::ES3 ? "es3" : "core"; }

bool parseGLApi(const std::string& text, GLApi& out) {
    std::string t;
    for (char c : text) t += char(std::tolower(static_cast<unsigned char>(c)));
    for (GLApi api : {GLApi::Core, GLApi::ES3})
        if (t == glApiName(api)) {
            out = api;
            return true;
        }
    return false;
}

GLApi configuredGLApi() {
    const std::string text = settings::getWord("render.gl");
    GLApi api = GLApi::Core;
    if (!parseGLApi(text, api)) log::error("render.gl \"" + text + "\" is not core or es3; drawing with OpenGL 3.3 core");
    return api;
}

namespace {

// The game's icon for the window's title bar and task switcher (drawn by kb_make_ui_art, the
// 128-pixel one of the desktop's set). A window without it is still a window: missing or
// unreadable, it is logged and left out.
constexpr const char* kWindowIcon = "ui/app_icon.png";

void setWindowIcon(SDL_Window* window) {
    Result<std::string> bytes = assets::read(kWindowIcon);
    if (!bytes) {
        log::info("window icon left out: " + bytes.error());
        return;
    }
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), int(bytes->size()), &w, &h, &n,
                                        4);
    if (!px || w > 1024 || h > 1024) {
        log::info(std::string("window icon left out: ") + kWindowIcon + " is not a PNG of up to 1024 pixels a side");
        stbi_image_free(px);
        return;
    }
    if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(window, icon);   // SDL keeps its own copy
        SDL_FreeSurface(icon);
    }
    stbi_image_free(px);
}

}  // namespace

struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int width = 0, height = 0;
    bool fullscreen = false;
    GLApi api = GLApi::Core;
    std::vector<std::function<void(const SDL_Event&)>> listeners;
    int surfaceW = 0, surfaceH = 0;   // the drawable size the context was last bound at

    // Reads the drawable size and, when it changed (a full-screen switch, a resize, a move
    // to a screen of another density), binds the context again, so the GL surface takes
    // the new size and the picture fills the window instead of a corner of it.
    void syncDrawable() {
        SDL_GL_GetDrawableSize(window, &width, &height);
        if (width == surfaceW && height == surfaceH) return;
        surfaceW = width;
        surfaceH = height;
        if (context) SDL_GL_MakeCurrent(window, context);
    }
};

Window::Window() : m_impl(std::make_unique<Impl>()) {}

Window::~Window() {
    if (m_impl->context) SDL_GL_DeleteContext(m_impl->context);
    if (m_impl->window) SDL_DestroyWindow(m_impl->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::unique_ptr<Window> Window::create(int width, int height, bool fullscreen, std::string* error, const std::string& title) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Window> {
        if (error) *error = why;
        return nullptr;
    };
    if (width <= 0 || height <= 0) return fail("window size must be positive");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(std::string("no display (") + SDL_GetError() + ")");

    std::unique_ptr<Window> w(new Window());   // from here on, the destructor undoes the init
    GLApi api = configuredGLApi();
    gl::askForContext(api);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        // Made at the screen's own size: with no window manager to grow it (a bare X server),
        // a full-screen window would otherwise keep the windowed size in one corner.
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
            width = mode.w;
            height = mode.h;
        }
    }
    w->m_impl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!w->m_impl->window) return fail(std::string("cannot open a window (") + SDL_GetError() + ")");
    setWindowIcon(w->m_impl->window);
    w->m_impl->context = SDL_GL_CreateContext(w->m_impl->window);
    if (!w->m_impl->context && api == GLApi::ES3) {
        // No ES context here: the desktop one, in a window made afresh for its library.
        log::error(std::string("no OpenGL ES 3.0 context (") + SDL_GetError() + "); drawing with OpenGL 3.3 core");
        SDL_DestroyWindow(w->m_impl->window);
        api = GLApi::Core;
        gl::askForContext(api);
        w->m_impl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
        if (!w->m_impl->window) return fail(std::string("cannot open a window (") + SDL_GetError() + ")");
        w->m_impl->context = SDL_GL_CreateContext(w->m_impl->window);
    }
    if (!w->m_impl->context) return fail(std::string("no ") + gl::contextName(api) + " context (" + SDL_GetError() + ")");
    w->m_impl->api = api;
    SDL_GL_MakeCurrent(w->m_impl->window, w->m_impl->context);
    // Vsync (setting render.vsync, on by default) holds the frames to the screen's rate, which
    // spares a battery; off, or refused by the driver, the frames run free.
    if (!settings::getBool("render.vsync") || SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
    SDL_GL_GetDrawableSize(w->m_impl->window, &w->m_impl->width, &w->m_impl->height);
    w->m_impl->fullscreen = fullscreen;
    w->m_impl->syncDrawable();
    return w;
}

bool Window::pumpEvents(const std::function<void(const SDL_Event&)>& onEvent) {
    bool open = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: open = false; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED ||
                e.window.event == SDL_WINDOWEVENT_MOVED)   // a move may be onto a screen of another density
                m_impl->syncDrawable();
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
            break;
        default: break;
        }
        if (onEvent) onEvent(e);
        for (const auto& l : m_impl->listeners) l(e);
    }
    return open;
}

void Window::addEventListener(std::function<void(const SDL_Event&)> listener) {
    m_impl->listeners.push_back(std::move(listener));
}

void Window::swap() {
    SDL_GL_SwapWindow(m_impl->window);
    m_impl->syncDrawable();   // some video drivers resize without sending an event
}

// Asked live: some video drivers resize without sending an event.
int Window::width() const {
    SDL_GL_GetDrawableSize(m_impl->window, &m_impl->width, &m_impl->height);
    return m_impl->width;
}
int Window::height() const {
    SDL_GL_GetDrawableSize(m_impl->window, &m_impl->width, &m_impl->height);
    return m_impl->height;
}

void Window::resize(int width, int height) {
    if (width <= 0 || height <= 0) {
        log::error("Window size must be positive: " + std::to_string(width) + "x" + std::to_string(height));
        return;
    }
    SDL_SetWindowSize(m_impl->window, width, height);
}
bool Window::fullscreen() const { return m_impl->fullscreen; }
GLApi Window::glApi() const { return m_impl->api; }

bool Window::setFullscreen(bool on, std::string* error) {
    const bool done = SDL_SetWindowFullscreen(m_impl->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
    if (done) m_impl->fullscreen = on;
    else if (error) *error = SDL_GetError();
    m_impl->syncDrawable();
    return done;
}

}  // namespace platform
