// The show's script: which scene and which overlay band belong to each music position.
#pragma once
#include <cstdint>

struct SceneRow {
  int32_t start;     // first MusicPosition of the row
  int32_t layers;    // LayerAnimation bits, LayerPlane, LayerNoAnimation
  int32_t speed;     // animation speed x 100
  int32_t on_enter;  // one of the Enter actions (the highest bit set), and EnterToggle
  int32_t post;      // Post passes
  int32_t param;     // plane level, and the roll's factor x 100
};

// SceneRow::layers: the animation in the low four bits, the plane under it, or no animation.
constexpr int32_t LayerAnimation = 15;
constexpr int32_t LayerPlane = 16;
constexpr int32_t LayerNoAnimation = 32;
// SceneRow::on_enter: once per new row, the highest of the first four that is set; the toggle
// of the animation's direction besides.
constexpr int32_t EnterBrightenStart = 16;
constexpr int32_t EnterRollStart = 8;
constexpr int32_t EnterClearTrails = 4;
constexpr int32_t EnterResetPhase = 2;
constexpr int32_t EnterToggle = 1;
// SceneRow::post: the passes the row runs after the overlay.
constexpr int32_t PostRoll = 1;
constexpr int32_t PostTrails = 2;
constexpr int32_t PostBrightenRamp = 8;
constexpr int32_t PostBlur = 16;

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
