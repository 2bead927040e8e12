/*
 * Keeps two optional choices in file-local variables, so they outlast a scene change but not the
 * process; setters store the number unchecked.
 */
#include "game/session.h"

namespace game::session {
namespace {
std::optional<int> g_cameraMode;
std::optional<int> g_drivingModel;
}  // namespace

std::optional<int> cameraMode() { return g_cameraMode; }
void setCameraMode(int mode) { g_cameraMode = mode; }
std::optional<int> drivingModel() { return g_drivingModel; }
void setDrivingModel(int model) { g_drivingModel = model; }
void reset() {
    g_cameraMode.reset();
    g_drivingModel.reset();
}

}  // namespace game::session
