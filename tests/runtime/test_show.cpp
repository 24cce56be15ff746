/*
 * Checks the show's control code, from the command line and the clock to the calls that one frame
 * makes. A position selects a scene row, the row gives fresh frame settings, queued events alter
 * them, and the frame then runs its passes in a fixed order. What lasts between frames is the show
 * state: the quit flag, the last frame's tick, the start ticks and the rows whose entry actions
 * have fired. Tests therefore call show_reset before they rely on a start state. One group draws
 * with the real renderers; another records the calls as text lines and compares them in order.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/animation.h"
#include "effects/trails.h"
#include "runtime/demo.h"
#include "runtime/show.h"
#include "runtime/timeline.h"
#include "support/recording_frame.h"

using recframe::number;
using recframe::RecordingFrame;
using Lines = std::vector<std::string>;

TEST(CommandLine, WindowOrFullScreen) {
  struct Case { std::vector<const char*> argv; uint32_t flags; };
  // Two conditions each flip the choice: a sole argument that is exactly -w, and a program name
  // ending in 'w'. One of them gives a window; both together cancel out, so demow with -w is full
  // screen again.
  const Case cases[] = {
      {{"demo"}, SDL_FULLSCREEN},
      {{"demo", "-w"}, 0},
      {{"demo", "-w", "-w"}, SDL_FULLSCREEN},  // exactly one argument
      {{"demo", "-x"}, SDL_FULLSCREEN},
      {{"demo", "-window"}, SDL_FULLSCREEN},
      {{"demow"}, 0},                   // a name ending in 'w' flips the choice
      {{"./bin/demow", "-w"}, SDL_FULLSCREEN},
      {{"w"}, 0},
      {{""}, SDL_FULLSCREEN},
      {{"gp32demo"}, SDL_FULLSCREEN},  // the installed names
      {{"/usr/bin/gp32demow"}, 0},
      {{"gp32demow", "-w"}, SDL_FULLSCREEN},
      {{"gp32demo", "--help", "-w"}, SDL_FULLSCREEN},
  };
  for (const Case& c : cases) {
    // The vector holds exactly argc pointers, without the closing null entry that main's argv has,
    // so the function under test must count by argc. The const_cast only fits main's char**
    // signature to string literals.
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(display_flags(static_cast<int>(argv.size()), argv.data()), c.flags)
        << c.argv[0] << " with " << argv.size() - 1 << " arguments";
  }
}

TEST(FrameClock, TwentyMillisecondStepsAndTheFrameRule) {
  struct TickCase { uint32_t now; int32_t start; int32_t tick; };
  // The tick is the whole number of 20 ms steps since the start: 1039 - 1000 = 39 gives 1, and
  // 180000 ms give 9000.
  const TickCase ticks[] = {{1000, 1000, 0}, {1019, 1000, 0}, {1020, 1000, 1},
                            {1039, 1000, 1}, {1040, 1000, 2}, {181000, 1000, 9000}};
  for (const TickCase& c : ticks) EXPECT_EQ(demo_tick(c.now, c.start), c.tick) << c.now;

  struct DueCase { int32_t tick, last; bool due; };
  // A frame is due once the tick is at least 2 past the last drawn one, so frames are 40 ms or
  // more apart. The distance counts, not evenness: after 9, tick 10 is too early and 11 is due.
  // Late frames are not made up, as 9 after 2 is simply due.
  const DueCase dues[] = {{0, 0, false}, {1, 0, false}, {2, 0, true},  {3, 2, false},
                          {4, 2, true},  {9, 2, true},  {10, 9, false}, {11, 9, true}};
  for (const DueCase& c : dues) EXPECT_EQ(frame_due(c.tick, c.last), c.due) << c.tick << " after " << c.last;
}

// SDL's millisecond clock is unsigned and wraps at 2^32; the start time is kept as a signed
// word. Across 2^31 and across the wrap the steps count on from the start.
TEST(FrameClock, CountsOnAcrossTwoToThe31AndTheWrap) {
  struct TickCase { const char* what; uint32_t now; int32_t start; int32_t tick; };
  // The difference has to be taken and divided as unsigned. A start of -1000 is 4294966296 on the
  // clock, so now = 1000 lies 2000 ms later, which is tick 100. Signed division would turn the
  // cases more than 2^31 - 1 ms after the start negative.
  const TickCase ticks[] = {
      {"start before 2^31, now after it", 2147484648u, 2147482648, 100},
      {"2^31 - 1 ms after a start at 0", 2147483647u, 0, 107374182},
      {"2^31 + 20 ms after a start at 0", 2147483668u, 0, 107374183},
      {"the clock wrapped at 2^32 since the start", 1000u, -1000, 100},
      {"the clock's last millisecond", 4294967295u, 0, 214748364},
  };
  for (const TickCase& c : ticks) EXPECT_EQ(demo_tick(c.now, c.start), c.tick) << c.what;

  // The animation player's milliseconds, tick x 20, wrap like the clock.
  struct TimeCase { int32_t tick, ms; };
  // 107374183 x 20 = 2147483660 is past 2^31 - 1 and reads as that minus 2^32, which is
  // -2147483636.
  const TimeCase times[] = {{2, 40}, {107374182, 2147483640}, {107374183, -2147483636}, {214748364, -16}};
  for (const TimeCase& c : times) EXPECT_EQ(animation_time_ms(c.tick), c.ms) << "tick " << c.tick;

  // The next frame falls due at start + (last + 2) x 20 on the same wrapping clock.
  struct DueCase { int32_t start, last; uint32_t now, due; int32_t wait; };
  // The wait is the difference modulo 2^32 read as signed, so it is right across the wrap while
  // the two times are less than 2^31 ms apart, and negative when the frame is late. From
  // 4294967290, which is 6 ms before the wrap, to 1040 it is 6 + 1040 = 1046.
  const DueCase dues[] = {
      {1000, 0, 1000, 1040, 40},
      {1000, 2, 1090, 1080, -10},
      {2147483000, 100, 2147484000, 2147485040u, 1040},
      {-1000, 100, 4294967290u, 1040, 1046},  // due after the wrap, now before it
      {-1000, 100, 1000, 1040, 40},
      {0, 214748362, 4294967290u, 4294967280u, -10},
  };
  for (const DueCase& c : dues) {
    EXPECT_EQ(next_frame_ms(c.start, c.last), c.due) << c.start << " + (" << c.last << " + 2) x 20";
    EXPECT_EQ(ms_until(c.due, c.now), c.wait) << c.due << " from " << c.now;
  }
}

TEST(FrameSettings, DerivedFromTheSceneRow) {
  // A row lists start, layers, speed, on_enter, post and param; the notes beside these rows give
  // the five values after the start. Layers 24 is 16 for the plane plus animation 8, and 32
  // switches the animation off. Post picks the passes: 1 roll, 2 trails, 8 brightening, 16 blur.
  const FrameSettings blur = derive_frame_settings(SceneTable[24]);  // 816: 7 100 1 16 -100
  EXPECT_EQ(blur.speed, 1.0f);
  EXPECT_EQ(blur.BlurMode, 1);
  EXPECT_EQ(blur.TrailMode, 0);
  EXPECT_EQ(blur.animation, 7);
  EXPECT_FALSE(blur.plane_on);
  EXPECT_TRUE(blur.animation_on);

  const FrameSettings plane = derive_frame_settings(SceneTable[45]);  // 1200: 24 80 0 0 100
  EXPECT_TRUE(plane.plane_on);
  EXPECT_EQ(plane.animation, 8);
  EXPECT_EQ(plane.speed, static_cast<float>(0.8));

  const FrameSettings trails = derive_frame_settings(SceneTable[11]);  // 440: post 2
  EXPECT_EQ(trails.TrailMode, 1);
  const FrameSettings brighten = derive_frame_settings(SceneTable[62]);  // 1600: post 8
  EXPECT_EQ(brighten.BrightenMode, 1);
  const FrameSettings roll = derive_frame_settings(SceneTable[76]);  // 1800: post 1, param 10
  EXPECT_EQ(roll.RollMode, 1);
  EXPECT_EQ(roll.factor, 0.1f);
  EXPECT_EQ(derive_frame_settings(SceneRow{0, 32, 100, 0, 0, 0}).animation_on, false);
  EXPECT_EQ(derive_frame_settings(SceneRow{0, 15, 100, 0, 0, 0}).animation, 5);  // (15 mod 16) mod 10

  // The plane's level, trunc(P x 100) in single precision, is the row's param for every row.
  for (const SceneRow& row : SceneTable) {
    // The factor is the param over 100 in single precision, and the cast truncates. A product that
    // fell just short of a whole number would lose a level, so a new param in the table has to
    // pass this check too.
    const FrameSettings s = derive_frame_settings(row);
    EXPECT_EQ(static_cast<int32_t>(s.factor * 100.0f), row.param) << "row at " << row.start;
  }
}

TEST(CommandLine, HelpAndVersionAloneAnswerInsteadOfTheShow) {
  struct Case { std::vector<const char*> argv; CommandLine answer; };
  // An option counts only as the sole argument and only when it matches in full, with case.
  // `--help -w` is therefore a show, and a full-screen one, because -w also has to stand alone.
  const Case cases[] = {
      {{"gp32demo", "--help"}, CommandLine::Help},
      {{"gp32demo", "--version"}, CommandLine::Version},
      {{"gp32demow", "--help"}, CommandLine::Help},
      {{"demo", "--version"}, CommandLine::Version},
      // Anything else is a show, full screen or in a window by the -w rule.
      {{"gp32demo"}, CommandLine::Show},
      {{"gp32demo", "-w"}, CommandLine::Show},
      {{"gp32demo", "--help", "-w"}, CommandLine::Show},
      {{"gp32demo", "-w", "--version"}, CommandLine::Show},
      {{"gp32demo", "--help", "--help"}, CommandLine::Show},
      {{"gp32demo", "-h"}, CommandLine::Show},
      {{"gp32demo", "--HELP"}, CommandLine::Show},
      {{"gp32demo", "--version=1"}, CommandLine::Show},
      {{"gp32demo", "--he"}, CommandLine::Show},
      {{"--help"}, CommandLine::Show},  // a program named so, with no argument
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(read_command_line(static_cast<int>(argv.size()), argv.data()), c.answer)
        << c.argv[0] << " with " << argv.size() - 1 << " arguments";
  }
}

static SDL_Event key(SDLKey sym) {
  SDL_Event e;
  // Zeroing the whole union gives the fields not set below, such as the modifiers, a fixed value
  // in place of stack contents.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  return e;
}

TEST(Controls, KeysChangeTheFrameSettings) {
  show_reset();
  struct Case { SDLKey sym; FrameSettings before; float speed; int32_t trail, blur, brighten, roll; };
  const FrameSettings base{1.0f, 0, 0, 0, 0, 0.0f, 0, false, true};
  FrameSettings slow = base;
  slow.speed = 0.0f;
  FrameSettings barely = base;
  barely.speed = 0.01f;
  // Each mode stands at its last value here, so one more press must bring that mode back to 0 and
  // leave the other three as they are.
  FrameSettings wrapped{1.0f, 3, 3, 2, 1, 0.0f, 0, false, true};
  // Speeds are compared exactly, so the expected values repeat the calculation: the step of 0.05
  // is applied in double and the result rounded to single. Down tests the speed before it
  // subtracts, which is why 0.01 may end near -0.04 while 0 stays put.
  const Case cases[] = {
      {SDLK_UP, base, static_cast<float>(1.0f + 0.05), 0, 0, 0, 0},
      {SDLK_DOWN, base, static_cast<float>(1.0f - 0.05), 0, 0, 0, 0},
      {SDLK_DOWN, slow, 0.0f, 0, 0, 0, 0},  // at 0 or below the key does nothing
      {SDLK_DOWN, barely, static_cast<float>(0.01f - 0.05), 0, 0, 0, 0},  // may end below 0
      {SDLK_F1, base, 1.0f, 1, 0, 0, 0},
      {SDLK_F2, base, 1.0f, 0, 1, 0, 0},
      {SDLK_F3, base, 1.0f, 0, 0, 1, 0},
      {SDLK_F4, base, 1.0f, 0, 0, 0, 1},
      {SDLK_F1, wrapped, 1.0f, 0, 3, 2, 1},
      {SDLK_F2, wrapped, 1.0f, 3, 0, 2, 1},
      {SDLK_F3, wrapped, 1.0f, 3, 3, 0, 1},
      {SDLK_F4, wrapped, 1.0f, 3, 3, 2, 0},
      {SDLK_a, base, 1.0f, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FrameSettings s = c.before;
    handle_event(key(c.sym), s);
    EXPECT_EQ(s.speed, c.speed) << "key " << c.sym;
    EXPECT_EQ(s.TrailMode, c.trail) << "key " << c.sym;
    EXPECT_EQ(s.BlurMode, c.blur) << "key " << c.sym;
    EXPECT_EQ(s.BrightenMode, c.brighten) << "key " << c.sym;
    EXPECT_EQ(s.RollMode, c.roll) << "key " << c.sym;
  }
  // None of the keys above may end the show; the flag has been clear since show_reset at the top.
  EXPECT_FALSE(show_state().quit);
}

static SDL_Event event_of(uint8_t type) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  return e;
}

TEST(Controls, EscapeAMouseButtonAndTheCloseButtonEndTheShow) {
  struct Case { const char* what; SDL_Event event; bool quit; };
  const Case cases[] = {
      {"Escape", key(SDLK_ESCAPE), true},
      {"a mouse button", event_of(SDL_MOUSEBUTTONDOWN), true},
      {"the window's close button", event_of(SDL_QUIT), true},
      {"a mouse button let go", event_of(SDL_MOUSEBUTTONUP), false},
      {"the pointer moving", event_of(SDL_MOUSEMOTION), false},
      {"the window losing the focus", event_of(SDL_ACTIVEEVENT), false},
      {"the key Q", key(SDLK_q), false},
  };
  for (const Case& c : cases) {
    FrameSettings s{1.0f, 0, 0, 0, 0, 0.0f, 0, false, true};
    // The quit flag stays set once raised, so without a reset here the first case, Escape, would
    // make the later cases that expect false fail.
    show_reset();
    handle_event(c.event, s);
    EXPECT_EQ(show_state().quit, c.quit) << c.what;
  }
}

// Opens a real SDL display for each test, because draw_frame reads SDL's event queue, and starts
// from a reset show state. When an ASSERT in SetUp fails, GoogleTest skips the test body but still
// runs TearDown, so SDL_Quit is reached either way.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(DisplayWidth, DisplayHeight, 32, 0), nullptr);
    show_reset();
  }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(Frames, EntryActionsFireOncePerNewRow) {
  draw_frame(2, 0);
  // -1 means that no row has fired yet. Entry actions and the toggle keep separate marks, so a
  // toggle-only row such as 148 leaves last_entry_row alone, and a row with on_enter 9, which is 8
  // + 1, can set both.
  EXPECT_EQ(show_state().last_entry_row, -1);  // row 0 has no entry action
  EXPECT_EQ(show_state().last_toggle_row, -1);
  EXPECT_EQ(show_state().last_frame_tick, 2);

  draw_frame(4, 148);  // on_enter 1: the toggle only
  EXPECT_EQ(show_state().last_toggle_row, 2);
  EXPECT_EQ(show_state().last_entry_row, -1);

  draw_frame(6, 1600);  // on_enter 16
  // The start is the tick of the frame that entered the row, 6, not the position 1600. If it moved
  // again at tick 8, the brightening ramp would begin afresh with each frame.
  EXPECT_EQ(show_state().BrightenStart, 6);
  EXPECT_EQ(show_state().last_entry_row, 62);
  draw_frame(8, 1610);  // still row 62: nothing fires again
  EXPECT_EQ(show_state().BrightenStart, 6);

  draw_frame(10, 1800);  // on_enter 9: roll start and the toggle in the same frame
  EXPECT_EQ(show_state().RollStart, 10);
  EXPECT_EQ(show_state().last_entry_row, 76);
  EXPECT_EQ(show_state().last_toggle_row, 76);
  draw_frame(12, 1810);
  EXPECT_EQ(show_state().RollStart, 10);
}

TEST_F(Frames, TheShowEndsAfterPosition1840) {
  // The limit is exclusive: position 1840 is still part of the show, and the first position beyond
  // it raises the quit flag.
  draw_frame(2, 1840);
  EXPECT_FALSE(show_state().quit);
  draw_frame(4, 1841);
  EXPECT_TRUE(show_state().quit);
}

TEST_F(Frames, EventsAreReadInsideTheFrame) {
  SDL_Event e = key(SDLK_ESCAPE);
  ASSERT_EQ(SDL_PushEvent(&e), 0);
  // Position 500 is far from the end of the show, so the flag can come only from the queued
  // Escape.
  draw_frame(2, 500);
  EXPECT_TRUE(show_state().quit);
}

TEST_F(Frames, TheRollFrameIsShownFromTheScratchCanvas) {
  // draw_frame returns the canvas that holds the finished picture. A caller has to present that
  // pointer and not assume Canvas, since a rolled frame ends up in ScratchCanvas. Settings are
  // derived from the row anew in each frame, so a key's change to a mode does not carry over.
  EXPECT_EQ(draw_frame(2, 0), Canvas);
  EXPECT_EQ(draw_frame(4, 332), ScratchCanvas);  // post 1
  SDL_Event e = key(SDLK_F4);
  ASSERT_EQ(SDL_PushEvent(&e), 0);
  EXPECT_EQ(draw_frame(6, 332), Canvas);  // F4 turns it off for this frame only
  EXPECT_EQ(draw_frame(8, 332), ScratchCanvas);
}

// The speed a scene row's `speed` field gives: speed x 0.01 in double, rounded to single.
static std::string speed_of(int32_t speed) { return "speed " + number(static_cast<float>(speed * 0.01)); }
// The blur's window at a tick: trunc(25 sin(0.03 tick) + 35) in double precision.
static std::string blur_at(int32_t window) {
  // Only the last number depends on the tick; the other arguments are the same in each expected
  // blur.
  return "blur C S 0 0 0 0 320 200 320 " + std::to_string(window);
}

// Frames drawn with the frame's calls recorded instead of run: what each frame calls, with
// which arguments and in which order, at chosen positions, ticks and keys.
class RecordedFrames : public Frames {
 protected:
  void SetUp() override {
    Frames::SetUp();
    // The recorder is installed once the display is up and removed before it closes, so later
    // tests meet the real renderers again.
    RecordingFrame::install();
  }
  void TearDown() override {
    RecordingFrame::remove();
    Frames::TearDown();
  }
  // The calls of one frame at `tick` and `position`, with `keys` pressed before it.
  static Lines frame(int32_t tick, int32_t position, const std::vector<SDLKey>& keys = {}) {
    for (SDLKey sym : keys) {
      SDL_Event e = key(sym);
      // EXPECT is needed here: a fatal ASSERT expands to a plain return, which does not compile in
      // a function that returns a value.
      EXPECT_EQ(SDL_PushEvent(&e), 0);
    }
    draw_frame(tick, position);
    return RecordingFrame::take();
  }
  // A frame from the start state: what it is, its tick, position and keys, and its calls.
  struct FrameCase {
    const char* what;
    int32_t tick, position;
    std::vector<SDLKey> keys;
    Lines calls;
  };
  template <size_t Count>
  static void expect_frames(const FrameCase (&cases)[Count]) {
    for (const FrameCase& c : cases) {
      // Each case starts with no row entered and both start ticks at 0, so the cases are
      // independent of their order, and a row's entry action shows up in its first and only frame.
      show_reset();
      EXPECT_EQ(frame(c.tick, c.position, c.keys), c.calls) << c.what;
    }
  }
};

TEST_F(RecordedFrames, EachPositionCallsItsRenderers) {
  const std::string F = "film C ";
  // Lines are compared in order, which fixes the sequence of passes: entry actions and key
  // effects, plane, speed, animation, overlay, then trails, blur or brightening, film, and the
  // roll last. Plane lines end with tick and level, animation lines with number, milliseconds and
  // mode, overlay lines with band and tick. The ramp counts from BrightenStart, so at tick 2 after
  // a reset its gain is 0.5 x 2 = 1 and its offset 0.12 x 2 truncates to 0. The roll at tick 20 is
  // 20 x -1 x 0.015 + 40000, about 39999.7.
  const FrameCase cases[] = {
      {"row 0: animation 7 replaces the canvas (mode 16) at tick x 20 ms", 2, 0, {},
       {speed_of(20), "animation C 7 40 16", F + "2"}},
      {"row at 200: the plane at level param, the animation laid over it (mode 0)", 10, 200, {},
       {"plane C 10 10", speed_of(100), "animation C 2 200 0", F + "10"}},
      {"row at 232: layers 19 draw animation 3 over the plane at level 40", 12, 232, {},
       {"plane C 12 40", speed_of(100), "animation C 3 240 0", F + "12"}},
      {"overlay row at 132: band 1 at 100, 5", 4, 132, {},
       {speed_of(10), "animation C 7 80 16", "overlay C 100 5 1 4", F + "4"}},
      {"row at 816: toggle on entry; blur, 25 sin(1.5) + 35 = 59.9", 50, 816, {},
       {"toggle direction", speed_of(100), "animation C 7 1000 16", blur_at(59), F + "50"}},
      {"row at 1416: blur, 25 sin(3) + 35 = 38.5", 100, 1416, {},
       {speed_of(100), "animation C 9 2000 16", blur_at(38), F + "100"}},
      {"row at 1516: blur, 25 sin(0.21) + 35 = 40.2", 7, 1516, {},
       {speed_of(100), "animation C 9 140 16", blur_at(40), F + "7"}},
      {"row at 440: trails at zoom 250, under overlay band 6", 6, 440, {},
       {speed_of(80), "animation C 8 120 16", "overlay C 15 170 6 6", "trails C 250 0 0", F + "6"}},
      {"row at 332: the roll with the clock, x = tick, P = -1", 20, 332, {},
       {speed_of(100), "animation C 4 400 16", F + "20",
        "roll S C " + number(static_cast<float>(20.0f * -1.0f * 0.015 + 40000))}},
      {"row at 1703 under the last overlay row, which starts at 1700 again: no band", 2, 1712, {},
       {"reset phase 1", speed_of(80), "animation C 1 40 16", "brighten C 20 1 0", "film C 2"}},
      // Keys act on the frame in which they are read.
      {"F1 on a row without trails: zoom 250", 2, 0, {SDLK_F1},
       {speed_of(20), "animation C 7 40 16", "trails C 250 0 0", F + "2"}},
      {"F1 twice: the second setting, zoom 245", 2, 0, {SDLK_F1, SDLK_F1},
       {speed_of(20), "animation C 7 40 16", "trails C 245 0 0", F + "2"}},
      {"F1 three times: zoom 250 turned by 1 degree", 2, 0, {SDLK_F1, SDLK_F1, SDLK_F1},
       {speed_of(20), "animation C 7 40 16", "trails C 250 1 0", F + "2"}},
      {"F1 four times: no trails", 2, 0, {SDLK_F1, SDLK_F1, SDLK_F1, SDLK_F1},
       {speed_of(20), "animation C 7 40 16", F + "2"}},
      {"F1 on the trails row at 440: zoom 245", 6, 440, {SDLK_F1},
       {speed_of(80), "animation C 8 120 16", "overlay C 15 170 6 6", "trails C 245 0 0", F + "6"}},
      {"F2: blur, 25 sin(0.06) + 35 = 36.5", 2, 0, {SDLK_F2},
       {speed_of(20), "animation C 7 40 16", blur_at(36), F + "2"}},
      {"F3: the ramp from BrightenStart 0, d = 100: gain 50, offset 12", 100, 0, {SDLK_F3},
       {speed_of(20), "animation C 7 2000 16", "brighten C 20 50 12", F + "100"}},
      {"F3 twice: fixed blocks of 32", 100, 0, {SDLK_F3, SDLK_F3},
       {speed_of(20), "animation C 7 2000 16", "brighten C 32 244 0", F + "100"}},
      {"F4: the roll with P = 0", 30, 0, {SDLK_F4},
       {speed_of(20), "animation C 7 600 16", F + "30", "roll S C 40000"}},
      {"Up", 2, 0, {SDLK_UP},
       {"speed " + number(static_cast<float>(static_cast<float>(20 * 0.01) + 0.05)), "animation C 7 40 16", F + "2"}},
      {"Down", 2, 0, {SDLK_DOWN},
       {"speed " + number(static_cast<float>(static_cast<float>(20 * 0.01) - 0.05)), "animation C 7 40 16", F + "2"}},
      {"Return resets the phase of the frame's animation", 2, 0, {SDLK_RETURN},
       {"reset phase 7", speed_of(20), "animation C 7 40 16", F + "2"}},
      {"Space toggles the direction", 2, 0, {SDLK_SPACE},
       {"toggle direction", speed_of(20), "animation C 7 40 16", F + "2"}},
      {"Escape: the frame is drawn in full", 2, 0, {SDLK_ESCAPE},
       {speed_of(20), "animation C 7 40 16", F + "2"}},
  };
  expect_frames(cases);
}

// A key whose pass the row already runs steps the row's mode on by one, by the same modulus as
// from 0 (4 trail settings, 4 blur, 3 brightening, 2 roll), and the frame draws what the new
// mode says.
TEST_F(RecordedFrames, KeysOnARowThatRunsTheirPassStepItsMode) {
  const std::string F = "film C ";
  // These are the calls that come before the pass under test. Pressing its key must not change
  // them, so the cases share them and add only what follows.
  const Lines trails_row = {speed_of(80), "animation C 8 120 16", "overlay C 15 170 6 6"};
  const Lines blur_row = {"toggle direction", speed_of(100), "animation C 7 1000 16"};
  const Lines brighten_row = {speed_of(80), "animation C 1 200 16", "overlay C 0 0 0 10"};
  // Takes the first list by value, so the shared start is copied and stays intact for the next
  // case.
  auto with = [](Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The row sets its mode to 1 before the keys are read, so a key counts on from 1: three presses
  // of F1 give (1 + 3) mod 4 = 0, where the same presses on a row without trails give 3. Blur
  // draws the same in modes 1 to 3. The brightening row is entered at tick 10 in the same frame,
  // hence d = 0 and a ramp of 0 and 0.
  const FrameCase cases[] = {
      {"trails row (TrailMode 1)", 6, 440, {}, with(trails_row, {"trails C 250 0 0", F + "6"})},
      {"F1: TrailMode 2, zoom 245", 6, 440, {SDLK_F1}, with(trails_row, {"trails C 245 0 0", F + "6"})},
      {"F1 twice: TrailMode 3, zoom 250 turned by 1 degree", 6, 440, {SDLK_F1, SDLK_F1},
       with(trails_row, {"trails C 250 1 0", F + "6"})},
      {"F1 three times: TrailMode 0, no trails", 6, 440, {SDLK_F1, SDLK_F1, SDLK_F1}, with(trails_row, {F + "6"})},
      {"F1 four times: TrailMode 1 again", 6, 440, {SDLK_F1, SDLK_F1, SDLK_F1, SDLK_F1},
       with(trails_row, {"trails C 250 0 0", F + "6"})},
      {"blur row (BlurMode 1)", 50, 816, {}, with(blur_row, {blur_at(59), F + "50"})},
      {"F2: BlurMode 2, still on", 50, 816, {SDLK_F2}, with(blur_row, {blur_at(59), F + "50"})},
      {"F2 twice: BlurMode 3, still on", 50, 816, {SDLK_F2, SDLK_F2}, with(blur_row, {blur_at(59), F + "50"})},
      {"F2 three times: BlurMode 0, no blur", 50, 816, {SDLK_F2, SDLK_F2, SDLK_F2}, with(blur_row, {F + "50"})},
      {"brightening row (BrightenMode 1): the ramp from its entry, d = 0", 10, 1600, {},
       with(brighten_row, {"brighten C 20 0 0", F + "10"})},
      {"F3: BrightenMode 2, fixed blocks of 32", 10, 1600, {SDLK_F3},
       with(brighten_row, {"brighten C 32 244 0", F + "10"})},
      {"F3 twice: BrightenMode 0, no brightening", 10, 1600, {SDLK_F3, SDLK_F3}, with(brighten_row, {F + "10"})},
      {"F3 three times: BrightenMode 1 again", 10, 1600, {SDLK_F3, SDLK_F3, SDLK_F3},
       with(brighten_row, {"brighten C 20 0 0", F + "10"})},
  };
  expect_frames(cases);
}

TEST_F(RecordedFrames, TheBrighteningRampCountsFromTheRowsEntry) {
  // Row at 1600: on_enter 16 sets BrightenStart; post 8 ramps gain 0.5 d and offset 0.12 d.
  EXPECT_EQ(frame(10, 1600),
            (Lines{speed_of(80), "animation C 1 200 16", "overlay C 0 0 0 10", "brighten C 20 0 0", "film C 10"}));
  // Row 1600 still holds at 1610, so BrightenStart stays 10 and d = 110 - 10 = 100, which gives
  // gain 50 and offset 12.
  EXPECT_EQ(frame(110, 1610),
            (Lines{speed_of(80), "animation C 1 2200 16", "overlay C 0 0 0 110", "brighten C 20 50 12",
                   "film C 110"}));
  // Index 3 is the brightening line, after speed, animation and overlay. Here d = 150 gives gain
  // 75 and offset 18. F3 in the next frame moves to the fixed setting, which ignores d.
  EXPECT_EQ(frame(160, 1611)[3], "brighten C 20 75 18");
  EXPECT_EQ(frame(162, 1611, {SDLK_F3})[3], "brighten C 32 244 0");
}

TEST_F(RecordedFrames, TheRollAcceleratesFromTheRowThatStartsIt) {
  // Row at 1800: on_enter 9 sets RollStart and toggles; post 1 rolls by pow(d, 1.7) x P.
  EXPECT_EQ(frame(10, 1800),
            (Lines{"toggle direction", speed_of(150), "animation C 0 200 16", "film C 10", "roll S C 40000"}));
  // At entry d = 0 and the power is 0, so the amount is the bare 40000. At d = 100 the power is
  // about 2511.9, and x 0.1 x 0.015 adds about 3.77. The roundings matter because the printed text
  // must match: the power is cut to single first, the product is formed in double, and the sum is
  // cut to single again.
  const float x = static_cast<float>(std::pow(100.0, 1.7));
  const float amount = static_cast<float>(static_cast<double>(x) * static_cast<double>(0.1f) * 0.015 + 40000);
  EXPECT_EQ(frame(110, 1810),
            (Lines{speed_of(150), "animation C 0 2200 16", "film C 110", "roll S C " + number(amount)}));
}

TEST_F(RecordedFrames, EntryActionsOfTheTable) {
  struct Step { int32_t tick, position; Lines actions; };
  // Each frame's calls before its speed: the entry actions.
  const Step steps[] = {
      {2, 431, {"clear trails"}},  // on_enter 4
      {4, 435, {}},                 // the same row: nothing again
      {6, 631, {"clear trails"}},
      {8, 1032, {"reset phase 0"}},  // on_enter 2 on animation 0
      {10, 1101, {"reset phase 1"}},
      {12, 1102, {"reset phase 1"}},
      {14, 1102, {}},
      {16, 148, {"toggle direction"}},  // on_enter 1
      {18, 502, {"toggle direction"}},
      {20, 510, {}},
      {22, 516, {"toggle direction"}},  // two rows of value 1 in a row toggle once each
      {24, 1800, {"toggle direction"}},  // 9: RollStart and the toggle in the same frame
  };
  for (const Step& step : steps) {
    Lines calls = frame(step.tick, step.position);
    Lines actions;
    // rfind with position 0 tests whether the line starts with "speed". The plane is drawn before
    // the speed is set and would be counted as an action, so a step added here needs a row without
    // the plane.
    for (const std::string& call : calls)
      if (call.rfind("speed", 0) == 0) break; else actions.push_back(call);
    EXPECT_EQ(actions, step.actions) << "position " << step.position;
  }
  // RollStart holds the tick of the step that entered row 1800, not the position.
  EXPECT_EQ(show_state().RollStart, 24);
}

TEST_F(RecordedFrames, OfTheEntryValuesOnlyTheFirstFires) {
  struct Case {
    int32_t on_enter;
    Lines calls;
    int32_t brighten_start, roll_start, last_entry_row, last_toggle_row;
  };
  // Row 5 of a made-up table, entered at tick 40 with animation 3.
  const Case cases[] = {
      {24, {}, 40, 0, 5, -1},  // 16 and 8 together: only 16
      {12, {}, 0, 40, 5, -1},  // 8 and 4: only 8
      {6, {"clear trails"}, 0, 0, 5, -1},
      {2, {"reset phase 3"}, 0, 0, 5, -1},
      {9, {"toggle direction"}, 0, 40, 5, 5},
      {31, {"toggle direction"}, 40, 0, 5, 5},
      {1, {"toggle direction"}, 0, 0, -1, 5},
      {0, {}, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    show_reset();
    const SceneRow row{0, 3, 100, c.on_enter, 0, 0};
    run_entry_actions(5, row, 40, 3);
    // The later tick makes a repeated action visible: BrightenStart or RollStart would read 42
    // instead of 40, and a recorded call would appear twice.
    run_entry_actions(5, row, 42, 3);  // the same row again: nothing more
    EXPECT_EQ(RecordingFrame::take(), c.calls) << "on_enter " << c.on_enter;
    EXPECT_EQ(show_state().BrightenStart, c.brighten_start) << "on_enter " << c.on_enter;
    EXPECT_EQ(show_state().RollStart, c.roll_start) << "on_enter " << c.on_enter;
    EXPECT_EQ(show_state().last_entry_row, c.last_entry_row) << "on_enter " << c.on_enter;
    EXPECT_EQ(show_state().last_toggle_row, c.last_toggle_row) << "on_enter " << c.on_enter;
  }
}

// The same controls with the real animation player and trails behind them.
TEST_F(Frames, SpaceAndTheToggleRowsTurnTheRealAnimationAround) {
  // The player's direction is global and may have been turned by an earlier test. It is reset,
  // then read as the reference, so the checks depend only on the number of toggles: one gives
  // -forward, three give -forward, and Space as the fourth gives forward.
  reset_animation_player();
  const float forward = animation_direction();
  draw_frame(2, 148);
  EXPECT_EQ(animation_direction(), -forward);
  draw_frame(4, 502);
  draw_frame(6, 516);
  EXPECT_EQ(animation_direction(), -forward);  // two more toggles
  FrameSettings s = derive_frame_settings(SceneTable[0]);
  // Space acts on the player at once and not through the settings passed in, so no frame has to be
  // drawn before the check.
  handle_event(key(SDLK_SPACE), s);
  EXPECT_EQ(animation_direction(), forward);
}

TEST_F(Frames, EnteringATrailClearingRowEmptiesTheRealTrailCanvas) {
  // 77 is a nonzero marker. Position 400 must leave it in place, which shows that the clearing
  // comes from entering the row at 431 and not from drawing a frame.
  std::memset(TrailCanvas, 77, sizeof TrailCanvas);
  draw_frame(2, 400);
  EXPECT_EQ(TrailCanvas[32000], 77);
  draw_frame(4, 431);
  // The step of 997 shares no factor with the row length of 320, so the samples fall in changing
  // columns from the first canvas row to the last.
  for (int i = 0; i < 64000; i += 997) ASSERT_EQ(TrailCanvas[i], 0) << i;
}
