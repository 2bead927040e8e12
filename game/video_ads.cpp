/*
 * Forwards to the platform's video service and converts results with plain casts, so Result and
 * ShowResult must keep the same numbers.
 */
#include "game/video_ads.h"

#include "platform/adsdk/adsdk.h"

namespace game::videoads {

namespace vs = platform::adsdk::videoservice;

const char* name(Result r) { return vs::toString(static_cast<vs::ShowResult>(r)); }

void initialize(const std::string& gameId, bool testMode) { vs::initialize(gameId, testMode); }

bool isReady() { return vs::isReady(); }

void show(std::function<void(Result)> handler) {
    vs::show([h = std::move(handler)](vs::ShowResult r) {
        // An empty handler is allowed; the result is then dropped.
        if (h) h(static_cast<Result>(r));
    });
}

}  // namespace game::videoads
