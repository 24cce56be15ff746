// The modules that the sound benchmarks and demo-compare render: the show's song, and a busy
// generated 4-channel module.
#pragma once
#include <cstdint>
#include <vector>

#include "assets/assets.h"
#include "support/module_builder.h"

inline std::vector<uint8_t> embedded_song() { return std::vector<uint8_t>(ModuleImage, ModuleImage_end); }

// The show's part of the song: positions 0 to 1841 at speed 6 are 18 x 64 + 42 rows.
constexpr int32_t SongTicks = (18 * 64 + 42) * 6;

// Arpeggios, slides and vibrato on every channel, 8 orders.
inline std::vector<uint8_t> generated_module() {
  modbuild::ModuleBuilder b(4);
  b.orders({0, 1, 0, 1, 0, 1, 0, 1});
  for (int s = 1; s <= 4; ++s) b.sample(s, modbuild::SampleHeader{2000, 0, 48, 500, 1500});
  const char* notes[] = {"C-2", "E-2", "G-2", "A#2", "D-3", "F-1", "A-1", "C-3"};
  const char* effects[] = {"037", "105", "4A4", "A02", "000", "202", "C30", "E91"};
  for (int p = 0; p < 2; ++p)
    for (int row = 0; row < 64; ++row)
      for (int ch = 0; ch < 4; ++ch)
        b.cell(p, row, ch, modbuild::cell(row % 4 == ch ? notes[(row + p + ch) % 8] : "---", row % 4 == ch ? ch + 1 : 0,
                                          effects[(row + ch) % 8]));
  std::vector<uint8_t> image = b.build();
  image.push_back(0);  // the byte after the last loop end is read
  return image;
}

constexpr int32_t GeneratedTicks = 8 * 64 * 6;
