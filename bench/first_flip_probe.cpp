// Preloaded (LD_PRELOAD) into a program by the start-up benchmark: at the program's first
// SDL_Flip it writes the moment that flip returned (CLOCK_MONOTONIC, nanoseconds, 8 bytes) to
// the file descriptor that FIRST_FLIP_FD names and ends the program at once with status 0, so
// a start is measured to its first picture on the screen and no further.
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int SDL_Flip(SDL_Surface* surface) {
  using Flip = int (*)(SDL_Surface*);
  static const Flip real_flip = reinterpret_cast<Flip>(dlsym(RTLD_NEXT, "SDL_Flip"));
  const int result = real_flip ? real_flip(surface) : -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const char* fd = std::getenv("FIRST_FLIP_FD");
  if (!fd) return result;
  const ssize_t written = write(std::atoi(fd), &ns, sizeof ns);
  _exit(written == static_cast<ssize_t>(sizeof ns) ? 0 : 1);
}
