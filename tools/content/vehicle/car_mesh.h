// Car bodies, cabins and wheels made in code: a body lofted along its length with wheel arches
// and their lips, a shoulder rounding into the top, ends drawn in, bevelled bumpers, a grille,
// lamps in housings, door seams and number plates; a cabin whose windows are their own sub-mesh
// (glass); a tyre with a rimmed, spoked wheel. Each part is smooth-shaded: faces that meet at
// less than 50 degrees share their normals, so rounded runs shade round and edges stay crisp. Meshes are in the car's root frame
// (ground at y = 0, nose toward +z) less the offset of the object that draws them.
#pragma once

#include "platform/core/math.h"
#include "tools/content/common/meshdata.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Mesh;
}

namespace content::vehicle {

enum class BodyStyle { Saloon, Hatchback, Estate, Coupe, Roadster, Pickup, Muscle, Sports, Van, Taxi };

struct CarShape {
    BodyStyle style = BodyStyle::Saloon;
    float width = 1.8f, length = 4.4f;
    float height = 1.4f;            // ground to roof
    float clearance = 0.22f;        // ground to the sills
    float wheelRadius = 0.36f;
    float axleFront = 1.4f, axleRear = -1.4f;   // z of the axles
    bool seats = false;             // two front seats and a rear bench, seen through the windows
};

// Sub-meshes of the body: paint, trim (bumpers, sills, arch liners, grille), head lamps, tail lamps, plates.
enum BodyPart { kBodyPaint = 0, kBodyTrim, kBodyHeadLamp, kBodyTailLamp, kBodyPlate, kBodyPartCount };
// Sub-meshes of the cabin: paint (roof, pillars, panel van sides), glass.
enum CabinPart { kCabinPaint = 0, kCabinGlass, kCabinPartCount };
// Sub-meshes of a wheel: tyre, rim.
enum WheelPart { kWheelTyre = 0, kWheelRim, kWheelPartCount };

// `origin`: where the drawing object sits in the root's frame (the mesh is moved back by it).
// `lamps` false leaves the lamp sub-meshes empty, for cars whose lamps are objects of their own.
std::shared_ptr<platform::Mesh> bodyMesh(const CarShape& shape, platform::Vec3 origin, bool lamps = true);
std::shared_ptr<platform::Mesh> cabinMesh(const CarShape& shape, platform::Vec3 origin);
// One part of the cabin as a mesh of its own (its one sub-mesh), with its low-detail variant:
// the shell (kCabinPaint) and the windows (kCabinGlass) drawn by separate objects.
std::shared_ptr<platform::Mesh> cabinPartMesh(const CarShape& shape, platform::Vec3 origin, CabinPart part);
// Where a driver sits on the left front seat, in the root's frame: the middle of the seat's
// cushion at the hips (the figure faces +z from there).
platform::Vec3 driverSeat(const CarShape& shape);
// Height of the body's top at z along the car (the bonnet, the beltline, the boot).
float bodyTop(const CarShape& shape, float z);
// Centre and size of the left (-x) or right head or tail lamp, in the root's frame.
struct LampSpot {
    platform::Vec3 centre, size;
};
LampSpot lampSpot(const CarShape& shape, bool head, bool right);
// A lamp's lens of a lamp spot's size, centred: rounded, standing proud toward the front (head)
// or the back (tail) of the dark housing round it, which the body mesh carries (in its trim) with
// or without the lenses.
std::shared_ptr<platform::Mesh> lampMesh(platform::Vec3 size, bool head);
// Axis along y, centred (the wheel models turn it onto x).
std::shared_ptr<platform::Mesh> wheelMesh(float radius, float width);
// A taxi's roof sign, a police light bar's housing: a small bevelled block (paint, lamp).
std::shared_ptr<platform::Mesh> roofBlockMesh(platform::Vec3 size);

// Shapes for the other generators (the showroom, the coins), on content::MeshData:
// a box with its twelve edges cut by `bevel`; a closed ring swept along stations and capped
// (each station's `side` and `out` axes carry the ring's x and y); and a mesh of parts (part i
// is sub-mesh i) moved back by `origin`, smooth-shaded across faces that meet at less than
// `creaseDeg`.
void bevelBox(content::MeshData& md, platform::Vec3 centre, platform::Vec3 size, float bevel,
              platform::Quat rotation = platform::Quat::identity());
struct Station {
    platform::Vec3 at, side, out;
};
void sweep(content::MeshData& md, const std::vector<Station>& path, const std::vector<platform::Vec2>& ring);
std::shared_ptr<platform::Mesh> meshOf(const std::vector<content::MeshData>& parts, platform::Vec3 origin = platform::Vec3::zero(),
                                       float creaseDeg = 50.0f);

// Saved once per path under assets/ (JSON mesh) and returned with that path adopted.
std::shared_ptr<platform::Mesh> saved(std::shared_ptr<platform::Mesh> mesh, const std::string& path);

// Every edge of the mesh's triangles (by position) is shared by exactly two of them.
bool isClosed(const platform::Mesh& mesh);
// No triangle has (nearly) zero area, normals are unit length and every value is finite.
bool isNonDegenerate(const platform::Mesh& mesh, float minArea = 1e-7f);

}  // namespace content::vehicle
