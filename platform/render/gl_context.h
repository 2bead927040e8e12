// The GL context as each system makes and reaches it: the attributes SDL is given before a
// window is made, and the loader that serves GL's entry points and says what the context
// is. gl_context_linux.cpp holds the desktop's (OpenGL 3.3 core or ES 3.0 through SDL,
// entry points through libepoxy); an Android build asks for ES 3.0 alone (docs/android.md).
// Internal to the render module.
#pragma once

#include "platform/render/window.h"

namespace platform::gl {

// Sets the context's attributes for `api`, before the window is made: SDL picks the GL
// library by them.
void askForContext(GLApi api);
// "OpenGL 3.3 core" / "OpenGL ES 3.0", for the lines that name the context.
const char* contextName(GLApi api);

// The current context, as the loader reads it: whether it is OpenGL ES, and its version
// times ten (33 for 3.3, 30 for ES 3.0).
bool contextIsES();
int contextVersion();

}  // namespace platform::gl
