// The city's texture, painted in code: one atlas of seamless tiles, each repeating inside its
// own slot (see platform::Material::atlasTiles): window tiles per building style, ground floors,
// parapets and roof pieces, asphalt, pavement slabs, kerb stones, grass, the ramps' chevrons and
// the booster pads' arrows. One texture for the whole city: under software GL every further
// texture drawn in a frame cost milliseconds (measured), where one shared by every material cost
// next to nothing. The same code always paints the same pixels.
#pragma once

#include "platform/core/math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace content::texture {

using platform::Color;

// An RGB image, three bytes a pixel, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3, 0) {}
    void put(int x, int y, Color c);   // clamped to 0..1
    Color at(int x, int y) const;
};

// ------------------------------------------------------------ the atlas

// kAtlasSlots x kAtlasSlots slots of kSlotPx texels; a tile fills the slot but for a border of
// kGutterPx each side that repeats the tile's opposite edge, so filtering and the smaller mip
// levels read the tile's own texels up to level 3. Slots nobody uses hold asphalt-grey filler,
// so what bleeds in at the smallest levels is a colour like the neighbours'.
constexpr int kAtlasSlots = 8;
constexpr int kSlotPx = 128;
constexpr int kGutterPx = 8;
constexpr int kAtlasPx = kAtlasSlots * kSlotPx;
constexpr float kAtlasGutter = float(kGutterPx) / float(kSlotPx);
// The step of uvs between slots: platform::Material::kAtlasStride (a test holds them equal).
constexpr float kAtlasStride = 256.0f;

// Plastered flats, glass offices, brick flats, concrete offices, then a second look of each kind:
// painted flats with shutters, a yellow-brick terrace, a bronze glass tower, white flats with
// balconies. Style s + 4 is drawn with style s's material (kFacadeMaterials of them), so the
// city keeps one material, and one draw, per kind wherever it is.
constexpr int kFacadeStyles = 8;
constexpr int kFacadeMaterials = 4;
// The material of a style: painted flats (4) with the plastered, the tower (6) with the glass
// offices, the terrace (5) with the brick, the balconies (7) with the concrete.
constexpr int facadeMaterial(int style) {
    constexpr int of[kFacadeStyles] = {0, 1, 2, 3, 0, 2, 1, 3};
    return of[((style % kFacadeStyles) + kFacadeStyles) % kFacadeStyles];
}

// Slot columns 0..2 hold a style's facade parts (its row is the style); column 3 holds the
// pieces every roof shares, column 4 the ground, column 7 the stunt surfaces.
enum class FacadePart { Storey = 0, GroundFloor = 1, Parapet = 2 };
enum class RoofPiece { Gravel = 0, Metal = 1, Tank = 2, Concrete = 3 };
enum class Surface { Asphalt = 0, Pavement = 1, Kerb = 2, Grass = 3, Chevrons = 4, Arrows = 5 };

struct Slot {
    int column = 0, row = 0;
};
Slot facadeSlot(int style, FacadePart part);   // style is taken modulo kFacadeStyles
Slot roofSlot(RoofPiece piece);
Slot surfaceSlot(Surface surface);

// How tall the parts of a facade tile are, in metres (a tile is one bay wide).
constexpr float kBayWidth = 3.0f;
constexpr float kStoreyHeight = 3.2f;
constexpr float kGroundFloorHeight = 4.2f;
constexpr float kParapetHeight = 1.1f;

// The metres one repeat of a ground tile covers.
constexpr float kAsphaltMetres = 4.0f;
constexpr float kPavementMetres = 3.0f;   // four by four slabs
constexpr float kKerbMetres = 4.0f;       // four kerb stones (u along the kerb, v down its face)
constexpr float kGrassMetres = 8.0f;

// The atlas, kAtlasPx a side.
Image atlas();
// One tile on its own, `size` texels a side (the atlas paints the same tiles into its slots).
// Asphalt, pavement, kerb and grass repeat seamlessly. Chevrons (a ramp's running surface)
// point toward v = 0, with solid edge stripes at u < 0.08 and u > 0.92 that the ramp's sides
// sample; arrows (a booster pad) are filled heads pointing toward v = 0 on a dark plate, plate
// colour at u < 0.06 and u > 0.94.
Image surfaceTile(Surface surface, int size);

// PNG (RGB). False, with an error line, when the file cannot be written.
bool writePng(const Image& image, const std::string& path);

struct TextureFile {
    std::string name;   // file name under the folder, e.g. "city_atlas.png"
    Image image;
};
// Every texture of the city (the atlas alone), in a fixed order.
std::vector<TextureFile> cityTextures();
// RGBA8 bytes on the GPU with the full mip chain, as the renderer counts them.
size_t gpuBytes(const Image& image);

}  // namespace content::texture
