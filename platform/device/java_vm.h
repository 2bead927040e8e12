// The Java virtual machine the bridge calls into, as each system finds it: on the desktop
// (java_vm_linux.cpp) one already running in the process, else one started from the JDK's
// library when the setting "java.enabled" allows; an Android build takes the app's own VM
// from SDL (docs/android.md). java.cpp makes every call through the VM this answers.
// Internal to the device module.
#pragma once

#include "platform/core/status.h"

namespace platform::java::system {

// The process's VM (a JavaVM*, typed void* so this header needs no JDK), found or started
// once; later calls answer the same one. On failure:
// Code::Unavailable while the bridge is off (not allowed, or a start failed earlier in the
// run), Code::NotFound for no VM library, Code::BadData for a library that is no VM,
// Code::Failed when the VM does not start. A failed start is an error line (once a run).
[[nodiscard]] Result<void*> javaVM();

}  // namespace platform::java::system
