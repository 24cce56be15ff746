// The renderers and passes with arbitrary arguments, each on buffers of exactly the size its
// contract names, so that AddressSanitizer sees any read or write outside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "effects/animation.h"
#include "effects/blur.h"
#include "effects/overlay.h"
#include "effects/plane.h"
#include "effects/trails.h"
#include "fuzz/renderer_calls.h"
#include "runtime/film_passes.h"

namespace {

using fuzzcalls::Call;

// Ties the canvas size to the 200 rows in CanvasRows, at 320 one-byte pixels a row: 64,000 bytes.
constexpr size_t CanvasBytes = 320 * 200;
constexpr int32_t CanvasRows = 200;
// The blur's buffers are 200 rows of stride bytes; the rotozoom destination is width x height.
constexpr int32_t LargestStride = 1024;
// Keeps one rotozoom call to at most 400 * 400 = 160,000 bytes, however large the input's words
// are.
constexpr int32_t LargestSide = 400;

// The calls of one input share this canvas, so a pass works on what the calls before it drew.
std::vector<uint8_t> Canvas(CanvasBytes);
std::vector<uint8_t> Scratch(CanvasBytes);
// Every pixel lit, so that clipping decides every write.
std::vector<uint8_t> LitPicture(static_cast<size_t>(OverlayWidth) * OverlayHeight, 0xFF);

// A stride of zero or less is handed to fx_blur unchanged, but the buffers are then sized as if it
// were 1. They hold 200 bytes instead of none, so both pointers stay usable. A stride of 64 gives
// 12,800 bytes.
void blur(fuzzcalls::Reader& in) {
  const int32_t stride = in.word_in(-4, LargestStride);
  const size_t bytes = static_cast<size_t>(CanvasRows) * static_cast<size_t>(stride > 0 ? stride : 1);
  std::vector<uint8_t> source(bytes, 200);
  std::vector<uint8_t> destination(bytes);
  // Separate declarators are evaluated left to right, which fixes the order in which words leave
  // the input. Reading them inside the argument list would leave that order to the compiler, and
  // the seeds might then decode differently.
  const int32_t sourceX = in.word(), sourceY = in.word(), destX = in.word(), destY = in.word();
  const int32_t width = in.word(), height = in.word(), window = in.word();
  fx_blur(source.data(), destination.data(), sourceX, sourceY, destX, destY, width, height, stride,
          window);
}

void rotozoom_call(fuzzcalls::Reader& in) {
  const int32_t width = in.word_in(-4, LargestSide);
  const int32_t height = in.word_in(-4, LargestSide);
  // Each side counts as at least 1 here, while rotozoom gets the raw values: width -3 and height
  // 50 allocate 50 bytes.
  std::vector<uint8_t> destination(static_cast<size_t>(width > 0 ? width : 1) *
                                   static_cast<size_t>(height > 0 ? height : 1));
  const int32_t zoomX = in.word(), zoomY = in.word(), angle = in.word();
  rotozoom(destination.data(), Canvas.data(), width, height, zoomX, zoomY, angle);
}

void animation(fuzzcalls::Reader& in) {
  // This is a reference into the shared table, so the phase written below stays there for later
  // calls of the same input.
  Animation& record = AnimationTable[in.word_in(0, AnimationCount - 1)];
  record.phase = in.real();
  set_animation_speed(in.real());
  const int32_t timeMs = in.word(), mode = in.word();
  // Only the lowest bit decides, but the whole word is consumed either way, so the calls that
  // follow stay aligned.
  if (in.word() & 1) toggle_animation_direction();
  fx_animation(Canvas.data(), record, timeMs, mode);
}

void own_animation(fuzzcalls::Reader& in) {
  const int32_t frameCount = in.word_in(-2, 4);
  std::vector<uint8_t> frames(static_cast<size_t>(frameCount > 0 ? frameCount : 1) * AnimationFrameBytes);
  // Since 37 is odd, the bytes take all 256 values before the pattern repeats; index 7 gives 259,
  // stored as 3.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<uint8_t>(i * 37);
  // The record only borrows the frames, so the vector has to outlive the draw below.
  Animation record{in.real(), "", frames.data(), frameCount};
  const int32_t timeMs = in.word(), mode = in.word();
  fx_animation(Canvas.data(), record, timeMs, mode);
}

void overlay_picture(fuzzcalls::Reader& in) {
  int32_t bandRows[OverlayBandCount + 1];
  for (int32_t& row : bandRows) row = in.word();
  const int32_t x = in.word(), y = in.word(), band = in.word(), tick = in.word();
  fx_overlay_picture(Canvas.data(), LitPicture.data(), bandRows, x, y, band, tick);
}

// Every input starts from the program's start-up state.
void reset() {
  // Restarting the random sequence lets an input replay identically, whatever ran before it.
  std::srand(1);
  reset_animation_player();
  for (int32_t i = 0; i < AnimationCount; ++i) reset_animation_phase(AnimationTable[i]);
  reset_trails_for_test();
  std::memset(Canvas.data(), 0, CanvasBytes);
}

}  // namespace

// libFuzzer runs this once before the first input, so the tables are not rebuilt by reset().
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_blend_tables();
  build_division_table();
  build_plane_table();
  return 0;
}

// Any bytes form a valid sequence: 16 % 13 = 3 selects Blur, and missing arguments read as 0. Each
// round consumes at least the operation byte, so the loop ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset();
  fuzzcalls::Reader in(data, size);
  while (!in.done()) {
    switch (in.call()) {
      case Call::FillCanvas:
        // Only the word's low byte is used: 0x1FF fills with 0xFF.
        std::memset(Canvas.data(), static_cast<uint8_t>(in.word()), CanvasBytes);
        break;
      case Call::Overlay: {
        const int32_t x = in.word(), y = in.word(), band = in.word(), tick = in.word();
        fx_overlay(Canvas.data(), x, y, band, tick);
        break;
      }
      case Call::OverlayPicture:
        overlay_picture(in);
        break;
      case Call::Blur:
        blur(in);
        break;
      case Call::Rotozoom:
        rotozoom_call(in);
        break;
      case Call::Trails: {
        const int32_t zoom = in.word(), angle = in.word(), selector = in.word();
        fx_trails(Canvas.data(), zoom, angle, selector);
        break;
      }
      case Call::ClearTrails:
        clear_trail_canvas();
        break;
      case Call::Animation:
        animation(in);
        break;
      case Call::OwnAnimation:
        own_animation(in);
        break;
      case Call::Plane: {
        const int32_t tick = in.word(), level = in.word();
        fx_plane(Canvas.data(), tick, level);
        break;
      }
      case Call::Brighten: {
        const int32_t blockSize = in.word(), gain = in.word(), offset = in.word();
        fx_brighten_blocks(Canvas.data(), blockSize, gain, offset);
        break;
      }
      case Call::FilmDamage:
        fx_film_damage(Canvas.data(), in.word());
        break;
      case Call::RollLines:
        fx_roll_lines(Scratch.data(), Canvas.data(), in.real());
        break;
      // Reader::call() takes the byte modulo Count and so cannot return it; the case just
      // completes the switch.
      case Call::Count:
        break;
    }
  }
  return 0;
}
