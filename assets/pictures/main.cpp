// Placeholder generator: writes assets of the right formats and sizes (blank content).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "gen_pictures: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

static std::vector<uint8_t> tga(int w, int h, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out(18, 0);
  out[2] = 3;
  out[12] = w & 255; out[13] = w >> 8; out[14] = h & 255; out[15] = h >> 8;
  out[16] = 8; out[17] = 0x20;
  out.insert(out.end(), pixels.begin(), pixels.end());
  const char sig[] = "TRUEVISION-XFILE.";
  out.insert(out.end(), 8, 0);
  out.insert(out.end(), sig, sig + 18);
  return out;
}

int main(int argc, char** argv) {
  if (argc != 2) { std::fprintf(stderr, "usage: gen_pictures OUTDIR\n"); return 2; }
  std::string dir = argv[1];
  write_file(dir + "/animation_frames.bin", std::vector<uint8_t>(4584000, 0));
  write_file(dir + "/plane_texture.tga", tga(256, 256, std::vector<uint8_t>(65536, 128)));
  write_file(dir + "/overlay_picture.tga", tga(207, 337, std::vector<uint8_t>(207 * 337, 0)));
  const int32_t bands[12] = {0, 33, 60, 88, 124, 148, 178, 203, 230, 264, 302, 335};
  write_file(dir + "/overlay_bands.bin",
             std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(bands),
                                  reinterpret_cast<const uint8_t*>(bands) + sizeof bands));
  return 0;
}
