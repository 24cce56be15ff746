/*
 * Builds a greyscale TGA in memory and writes byte buffers to disk, ending the program with status
 * 1 on any failure.
 */
#include "assets/pictures/output.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only at closing, so a failed close counts as a failed write.
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "gen_pictures: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::vector<uint8_t> make_tga(int width, int height, const std::vector<uint8_t>& pixels) {
  constexpr std::size_t Header = 18, Footer = 26;
  std::vector<uint8_t> out(Header + pixels.size() + Footer, 0);
  out[2] = 3;  // uncompressed greyscale
  out[12] = static_cast<uint8_t>(width & 255);
  out[13] = static_cast<uint8_t>(width >> 8);
  out[14] = static_cast<uint8_t>(height & 255);
  out[15] = static_cast<uint8_t>(height >> 8);
  out[16] = 8;
  out[17] = 0x20;  // rows from the top
  std::copy(pixels.begin(), pixels.end(), out.begin() + Header);
  // Extension and developer area offsets stay 0; the signature keeps its zero byte.
  static const char Signature[] = "TRUEVISION-XFILE.";
  // sizeof counts the closing zero, so 18 bytes land at the very end, after the footer's 8 zero
  // offset bytes.
  std::copy(Signature, Signature + sizeof Signature, out.end() - sizeof Signature);
  return out;
}
