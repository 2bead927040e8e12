// Static bridge to the Java helper class "com.tarn.PackageLister.PackageLister"
// (crosspromo/java/): installed packages by prefix, the display density, toasts.
// The activity passed to the helper is the static field "currentActivity" of the
// engine's player class (the setting "java.playerClass"). Without a reachable Java
// side every call degrades: an empty package list, the engine's density, no toast.
#pragma once

#include "platform/device/java.h"
#include "platform/scene/scene.h"

#include <cstdint>
#include <string>

class JarLoader : public platform::Behaviour {
public:
    static bool LoggingEnabled;                      // diagnostic lines only while set; nothing sets it
    static bool ScriptReady;                         // a bridge object has been created
    static platform::java::Handle ActivityContext;   // the current activity
    static platform::java::Handle JavaClass;         // the helper class

    static std::string GetPackageList(const std::string& searchString);
    static int32_t GetDensity();
    static void DisplayToastMessage(const std::string& inString);
    static void CancelToastMessage();

    void awake() override;

    // The player class holding "currentActivity" unless the setting names another.
    static constexpr const char* kDefaultPlayerClass = "com.kerbside.engine.KerbsidePlayer";
    static constexpr const char* kHelperClass = "com.tarn.PackageLister.PackageLister";

private:
    static void GetInstance();
    static void DebugLog(const std::string& Message);
};
