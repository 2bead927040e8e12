// The Java virtual machine on a Linux desktop: one an embedding program already runs, else
// the JDK's libjvm.so opened at run time (so the game runs on machines without Java) and
// started with the setting "java.classPath".
#include "platform/device/java_vm.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"

#include <jni.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::java::system {

const settings::Declare kSettings{
    settings::boolKey("java.enabled", false, "start a Java virtual machine for the Java bridge"),
    settings::stringKey("java.classPath", "", "the class path the virtual machine starts with"),
    settings::stringKey("java.libjvm", "", "the JVM library opened; empty: $JAVA_HOME's, else the system's"),
};

namespace {

using CreateVM = jint (*)(JavaVM**, void**, void*);
using CreatedVMs = jint (*)(JavaVM**, jsize, jsize*);

struct State {
    JavaVM* vm = nullptr;
    void* lib = nullptr;
    bool creationFailed = false;   // a JVM cannot be created twice in one process
};

State& state() {
    static State s;
    return s;
}

std::string libjvmPath() {
    std::string set = settings::getString("java.libjvm");
    if (!set.empty()) return set;
    if (const char* home = std::getenv("JAVA_HOME"); home && *home) {
        std::string p = std::string(home) + "/lib/server/libjvm.so";
        if (std::filesystem::exists(p)) return p;
    }
    return "/usr/lib/jvm/default-java/lib/server/libjvm.so";
}

// A JVM that cannot start: the error line, and the bridge stays off for the run.
Status cannotStart(Code code, std::string why) {
    log::error(why);
    state().creationFailed = true;
    return Status::fail(code, std::move(why));
}

Status startVM() {
    State& s = state();
    if (s.vm) return Status::ok();
    if (s.creationFailed) return Status::fail(Code::Unavailable, "java: the Java bridge is off (its start failed)");
    // An embedding host may already run a JVM; it is found without asking for our own.
    if (auto created = reinterpret_cast<CreatedVMs>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"))) {
        jsize n = 0;
        if (created(&s.vm, 1, &n) == JNI_OK && n > 0) return Status::ok();
        s.vm = nullptr;
    }
    if (!settings::getBool("java.enabled"))
        return Status::fail(Code::Unavailable, "java: the Java bridge is off (java.enabled is not set)");
    const std::string path = libjvmPath();
    s.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!s.lib) return cannotStart(Code::NotFound, "java: no Java virtual machine at " + path + "; the Java bridge stays off");
    auto create = reinterpret_cast<CreateVM>(dlsym(s.lib, "JNI_CreateJavaVM"));
    if (!create)
        return cannotStart(Code::BadData, "java: " + path + " has no JNI_CreateJavaVM; the Java bridge stays off");
    std::string classPath = "-Djava.class.path=" + settings::getString("java.classPath");
    JavaVMOption options[2];
    options[0].optionString = classPath.data();
    options[1].optionString = const_cast<char*>("-Xrs");   // the game keeps its own signal handling
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 2;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    if (create(&s.vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        s.vm = nullptr;
        return cannotStart(Code::Failed, "java: the Java virtual machine did not start; the Java bridge stays off");
    }
    log::info("java: Java virtual machine started (" + path + ")");
    return Status::ok();
}

}  // namespace

Result<void*> javaVM() {
    if (Status started = startVM(); !started) return started;
    return static_cast<void*>(state().vm);
}

}  // namespace platform::java::system
