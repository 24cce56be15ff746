// gen_pictures OUTDIR: draws the ten animations, the plane texture and the overlay picture
// and writes them in the formats the effects read. Everything is computed from fixed
// parameters, so every run writes the same bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/pictures/animations.h"
#include "assets/pictures/overlay.h"
#include "assets/pictures/output.h"
#include "assets/pictures/texture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_pictures OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  write_file(dir + "/animation_frames.bin", build_animation_frames());
  write_file(dir + "/plane_texture.tga", make_tga(TextureSize, TextureSize, build_plane_texture()));
  OverlayPicture overlay = build_overlay_picture();
  write_file(dir + "/overlay_picture.tga", make_tga(OverlayWidth, OverlayHeight, overlay.pixels));
  std::vector<uint8_t> bands(sizeof overlay.band_rows);
  std::memcpy(bands.data(), overlay.band_rows, sizeof overlay.band_rows);  // native int32
  write_file(dir + "/overlay_bands.bin", bands);
  return 0;
}
