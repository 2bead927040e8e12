/*
 * Makes class lookups, field reads and static Java calls over JNI, turning each failure into an
 * empty result. attachCurrentThread has to succeed once in the process first: it stores the VM
 * that env() attaches threads to, and until then the lookups and calls return nothing. A static
 * call builds a Call, which opens a local frame, finds the method by its signature and converts
 * the arguments; the caller then invokes it, checks failed() and copies the result out before the
 * frame closes. Classes and field values leave as global references, which outlive any frame.
 */
#include "platform/device/java.h"

#include "platform/core/log.h"
#include "platform/device/java_vm.h"

#include <jni.h>

namespace platform::java {

namespace {

// The VM once the system has answered one; every call below goes through it.
JavaVM*& currentVM() {
    static JavaVM* vm = nullptr;
    return vm;
}

Status startVM() {
    if (currentVM()) return Status::ok();
    Result<void*> vm = system::javaVM();
    if (!vm) return vm.status();
    currentVM() = static_cast<JavaVM*>(*vm);
    return Status::ok();
}

// Attaches on each use because a JNIEnv belongs to one thread; for a thread already attached JNI
// just hands back its env. Null until startVM has stored a VM, or when the attach is refused.
JNIEnv* env() {
    JavaVM* vm = currentVM();
    if (!vm) return nullptr;
    JNIEnv* e = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return nullptr;
    return e;
}

// Describes and clears a pending exception; true when there was one.
bool failed(JNIEnv* e, std::string_view what) {
    if (!e->ExceptionCheck()) return false;
    jthrowable t = e->ExceptionOccurred();
    // Cleared before it is described: JNI allows few calls while an exception is pending, and
    // FindClass and CallObjectMethod are not among them.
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
            // toString may have thrown as well; left pending, that second exception would spoil
            // the next JNI call.
            e->ExceptionClear();
            if (s) e->DeleteLocalRef(s);
        }
        if (objCls) e->DeleteLocalRef(objCls);
        e->DeleteLocalRef(t);
    }
    log::error(text);
    return true;
}

// Builds the JNI descriptor, which must match the Java declaration exactly: an Object and an int
// with result "V" give "(Ljava/lang/Object;I)V". A method declared with a narrower object type is
// therefore not found.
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
        // One slot per argument covers the case where all of them are strings; the other 8 leave
        // room for references such as the returned one.
        if (e->PushLocalFrame(jint(args.size()) + 8) != 0) {
            failed(e, "a local frame");
            // No frame was pushed, so the destructor must find no env to pop one from.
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

bool running() { return currentVM() != nullptr; }

Handle findClass(std::string_view dottedName) {
    JNIEnv* e = env();
    if (!e) return nullptr;
    std::string slashed(dottedName);
    // JNI wants slashes between packages: "java.lang.String" is looked up as "java/lang/String".
    for (char& c : slashed)
        if (c == '.') c = '/';
    jclass local = e->FindClass(slashed.c_str());
    if (!local || failed(e, "finding " + std::string(dottedName))) {
        e->ExceptionClear();
        return nullptr;
    }
    // The local reference would end with its frame and is valid on this thread only, so callers
    // get a global one.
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
            // The object is null because Field.get ignores it for a static field.
            jobject value = e->CallObjectMethod(f, get, nullptr);
            if (value && !failed(e, "reading field " + std::string(field))) out = e->NewGlobalRef(value);
        }
    }
    // Catches what the tests above pass over, such as a getField that threw and so returned null.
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
    // Copied while s is alive: it is a local reference in c's frame, which is popped on return.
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
