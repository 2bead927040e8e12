// The street coins' mesh, made in code: a disc of radius 1 about the y axis (0.24 thick), with a
// raised, rounded rim whose outer edge is reeded, a face sunk inside it, and on either face a
// raised five-pointed star with sloped sides that catch the light as the coin spins.
// One sub-mesh, one material: every coin in view draws in one batch.
#pragma once

#include <memory>

namespace platform {
class Mesh;
}

namespace content::coins {

inline constexpr float kCoinFace = 0.07f;        // the sunk faces, either side of the middle
inline constexpr float kCoinThickness = 0.24f;   // at radius 1

std::shared_ptr<platform::Mesh> coinMesh();

}  // namespace content::coins
