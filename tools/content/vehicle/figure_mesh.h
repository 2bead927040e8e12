// A driver seated at the wheel, as one still mesh (for cars whose drivers are only looked at,
// not animated): the origin is the middle of the seat's cushion under the hips, the figure faces
// +z with its hands on a steering wheel. Sized for a 1.4 m tall car (a head 0.85 m above the
// cushion). Sub-meshes: skin (face, hands), clothes (torso, arms), dark (hair, legs, the wheel).
#pragma once

#include <memory>

namespace platform {
class Mesh;
}

namespace content::vehicle {

enum FigurePart { kFigureSkin = 0, kFigureClothes, kFigureDark, kFigurePartCount };

// With a low-detail variant: a coarser wheel, no neck and no steering column.
std::shared_ptr<platform::Mesh> seatedFigureMesh();

}  // namespace content::vehicle
