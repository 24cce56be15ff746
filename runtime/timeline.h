// The show's script: which scene and which overlay band belong to each music position.
#pragma once
#include <cstdint>

struct SceneRow {
  int32_t start;     // first MusicPosition of the row
  int32_t layers;    // bits 0-3 animation, 16 plane under it, 32 no animation
  int32_t speed;     // animation speed x 100
  int32_t on_enter;  // 16 brighten start, 8 roll start, 4 clear trails, 2 reset phase; 1 toggle
  int32_t post;      // 1 roll, 2 trails, 8 brighten ramp, 16 blur
  int32_t param;     // plane level, and the roll's factor x 100
};

struct OverlayRow {
  int32_t start;  // first MusicPosition of the row
  int32_t band;   // band of the overlay picture; 255 = none
  int32_t x;      // canvas column of the band's left edge
  int32_t y;      // canvas row of the band's top edge
};

constexpr int SceneRowCount = 77;
constexpr int OverlayRowCount = 41;
extern const SceneRow SceneTable[SceneRowCount];
extern const OverlayRow OverlayTable[OverlayRowCount];

// Index of the last row, in table order, whose start <= position. Both tables open with a row
// at 0, so every position of 0 or more finds one; a negative position gives row 0.
int find_scene_row(int32_t position);
int find_overlay_row(int32_t position);
