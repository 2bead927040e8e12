// The GL context on a Linux desktop: SDL makes OpenGL 3.3 core or ES 3.0 (GLX or EGL under
// X11), and libepoxy serves the entry points of either.
#include "platform/render/gl_context.h"

#include <epoxy/gl.h>

#include <SDL.h>

namespace platform::gl {

void askForContext(GLApi api) {
    const bool es = api == GLApi::ES3;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
}

const char* contextName(GLApi api) { return api == GLApi::ES3 ? "OpenGL ES 3.0" : "OpenGL 3.3 core"; }

bool contextIsES() { return !epoxy_is_desktop_gl(); }
int contextVersion() { return epoxy_gl_version(); }

}  // namespace platform::gl
