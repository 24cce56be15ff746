#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>

#include "runtime/demo.h"
#include "runtime/show.h"
#include "runtime/timeline.h"

TEST(CommandLine, WindowOrFullScreen) {
  struct Case { std::vector<const char*> argv; uint32_t flags; };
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
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(display_flags(static_cast<int>(argv.size()), argv.data()), c.flags)
        << c.argv[0] << " with " << argv.size() - 1 << " arguments";
  }
}

TEST(FrameClock, TwentyMillisecondStepsAndTheFrameRule) {
  struct TickCase { uint32_t now; int32_t start; int32_t tick; };
  const TickCase ticks[] = {{1000, 1000, 0}, {1019, 1000, 0}, {1020, 1000, 1},
                            {1039, 1000, 1}, {1040, 1000, 2}, {181000, 1000, 9000}};
  for (const TickCase& c : ticks) EXPECT_EQ(demo_tick(c.now, c.start), c.tick) << c.now;

  struct DueCase { int32_t tick, last; bool due; };
  const DueCase dues[] = {{0, 0, false}, {1, 0, false}, {2, 0, true},  {3, 2, false},
                          {4, 2, true},  {9, 2, true},  {10, 9, false}, {11, 9, true}};
  for (const DueCase& c : dues) EXPECT_EQ(frame_due(c.tick, c.last), c.due) << c.tick << " after " << c.last;
}

TEST(FrameSettings, DerivedFromTheSceneRow) {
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
    const FrameSettings s = derive_frame_settings(row);
    EXPECT_EQ(static_cast<int32_t>(s.factor * 100.0f), row.param) << "row at " << row.start;
  }
}

static SDL_Event key(SDLKey sym) {
  SDL_Event e;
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
  FrameSettings wrapped{1.0f, 3, 3, 2, 1, 0.0f, 0, false, true};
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
  EXPECT_FALSE(show_state().quit);
}

TEST(Controls, EscapeAndMouseButtonEndTheShowButClosingTheWindowDoesNot) {
  FrameSettings s{1.0f, 0, 0, 0, 0, 0.0f, 0, false, true};
  SDL_Event close;
  std::memset(&close, 0, sizeof close);
  close.type = SDL_QUIT;
  show_reset();
  handle_event(close, s);
  EXPECT_FALSE(show_state().quit);
  handle_event(key(SDLK_ESCAPE), s);
  EXPECT_TRUE(show_state().quit);

  SDL_Event click;
  std::memset(&click, 0, sizeof click);
  click.type = SDL_MOUSEBUTTONDOWN;
  show_reset();
  handle_event(click, s);
  EXPECT_TRUE(show_state().quit);
}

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
  EXPECT_EQ(show_state().last_entry_row, -1);  // row 0 has no entry action
  EXPECT_EQ(show_state().last_toggle_row, -1);
  EXPECT_EQ(show_state().last_frame_tick, 2);

  draw_frame(4, 148);  // on_enter 1: the toggle only
  EXPECT_EQ(show_state().last_toggle_row, 2);
  EXPECT_EQ(show_state().last_entry_row, -1);

  draw_frame(6, 1600);  // on_enter 16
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
  draw_frame(2, 1840);
  EXPECT_FALSE(show_state().quit);
  draw_frame(4, 1841);
  EXPECT_TRUE(show_state().quit);
}

TEST_F(Frames, EventsAreReadInsideTheFrame) {
  SDL_Event e = key(SDLK_ESCAPE);
  ASSERT_EQ(SDL_PushEvent(&e), 0);
  draw_frame(2, 500);
  EXPECT_TRUE(show_state().quit);
}

TEST_F(Frames, TheRollFrameIsShownFromTheScratchCanvas) {
  EXPECT_EQ(draw_frame(2, 0), Canvas);
  EXPECT_EQ(draw_frame(4, 332), ScratchCanvas);  // post 1
  SDL_Event e = key(SDLK_F4);
  ASSERT_EQ(SDL_PushEvent(&e), 0);
  EXPECT_EQ(draw_frame(6, 332), Canvas);  // F4 turns it off for this frame only
  EXPECT_EQ(draw_frame(8, 332), ScratchCanvas);
}
