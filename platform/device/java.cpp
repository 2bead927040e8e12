#include "platform/device/java.h"

#include "platform/core/log.h"
#include "platform/core/settings.h"

#include <jni.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace platform::java {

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

JNIEnv* env() {
    JavaVM* vm = state().vm;
    if (!vm) return nullptr;
    JNIEnv* e = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return nullptr;
    return e;
}

// Describes and clears a pending exception; true when there was one.
bool failed(JNIEnv* e, std::string_view what) {
    if (!e->ExceptionCheck()) return false;
    jthrowable t = e->ExceptionOccurred();
    e->ExceptionClear();
    std::string text = "java: " + std::string(what) + " threw";
    if (t) {
        jclass objCls = e->FindClass("java/lang/Object");
        jmethodID toString = objCls ? e->GetMethodID(objCls, "toString", "()Ljava/lang/String;") : nullptr;
        if (toString) {
            auto s = static_cast<jstring>(e->CallObjectMethod(t, toString));
            if (!e->ExceptionCheck() && s) {
                const char* c = e->GetStringUTFChars(s, nullptr);
                text += ": " + std::string(c ? c : "");
                if (c) e->ReleaseStringUTFChars(s, c);
            }
            e->ExceptionClear();
            if (s) e->DeleteLocalRef(s);
        }
        if (objCls) e->DeleteLocalRef(objCls);
        e->DeleteLocalRef(t);
    }
    log::error(text);
    return true;
}

std::string signature(const std::vector<Arg>& args, const char* result) {
    std::string sig = "(";
    for (const Arg& a : args)
        sig += a.kind == Arg::Kind::Object ? "Ljava/lang/Object;" : a.kind == Arg::Kind::String ? "Ljava/lang/String;" : "I";
    return sig + ")" + result;
}

// Local frame with the call's arguments; popped by the caller.
struct Call {
    JNIEnv* e = nullptr;
    jmethodID id = nullptr;
    std::vector<jvalue> values;
    bool ok = false;

    Call(Handle cls, std::string_view method, const std::vector<Arg>& args, const char* result) {
        e = env();
        if (!e || !cls) return;
        if (e->PushLocalFrame(jint(args.size()) + 8) != 0) {
            failed(e, "a local frame");
            e = nullptr;
            return;
        }
        const std::string name(method), sig = signature(args, result);
        id = e->GetStaticMethodID(static_cast<jclass>(cls), name.c_str(), sig.c_str());
        if (!id || failed(e, "looking up " + name + sig)) {
            e->ExceptionClear();
            if (!id) log::error("java: no static method " + name + sig);
            return;
        }
        for (const Arg& a : args) {
            jvalue v{};
            if (a.kind == Arg::Kind::Object) v.l = static_cast<jobject>(a.object);
            else if (a.kind == Arg::Kind::String) v.l = e->NewStringUTF(a.text.c_str());
            else v.i = a.number;
            values.push_back(v);
        }
        ok = true;
    }
    ~Call() {
        if (e) e->PopLocalFrame(nullptr);
    }
};

}  // namespace

Status attachCurrentThread() {
    if (Status started = startVM(); !started) return started;
    if (!env()) return Status::fail(Code::Failed, "java: the Java virtual machine refused to attach this thread");
    return Status::ok();
}

bool running() { return state().vm != nullptr; }

Handle findClass(std::string_view dottedName) {
    JNIEnv* e = env();
    if (!e) return nullptr;
    std::string slashed(dottedName);
    for (char& c : slashed)
        if (c == '.') c = '/';
    jclass local = e->FindClass(slashed.c_str());
    if (!local || failed(e, "finding " + std::string(dottedName))) {
        e->ExceptionClear();
        return nullptr;
    }
    Handle global = e->NewGlobalRef(local);
    e->DeleteLocalRef(local);
    return global;
}

Handle getStaticObjectField(Handle cls, std::string_view field) {
    JNIEnv* e = env();
    if (!e || !cls) return nullptr;
    // Reflection reads the field whatever its declared type (an activity, an Object).
    if (e->PushLocalFrame(8) != 0) return nullptr;
    Handle out = nullptr;
    jclass classCls = e->FindClass("java/lang/Class");
    jclass fieldCls = e->FindClass("java/lang/reflect/Field");
    jmethodID getField = classCls ? e->GetMethodID(classCls, "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;") : nullptr;
    jmethodID get = fieldCls ? e->GetMethodID(fieldCls, "get", "(Ljava/lang/Object;)Ljava/lang/Object;") : nullptr;
    if (getField && get && !e->ExceptionCheck()) {
        jobject f = e->CallObjectMethod(static_cast<jobject>(cls), getField, e->NewStringUTF(std::string(field).c_str()));
        if (f && !failed(e, "reading field " + std::string(field))) {
            jobject value = e->CallObjectMethod(f, get, nullptr);
            if (value && !failed(e, "reading field " + std::string(field))) out = e->NewGlobalRef(value);
        }
    }
    failed(e, "reading field " + std::string(field));
    e->PopLocalFrame(nullptr);
    return out;
}

std::optional<std::string> callStaticString(Handle cls, std::string_view method, const std::vector<Arg>& args) {
    Call c(cls, method, args, "Ljava/lang/String;");
    if (!c.ok) return std::nullopt;
    auto s = static_cast<jstring>(c.e->CallStaticObjectMethodA(static_cast<jclass>(cls), c.id, c.values.data()));
    if (failed(c.e, method) || !s) return std::nullopt;
    const char* chars = c.e->GetStringUTFChars(s, nullptr);
    std::string out = chars ? chars : "";
    if (chars) c.e->ReleaseStringUTFChars(s, chars);
    return out;
}

std::optional<int32_t> callStaticInt(Handle cls, std::string_view method, const std::vector<Arg>& args) {
    Call c(cls, method, args, "I");
    if (!c.ok) return std::nullopt;
    jint v = c.e->CallStaticIntMethodA(static_cast<jclass>(cls), c.id, c.values.data());
    if (failed(c.e, method)) return std::nullopt;
    return int32_t(v);
}

bool callStaticVoid(Handle cls, std::string_view method, const std::vector<Arg>& args) {
    Call c(cls, method, args, "V");
    if (!c.ok) return false;
    c.e->CallStaticVoidMethodA(static_cast<jclass>(cls), c.id, c.values.data());
    return !failed(c.e, method);
}

}  // namespace platform::java
