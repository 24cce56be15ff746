// The program's embedded data, generated at build time (assets/pictures, assets/module).
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// Ten blocks of 1-bit frames (8000 bytes a frame), one per animation record, back to back
// in record order: 63, 35, 10, 20, 45, 80, 80, 80, 80, 80 frames.
extern const uint8_t AnimationFrames[];
extern const uint8_t AnimationFrames_end[];
// 256 x 256 greyscale TGA, whole file: 18-byte header, pixels, 26-byte footer.
extern const uint8_t PlaneTexture[];
extern const uint8_t PlaneTexture_end[];
// 207 x 337 greyscale TGA, whole file; zero bytes are transparent.
extern const uint8_t OverlayPicture[];
extern const uint8_t OverlayPicture_end[];
// First picture row of each of the 11 bands, and last the row that ends band 10.
extern const int32_t OverlayBandTable[12];
// The song, a 31-sample MOD image; writable, since the loader converts it in place.
extern uint8_t ModuleImage[];
extern uint8_t ModuleImage_end[];
}

constexpr size_t AnimationFramesSize = 4584000;
constexpr size_t PlaneTextureSize = 65580;
constexpr size_t OverlayPictureSize = 69803;
constexpr int TgaPixelOffset = 18;

inline size_t module_image_size() { return static_cast<size_t>(ModuleImage_end - ModuleImage); }
