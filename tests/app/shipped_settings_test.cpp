// The game's settings file as a tool or benchmark loads it: they link the game's parts but not
// the program, and the game's parts declare every key the shipped file holds.
#include "game/register.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ShippedSettings, LoadCleanWithTheGamesPartsAlone) {
    game::registerAllComponents();
    settings::clear();
    log::Capture cap;
    const Status loaded = settings::load(std::string(KB_ASSETS_DIR) + "/settings.json");
    EXPECT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(cap.errors().empty()) << cap.errors().front();
    // The shipped values, read back through the table.
    EXPECT_EQ(settings::getString("app.firstScene"), "Garage");
    EXPECT_NEAR(settings::getFloat("app.frameDelta"), 1.0 / 60.0, 1e-6);
    EXPECT_EQ(settings::getWord("render.quality"), "auto");
    EXPECT_EQ(settings::getInt("net.feedMaxBytes"), 1048576);
    EXPECT_FALSE(settings::getBool("java.enabled"));
    EXPECT_TRUE(cap.errors().empty());
    settings::clear();
}
