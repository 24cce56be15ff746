// The show rendered without a window or an audio device, faster than real time. The audio
// callback is driven buffer after buffer, and the time the audio stream has reached is the
// clock: buffer k is rendered when the clock reaches k x 2048 / 44100 s, as a sound card asks
// for it, and frames are begun on that clock by the main loop's own rule.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/sound_device.h"

constexpr int32_t CaptureBufferSamples = 2048;
constexpr int32_t CaptureFrameRate = 25;
constexpr int32_t SamplesPerFrame = ShowRate / CaptureFrameRate;  // 1764
// The main loop begins a frame every second DemoTick: output frame i shows DemoTick 2i, and
// frame 0 is the black display from before the first frame.
constexpr int32_t TicksPerFrame = 2;

// A key press (an SDL key code) or, with key 0, a mouse click, read by the first frame begun at
// or after `tick`.
struct CaptureInput {
  int32_t tick;
  int32_t key;
};

// The inputs that --key names: "Return", "Space", "Up", "Down", "F1" to "F4", "Escape" and
// "Click". False for another name.
bool capture_input_named(const std::string& name, int32_t& key);

// True for the inputs that end the show (Escape and the click).
bool capture_input_quits(int32_t key);
// The DemoTick of the last frame of a show whose music ends it at `music_end` (what
// capture_run_to_end returned) and in which `inputs` are pressed.
int32_t capture_last_tick(int32_t music_end, const std::vector<CaptureInput>& inputs);

// Start-up as the demo does it, with the mixer device but no audio output and no window, up to
// the first buffer of sound. Empty string on success, else the reason.
std::string capture_start();

struct CapturedFrame {
  int32_t tick;      // DemoTick at which the frame was begun
  int32_t position;  // MusicPosition that the frame read
  bool last;         // the show ends after this frame
};

// Runs the clock until the main loop would begin its next frame; returns that DemoTick.
int32_t capture_advance();
// Presses the inputs that are due and draws and presents the frame at that DemoTick.
CapturedFrame capture_frame(const std::vector<CaptureInput>& inputs);

// The canvas that the last frame presented, or null before the first frame (the display is
// black then). It stays until the next capture_frame.
const uint8_t* capture_canvas();
// The presented display after the last frame (all black before the first one), 640 x 480
// pixels of 0x00RRGGBB, made when asked for.
const uint32_t* capture_pixels();

// Runs the clock, without drawing, to the frame that sees the music pass the show's end, and
// returns its DemoTick. The music has then been played through: for a process that does
// nothing else afterwards.
int32_t capture_run_to_end();
// The last frame's DemoTick for a show with `inputs`, found by capture_run_to_end in a
// throwaway child process, so that this one still starts from a fresh state. Empty string on
// success, else the reason.
std::string capture_find_last_tick(const std::vector<CaptureInput>& inputs, int32_t& last);

// Every sample rendered so far, from the first buffer on; the clock keeps it one buffer ahead.
const std::vector<int16_t>& capture_audio();
// Renders further buffers until at least `samples` samples exist.
void capture_render_audio(size_t samples);
