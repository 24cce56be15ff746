// Textured plane: the 256 x 256 texture through a fixed lens distortion, scrolled by tick.
#pragma once
#include <cstdint>

// Fills the wobble curves and PlaneTable; call once before the first fx_plane.
void build_plane_table();

// Overwrites all 64000 canvas bytes. tick is DemoTick (20 ms steps). level 0 draws the
// texture; any other level draws 150 where the texel exceeds it and 0 elsewhere.
void fx_plane(uint8_t* canvas, int32_t tick, int32_t level);

// The same from any 65536 texels (row v, column u at 256 v + u); fx_plane passes the
// embedded texture's pixels.
void fx_plane_texels(uint8_t* canvas, const uint8_t* texels, int32_t tick, int32_t level);

// Inspection hooks: the linear texture index of canvas pixel (x, y) before the scroll, and
// the scroll offset 256 vOffset + uOffset added to every index at this tick.
int32_t plane_table_entry(int32_t x, int32_t y);
int32_t plane_offset(int32_t tick);
