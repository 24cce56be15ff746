// Start-up, two ways:
// - BM_Startup, in this process without the wait for the first row: the table builds, SDL and
//   its 640x480x32 surface (the dummy video driver), the module load and the first presented
//   frame.
// - BM_ExecToFirstFlip/<program>, a whole start: from just before the program is spawned to
//   the return of its first SDL_Flip (a preloaded probe reports it and ends the program), for
//   the demo (-w) and, beside it, the bare SDL program (the same window, audio output and
//   flips, nothing else). On $DISPLAY when it is set, else SDL's dummy video driver; SDL's
//   disk audio driver into /dev/null unless SDL_AUDIODRIVER is set. STARTUP_COMPARE=PATH adds
//   another build's demo, measured in the same run (--benchmark_enable_random_interleaving
//   alternates the programs' repetitions).
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "music/replayer.h"
#include "runtime/demo.h"
#include "runtime/present.h"
#include "runtime/show.h"
#include "sound/audio_output.h"

namespace {

void BM_Startup(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  const std::vector<uint8_t> song(ModuleImage, ModuleImage_end);
  std::vector<uint8_t> image;
  for (auto _ : state) {
    state.PauseTiming();
    image = song;  // the loader converts its image in place
    show_reset();
    state.ResumeTiming();
    build_effect_tables();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
      state.SkipWithError(SDL_GetError());
      return;
    }
    audio_setup_offline();
    pt_init(image.data(), image.size());
    SDL_Surface* surface = SDL_SetVideoMode(DisplayWidth, DisplayHeight, 32, 0);
    build_grey_palette(1, 0);
    present_canvas(draw_frame(2, 0), surface);
    state.PauseTiming();
    SDL_Quit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->Iterations(20);

extern "C" char** environ;

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The folder of this benchmark program, where the build puts the demo, the bare SDL program
// and the probe.
std::string build_folder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string folder(path);
  return folder.substr(0, folder.rfind('/'));
}

// Spawns `program` with `argument` (if any) and the probe preloaded; returns the milliseconds
// from just before the spawn to the return of its first flip, or a negative number (and sets
// `error`) when it does not get there.
double exec_to_first_flip_ms(const std::string& program, const char* argument, std::string& error) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    error = "no pipe";
    return -1;
  }
  fcntl(pipe_ends[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "FIRST_FLIP_FD=", 14) != 0) variables.push_back(*e);
  }
  variables.push_back("LD_PRELOAD=" + build_folder() + "/libdemo-first-flip-probe.so");
  variables.push_back("FIRST_FLIP_FD=" + std::to_string(pipe_ends[1]));
  const char* display = std::getenv("DISPLAY");
  if (!std::getenv("SDL_VIDEODRIVER") && !(display && *display)) variables.push_back("SDL_VIDEODRIVER=dummy");
  if (!std::getenv("SDL_AUDIODRIVER")) {
    variables.push_back("SDL_AUDIODRIVER=disk");
    variables.push_back("SDL_DISKAUDIOFILE=/dev/null");
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  if (argument) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int64_t spawned = monotonic_ns();
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  int64_t flipped = 0;
  const ssize_t got = failed ? 0 : read(pipe_ends[0], &flipped, sizeof flipped);
  close(pipe_ends[0]);
  int status = 0;
  if (!failed) waitpid(pid, &status, 0);
  if (failed || got != static_cast<ssize_t>(sizeof flipped)) {
    error = program + " did not reach its first flip (status " + std::to_string(status) + ")";
    return -1;
  }
  return static_cast<double>(flipped - spawned) / 1e6;
}

void BM_ExecToFirstFlip(benchmark::State& state, std::string program, const char* argument) {
  for (auto _ : state) {
    std::string error;
    const double ms = exec_to_first_flip_ms(program, argument, error);
    if (ms < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(ms / 1000);
  }
}

// Registered at start, so that the programs are found beside this one.
const bool ExecBenchmarksRegistered = [] {
  const std::string folder = build_folder();
  struct Program { const char* name; std::string path; const char* argument; };
  std::vector<Program> programs = {{"demo", folder + "/demo", "-w"},
                                   {"sdl_baseline", folder + "/demo-sdl-baseline", nullptr}};
  if (const char* other = std::getenv("STARTUP_COMPARE")) programs.push_back({"compared", other, "-w"});
  for (const Program& p : programs) {
    benchmark::RegisterBenchmark((std::string("BM_ExecToFirstFlip/") + p.name).c_str(), BM_ExecToFirstFlip, p.path,
                                 p.argument)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  return true;
}();

}  // namespace
