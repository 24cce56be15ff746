// Frame calls for tests: each renderer, pass and animation control that a frame calls is
// logged as one line instead of run, with the canvases named C (Canvas) and S (ScratchCanvas)
// and the animation record by its index in AnimationTable, so a test reads a frame as the
// list of calls it made: "plane C 10 10", "animation C 2 200 0", "blur C S 0 0 0 0 320 200 320 59".
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "effects/animation.h"
#include "runtime/show.h"

namespace recframe {

// A float as the shortest text that reads back as the same float ("1", "0.200000003").
inline std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

struct RecordingFrame {
  static inline std::vector<std::string> calls;

  // Puts a recorder in every entry of FrameCalls and starts an empty log.
  static void install() {
    FrameCalls.fx_plane = [](uint8_t* canvas, int32_t tick, int32_t level) {
      log("plane " + name(canvas) + " " + n(tick) + " " + n(level));
    };
    FrameCalls.set_animation_speed = [](float speed) { log("speed " + number(speed)); };
    FrameCalls.fx_animation = [](uint8_t* canvas, Animation& animation, int32_t timeMs, int32_t mode) {
      log("animation " + name(canvas) + " " + n(record(animation)) + " " + n(timeMs) + " " + n(mode));
    };
    FrameCalls.fx_overlay = [](uint8_t* canvas, int32_t x, int32_t y, int32_t band, int32_t tick) {
      log("overlay " + name(canvas) + " " + n(x) + " " + n(y) + " " + n(band) + " " + n(tick));
    };
    FrameCalls.fx_blur = [](const uint8_t* source, uint8_t* destination, int32_t sourceX,
                            int32_t sourceY, int32_t destX, int32_t destY, int32_t width,
                            int32_t height, int32_t stride, int32_t window) {
      log("blur " + name(source) + " " + name(destination) + " " + n(sourceX) + " " + n(sourceY) +
          " " + n(destX) + " " + n(destY) + " " + n(width) + " " + n(height) + " " + n(stride) +
          " " + n(window));
    };
    FrameCalls.fx_trails = [](uint8_t* canvas, int32_t zoom, int32_t angle, int32_t selector) {
      log("trails " + name(canvas) + " " + n(zoom) + " " + n(angle) + " " + n(selector));
    };
    FrameCalls.fx_brighten_blocks = [](uint8_t* canvas, int32_t size, int32_t gain, int32_t offset) {
      log("brighten " + name(canvas) + " " + n(size) + " " + n(gain) + " " + n(offset));
    };
    FrameCalls.fx_film_damage = [](uint8_t* canvas, int32_t t) { log("film " + name(canvas) + " " + n(t)); };
    FrameCalls.fx_roll_lines = [](uint8_t* destination, const uint8_t* source, float amount) {
      log("roll " + name(destination) + " " + name(source) + " " + number(amount));
    };
    FrameCalls.clear_trail_canvas = [] { log("clear trails"); };
    FrameCalls.reset_animation_phase = [](Animation& animation) {
      log("reset phase " + n(record(animation)));
    };
    FrameCalls.toggle_animation_direction = [] { log("toggle direction"); };
    calls.clear();
  }

  // Back to the real functions.
  static void remove() { FrameCalls = DirectFrameCalls; }

  // The log so far, emptied.
  static std::vector<std::string> take() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }

 private:
  static void log(const std::string& line) { calls.push_back(line); }
  static std::string n(int32_t value) { return std::to_string(value); }
  static std::string name(const uint8_t* canvas) {
    if (canvas == Canvas) return "C";
    if (canvas == ScratchCanvas) return "S";
    return "?";
  }
  static int32_t record(const Animation& animation) {
    const std::ptrdiff_t index = &animation - AnimationTable;
    return index >= 0 && index < 10 ? static_cast<int32_t>(index) : -1;
  }
};

}  // namespace recframe
