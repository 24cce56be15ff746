// The general flash threshold as video flash analysers apply it, on greyscale frames.
//
// Every pixel's grey is decoded from sRGB to relative luminance. A pixel makes a transition
// when its luminance has moved by 0.1 or more from the last extreme it reached, the opposite
// way from its previous transition, and the darker of the two sides is below 0.8; a slow
// ramp is one transition, however many frames it takes. A region (a third of the picture's
// width and height, about a 10-degree field on a full-screen show) makes a transition in a
// frame when more than a quarter of its pixels make one in the same direction in that frame;
// its transitions are counted when their direction changes. More than six transitions (three
// flashes) within any one second of frames is a failure of the seconds they end in.
//
// A stricter figure is kept beside it: the share of a region's pixels that on their own make
// more than six transitions within a second, whatever their phase (pixels flickering in
// opposite phase leave a region's mean level still, but each of them flashes).
#pragma once
#include <cstdint>
#include <vector>

struct FlashRegion {
  int x, y, width, height;  // in frame pixels
};

struct FlashSecond {
  int second;            // whole seconds from the first frame
  int transitions;       // the most that one region made in a second ending in this one
  FlashRegion worst;     // that region
  double rising_share;   // the largest share of the worst region's pixels that rose in one frame
  double falling_share;  // and that fell
  double flashing_share; // the largest share of one region's pixels that flashed on their own
  FlashRegion flashing_worst;  // that region
};

constexpr double FlashLuminanceStep = 0.1;
constexpr double FlashDarkSideLimit = 0.8;
constexpr double FlashAreaShare = 0.25;
constexpr int FlashTransitionLimit = 6;

// Relative luminance of an 8-bit sRGB grey.
double flash_luminance(uint8_t grey);

class FlashAnalysis {
 public:
  // Frames of frame_width x frame_height bytes; only `area` of each is analysed (the picture
  // without the display's black borders). `rate` frames make one second.
  FlashAnalysis(int frame_width, int frame_height, FlashRegion area, int rate);

  void add_frame(const uint8_t* grey);

  // Every second so far, in order, with its worst region; failing() tells which fail.
  const std::vector<FlashSecond>& seconds() const { return seconds_; }
  static bool failing(const FlashSecond& s) { return s.transitions > FlashTransitionLimit; }
  static bool failing_strictly(const FlashSecond& s) { return failing(s) || s.flashing_share > FlashAreaShare; }
  int frames() const { return frames_; }

 private:
  // Each pixel's transitions in this frame, into the summed-area tables.
  void track_pixels(const uint8_t* grey);
  // Each region's transitions and flashing pixels, into the second that the frame belongs to.
  void judge_regions();

  struct Region {
    FlashRegion box;
    int last_direction = 0;
    std::vector<int> change_frames;  // frames at which the region's direction changed
    int peak_rising = 0, peak_falling = 0;  // most pixels in one frame, this second
  };

  int frame_width_, frame_height_, rate_;
  FlashRegion area_;
  int frames_ = 0;
  std::vector<float> extreme_;       // per analysed pixel: the luminance the next change is measured from
  std::vector<int8_t> direction_;    // per pixel: +1 after a rising transition, -1 after a falling one, 0 before any
  std::vector<float> low_, high_;    // per pixel, before its first transition: the range seen so far
  std::vector<uint32_t> history_;    // per pixel: bit k set when it made a transition k frames ago
  std::vector<int32_t> rising_sum_, falling_sum_;  // summed-area tables of this frame's transitions
  std::vector<int32_t> flashing_sum_;  // and of the pixels that flashed on their own
  std::vector<Region> regions_;
  std::vector<FlashSecond> seconds_;
};
