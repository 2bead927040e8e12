#include "game/session.h"

namespace game::session {
namespace {
int g_cameraSteps = 0;
std::optional<int> g_drivingModel;
}  // namespace

int cameraModeSteps() { return g_cameraSteps; }
void addCameraModeStep() { ++g_cameraSteps; }
std::optional<int> drivingModel() { return g_drivingModel; }
void setDrivingModel(int model) { g_drivingModel = model; }
void reset() {
    g_cameraSteps = 0;
    g_drivingModel.reset();
}

}  // namespace game::session
