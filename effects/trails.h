// Trails: a feedback echo. The finished frame is mixed with TrailCanvas through a
// 64K blend table, then resampled back into TrailCanvas slightly magnified (and in
// one setting turned) about pixel (160, 120).
#pragma once

#include <cstdint>

#include "effects/canvas.h"

// Shaped like the canvas; zero at program start.
extern uint8_t TrailCanvas[CanvasSize];

// Builds the three blend tables and RowOffsets. Call once before any trails pass.
void build_blend_tables();

// canvas: the finished frame, mixed in place. zoom: source step per destination
// pixel in 1/256 pixel (256 = natural size). angle: degrees.
// selector 0: 90% trail + 1/5 frame; 1: average; any other: 90% trail + 1/10 frame.
void fx_trails(uint8_t* canvas, int32_t zoom, int32_t angle, int32_t selector);

void clear_trail_canvas();

// Resamples source (320 bytes per row, 200 rows) into destination (width x height
// bytes, no gap between rows) in 8.8 fixed point, the point (160, 120) fixed.
// Destination pixels whose source position falls outside the 320 x 200 source keep
// their old value.
void rotozoom(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height,
              int32_t zoomX, int32_t zoomY, int32_t angle);

// Test hook: restores the start-up state in which the next trails pass first
// clears TrailCanvas.
void reset_trails_for_test();
