// The Java bridge end to end: the helper class compiled by javac, a real JVM started
// through JNI_CreateJavaVM, a stand-in activity and player class, and the package list,
// density and toast calls through JarLoader.
#include "crosspromo/JarLoader.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/device/java.h"
#include "platform/scene/scene.h"

#include <gtest/gtest.h>

namespace {

using platform::java::Arg;

TEST(JavaBridge, PackagesDensityAndToastsThroughARealJvm) {
    platform::log::setStderr(false);   // the one environment entry this test gets is for the sanitizers
    platform::settings::clear();
    platform::settings::setBool("java.enabled", true);
    platform::settings::setString("java.classPath", std::string(KB_JAVA_CLASSES) + ":" + KB_STANDIN_CLASSES);
    platform::settings::setString("java.libjvm", KB_LIBJVM);
    platform::settings::setString("java.playerClass", "com.kerbside.standin.Player");
    platform::Engine engine;

    EXPECT_EQ(JarLoader::GetPackageList("com.lunagrove."), "com.lunagrove.racer,com.lunagrove.parking,");
    ASSERT_TRUE(platform::java::running());
    EXPECT_NE(JarLoader::JavaClass, nullptr);
    EXPECT_NE(JarLoader::ActivityContext, nullptr);
    EXPECT_EQ(JarLoader::GetPackageList("com.kelvan."), "com.kelvan.trucks,");
    EXPECT_EQ(JarLoader::GetPackageList("com.nobody."), "");
    EXPECT_EQ(JarLoader::GetDensity(), 440);

    JarLoader::DisplayToastMessage("Banner saved");
    JarLoader::DisplayToastMessage("Second");   // replaces the first
    JarLoader::CancelToastMessage();
    JarLoader::CancelToastMessage();            // nothing left to cancel
    platform::java::Handle toast = platform::java::findClass("android.widget.Toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(platform::java::callStaticString(toast, "Calls", {}).value_or("?"),
              "make:Banner saved:1;show:Banner saved;cancel:Banner saved;make:Second:1;show:Second;cancel:Second;");

    // A missing method or class is an error line and nothing, never a crash.
    platform::log::Capture log;
    EXPECT_FALSE(platform::java::callStaticString(JarLoader::JavaClass, "NoSuchMethod", {Arg::i32(1)}).has_value());
    EXPECT_EQ(platform::java::findClass("com.nowhere.Missing"), nullptr);
    EXPECT_FALSE(log.errors().empty());
    // The helper itself answers harmlessly without an activity.
    EXPECT_EQ(platform::java::callStaticString(JarLoader::JavaClass, "GetPackageList", {Arg::obj(nullptr), Arg::str("com.")}),
              std::optional<std::string>(""));
    EXPECT_EQ(platform::java::callStaticInt(JarLoader::JavaClass, "GetDensity", {Arg::obj(nullptr)}), std::optional<int32_t>(0));
    platform::settings::clear();
}

}  // namespace
