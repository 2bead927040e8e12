// The Java bridge: an embedded Java virtual machine reached through JNI.
//
// The desktop build starts a JVM only when the setting "java.enabled" is true and a
// JVM library is found ("java.libjvm", else $JAVA_HOME/lib/server/libjvm.so, else
// /usr/lib/jvm/default-java/lib/server/libjvm.so); its class path is the setting
// "java.classPath". The library is opened at run time, so the game runs on machines
// without Java. A JVM already running in the process (an Android host) is used as is.
// How the VM is found is the system's part (java_vm.h); the calls here are plain JNI.
//
// Handles are JNI global references, kept for the whole run. Every call attaches the
// calling thread first. A Java exception is described in an error line, cleared, and
// the call returns nothing; nothing here throws.
#pragma once

#include "platform/core/status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::java {

using Handle = void*;   // a JNI global reference; nullptr when absent

// One argument of a static call: a Java object (passed as java.lang.Object), a string
// or a 32-bit int.
struct Arg {
    enum class Kind { Object, String, Int } kind = Kind::Int;
    Handle object = nullptr;
    std::string text;
    int32_t number = 0;
    static Arg obj(Handle h) { return Arg{Kind::Object, h, {}, 0}; }
    static Arg str(std::string s) { return Arg{Kind::String, nullptr, std::move(s), 0}; }
    static Arg i32(int32_t v) { return Arg{Kind::Int, nullptr, {}, v}; }
};

// Attaches the calling thread to the JVM, starting one when allowed. On failure:
// Code::Unavailable while the bridge is off (java.enabled unset, or a start failed
// earlier in the run), Code::NotFound for no JVM library at the path,
// Code::BadData for a library that is no JVM, Code::Failed when the JVM does not
// start or refuses the thread. A failed start is an error line (once a run).
Status attachCurrentThread();
// Whether a JVM is up in this process.
bool running();

// The class with this dotted name ("com.tarn.PackageLister.PackageLister"), or nullptr.
Handle findClass(std::string_view dottedName);
// The value of a public static field of any object type, read by reflection, or nullptr.
Handle getStaticObjectField(Handle cls, std::string_view field);

// Static calls; the Java method's parameters are Object, String and int as the
// arguments say. Nothing when the method is missing or throws.
std::optional<std::string> callStaticString(Handle cls, std::string_view method, const std::vector<Arg>& args);
std::optional<int32_t> callStaticInt(Handle cls, std::string_view method, const std::vector<Arg>& args);
bool callStaticVoid(Handle cls, std::string_view method, const std::vector<Arg>& args);

}  // namespace platform::java
