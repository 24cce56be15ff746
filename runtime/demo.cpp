#include "runtime/demo.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/assets.h"
#include "effects/blur.h"
#include "effects/plane.h"
#include "effects/trails.h"
#include "music/replayer.h"
#include "runtime/present.h"
#include "runtime/show.h"
#include "sound/audio_output.h"

#ifndef DEMO_VERSION
#define DEMO_VERSION "unknown"
#endif

const char ShowCaption[] = "GP32 stuff by Morvelane & Orv";
constexpr uint32_t FirstRowTimeoutMs = 10000;

// The name the program was started under, for its messages.
static const char* ProgramName = "demo";

CommandLine read_command_line(int argc, char** argv) {
  if (argc != 2) return CommandLine::Show;
  if (std::strcmp(argv[1], "--help") == 0) return CommandLine::Help;
  if (std::strcmp(argv[1], "--version") == 0) return CommandLine::Version;
  return CommandLine::Show;
}

static void print_usage(const char* name) {
  std::printf(
      "Usage: %s [-w]\n"
      "\n"
      "GP32 stuff by Morvelane & Orv: a real-time audiovisual demo, about three minutes long.\n"
      "It opens a 640x480 display full screen and ends by itself.\n"
      "\n"
      "  -w         in a window (only as the one argument). A program name ending in 'w'\n"
      "             flips the choice: %sw opens a window, %sw -w full screen.\n"
      "  --help     print this and exit\n"
      "  --version  print the version and exit\n"
      "\n"
      "Keys: Escape, a mouse button or the window's close button end the show; Return restarts\n"
      "the animation, Space reverses it, Up and Down change its speed, F1 to F4 step the trails,\n"
      "blur, brightening and film roll, each for the frame in which the key is read.\n",
      name, name, name);
}

uint32_t display_flags(int argc, char** argv) {
  uint32_t flags = SDL_FULLSCREEN;
  if (argc == 2 && std::strcmp(argv[1], "-w") == 0) flags = 0;
  const char* name = argc > 0 && argv[0] ? argv[0] : "";
  const size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == 'w') flags ^= SDL_FULLSCREEN;
  return flags;
}

void build_effect_tables() {
  build_blend_tables();
  build_division_table();
  build_plane_table();
}

// SDL's defaults that this show does not want, unless the user has set them: the GL path of
// SDL 2 (under SDL 1.2's compatibility layer) costs several times the CPU of a plain window
// framebuffer for a 640x480 picture, and SDL turns SIGINT and SIGTERM into a quit event, which
// would end the show only at its next frame and with status 0: Ctrl+C stops it at once, with
// the signal's status.
static void choose_sdl_defaults() {
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
}

static int fail(const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", ProgramName, what, SDL_GetError());
  SDL_Quit();
  return 1;
}

// SDL 2's Wayland back end, tried when there is no X display, has libwayland print a line of
// its own about XDG_RUNTIME_DIR; the demo says "no display" itself. Standard error goes to
// /dev/null for the start of SDL only (one thread runs then).
static int init_sdl_quietly(uint32_t subsystems) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
  const int result = SDL_Init(subsystems);
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  return result;
}

// Without a display SDL falls back to a video driver that draws nowhere (off-screen or
// dummy): the show would run invisibly. Asked for with SDL_VIDEODRIVER, that is headless use.
static bool draws_nowhere() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return false;
  char name[64] = "";
  if (!SDL_VideoDriverName(name, sizeof name)) return false;
  return std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0;
}

// Until the replayer has entered the first order it reports a negative position, far above
// 100 as an unsigned number. Two reads a pass; the second decides.
static bool wait_for_first_row() {
  const uint32_t begin = SDL_GetTicks();
  for (;;) {
    pt_position();
    if (static_cast<uint32_t>(pt_position()) <= 100) return true;
    if (SDL_GetTicks() - begin > FirstRowTimeoutMs) return false;
    SDL_Delay(1);
  }
}

static void run_main_loop(SDL_Surface* surface, int32_t start) {
  for (;;) {
    const int32_t tick = demo_tick(SDL_GetTicks(), start);
    const int32_t last = show_state().last_frame_tick;
    if (!frame_due(tick, last)) {
      // Sleep up to the millisecond at which the next frame falls due; the rule that begins a
      // frame is the same as with a spinning poll.
      const int32_t wait = ms_until(next_frame_ms(start, last), SDL_GetTicks());
      if (wait > 0) SDL_Delay(static_cast<uint32_t>(wait));
      continue;
    }
    present_canvas(draw_frame(tick, pt_position()), surface);
    if (show_state().quit) return;
  }
}

// One line on standard error: no display, naming the one that was set but could not be
// opened.
static void say_no_display() {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY"};
  for (const char* variable : names) {
    const char* display = std::getenv(variable);
    if (display && *display) {
      std::fprintf(stderr,
                   "%s: no display: cannot open %s, the display that %s names "
                   "(SDL_VIDEODRIVER=dummy runs without one)\n",
                   ProgramName, display, variable);
      return;
    }
  }
  std::fprintf(stderr, "%s: no display (set DISPLAY, or SDL_VIDEODRIVER=dummy to run without one)\n",
               ProgramName);
}

int demo_main(int argc, char** argv) {
  const char* slash = argc > 0 && argv[0] ? std::strrchr(argv[0], '/') : nullptr;
  if (argc > 0 && argv[0] && *argv[0]) ProgramName = slash ? slash + 1 : argv[0];
  switch (read_command_line(argc, argv)) {
    case CommandLine::Help: {
      // The usage names the program without the 'w' that flips its display choice.
      std::string name = ProgramName;
      if (name.size() > 1 && name.back() == 'w') name.pop_back();
      print_usage(name.c_str());
      return 0;
    }
    case CommandLine::Version:
      std::printf("gp32demo %s\n", DEMO_VERSION);
      return 0;
    case CommandLine::Show:
      break;
  }
  const uint32_t flags = display_flags(argc, argv);

  build_effect_tables();

  choose_sdl_defaults();
  if (init_sdl_quietly(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) {
    // Without audio the show can still run silently on the timer; without video it cannot.
    if (init_sdl_quietly(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) return fail("cannot start SDL");
  }
  if (draws_nowhere()) {
    say_no_display();
    SDL_Quit();
    return 1;
  }

  // The sound mode is read as a word from standard input; "2" (44100 Hz, 16-bit) is pushed
  // back first, so the read never waits for the user.
  std::ungetc('\n', stdin);
  std::ungetc('2', stdin);
  // The output is opened just before the music starts, so that the first buffer comes at once.
  audio_open_at_start(true);
  audio_setup();
  audio_set_tick(pt_tick);

  if (!pt_init(ModuleImage, module_image_size())) {
    std::fprintf(stderr, "%s: cannot load the music: %s\n", ProgramName, pt_last_error());
    SDL_Quit();
    return 1;
  }

  SDL_Surface* surface = SDL_SetVideoMode(DisplayWidth, DisplayHeight, 32, flags);
  if (!surface) return fail("cannot open the 640x480 display");
  SDL_WM_SetCaption(ShowCaption, nullptr);
  SDL_ShowCursor(SDL_DISABLE);
  std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * DisplayHeight);
  build_grey_palette(1, 0);

  music_start(ShowTicksPerSecond);
  if (!wait_for_first_row()) {
    std::fprintf(stderr, "%s: the music did not start\n", ProgramName);
    SDL_Quit();
    return 1;
  }
  const int32_t start = static_cast<int32_t>(SDL_GetTicks());

  run_main_loop(surface, start);

  SDL_Quit();
  return 0;
}
