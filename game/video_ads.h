// The scene controllers' view of the second video-advert service (the
// platform's adsdk): initialise, ready check of the default placement, and
// show with a result handler. Internal to game/.
#pragma once

#include <functional>
#include <string>

namespace game::videoads {

enum class Result { Failed = 0, Skipped = 1, Finished = 2 };
const char* name(Result r);             // "Failed", "Skipped", "Finished"

void initialize(const std::string& gameId, bool testMode);
bool isReady();
// The handler runs on the main thread once the video has ended (or failed).
void show(std::function<void(Result)> handler);

}  // namespace game::videoads
