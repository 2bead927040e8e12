/*
 * Calls static methods of a Java helper class and falls back to a plain answer when Java can't be
 * reached. Each public call first runs GetInstance, which creates the bridge object if needed and
 * fills the two shared handles, then goes through those handles. The handles and flags are static,
 * so the calls need no object, and the component itself only guards against duplicates.
 */
#include "crosspromo/JarLoader.h"

#include "platform/core/log.h"
#include "platform/core/math.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"

#include <cmath>

using namespace platform;

namespace {
const settings::Declare kSettings{
    settings::stringKey("java.playerClass", JarLoader::kDefaultPlayerClass, "the Java class whose currentActivity the bridge reads"),
};
}  // namespace

bool JarLoader::LoggingEnabled = false;
bool JarLoader::ScriptReady = false;
java::Handle JarLoader::ActivityContext = nullptr;
java::Handle JarLoader::JavaClass = nullptr;

void JarLoader::DebugLog(const std::string& Message) {
    if (LoggingEnabled) log::info(Message);
}

// A component that wakes with ScriptReady already set destroys its whole game object, not just
// itself.
void JarLoader::awake() {
    if (ScriptReady) {
        destroy(&gameObject());
        DebugLog("Destroyed duplicate JarLoader!");
    } else {
        ScriptReady = true;
    }
}

void JarLoader::GetInstance() {
    DebugLog("Running GetInstance..");
    if (!ScriptReady) {
        if (Engine::current()) GameObject::create("JarLoaderObj")->addComponent<JarLoader>();
        ScriptReady = true;
        DebugLog("JarLoader was created");
    }
    // Found handles are kept and never looked up again here. While either is null, every call
    // retries, so a failed first attempt is not final.
    if (ActivityContext && JavaClass) return;
    // Java may only be called from a thread attached to its VM, so this comes before any class
    // lookup.
    if (!java::attachCurrentThread()) {
        DebugLog("Failed to attach current thread to Java (Dalvik) VM");
        return;
    }
    java::Handle player = java::findClass(settings::getString("java.playerClass"));
    // Each handle is filled only if still null, so one success survives the other's failure.
    if (!ActivityContext && player) ActivityContext = java::getStaticObjectField(player, "currentActivity");
    if (!JavaClass) JavaClass = java::findClass(kHelperClass);
}

std::string JarLoader::GetPackageList(const std::string& searchString) {
    GetInstance();
    DebugLog("Getting package list..");
    std::string result;
    if (JavaClass && ActivityContext) {
        DebugLog("About to get package list, here we go!");
        // A failed call and an empty answer both come back as "", so callers cannot tell them
        // apart.
        result = java::callStaticString(JavaClass, "GetPackageList",
                                        {java::Arg::obj(ActivityContext), java::Arg::str(searchString)})
                     .value_or("");
    } else {
        DebugLog("The Java class or ActivityContext wasn't ready when getting package list!");
    }
    DebugLog("Getting package list..");
    DebugLog(result.empty() ? "Output was null or empty!" : "Output: " + result);
    return result;
}

int32_t JarLoader::GetDensity() {
    GetInstance();
    DebugLog("Getting display density..");
    if (JavaClass && ActivityContext)
        if (auto d = java::callStaticInt(JavaClass, "GetDensity", {java::Arg::obj(ActivityContext)})) return *d;
    DebugLog("Failed to get display density!");
    // Reached when a handle is missing or the Java call gave no value; the engine's dpi is rounded
    // to a whole number.
    return int32_t(mathf::roundToInt(device::dpi()));
}

void JarLoader::DisplayToastMessage(const std::string& inString) {
    GetInstance();
    if (!JavaClass) {
        DebugLog("The Java class wasn't ready when displaying a toast!");
        return;
    }
    java::callStaticVoid(JavaClass, "DisplayToast",
                         {java::Arg::obj(ActivityContext), java::Arg::str(inString), java::Arg::i32(5)});
    DebugLog("Toast has been popped!");
}

void JarLoader::CancelToastMessage() {
    GetInstance();
    if (!JavaClass) {
        DebugLog("The Java class wasn't ready when cancelling a toast!");
        return;
    }
    java::callStaticVoid(JavaClass, "ForceEndToast", {});
    DebugLog("Toast has been cancelled!");
}
