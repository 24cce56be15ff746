/*
 * Defines the SDL functions that the program links and passes their calls on to a library opened
 * at run time. One table is expanded three times, into the pointers of SdlCalls, the lookups of
 * sdl_load and the functions themselves, so a new call needs one row. Until sdl_load succeeds, a
 * call returns the last entry of its row. Sdl and Library have no lock, so loading has to be
 * finished before another thread calls SDL.
 */
#include "tools/modplay/sdl_library.h"

#include <SDL.h>
#include <dlfcn.h>

// The calls: name, result, parameters, the arguments passed on, and the result while SDL is
// not loaded.
#define MODPLAY_SDL_CALLS(CALL)                                                                      \
  CALL(SDL_Init, int, (Uint32 flags), (flags), -1)                                                   \
  CALL(SDL_Quit, void, (void), (), )                                                                 \
  CALL(SDL_GetError, char*, (void), (), const_cast<char*>("SDL is not loaded"))                      \
  CALL(SDL_OpenAudio, int, (SDL_AudioSpec * desired, SDL_AudioSpec * obtained), (desired, obtained), -1) \
  CALL(SDL_CloseAudio, void, (void), (), )                                                           \
  CALL(SDL_PauseAudio, void, (int pause_on), (pause_on), )                                           \
  CALL(SDL_LockAudio, void, (void), (), )                                                            \
  CALL(SDL_UnlockAudio, void, (void), (), )                                                          \
  CALL(SDL_Delay, void, (Uint32 ms), (ms), )                                                         \
  CALL(SDL_GetTicks, Uint32, (void), (), 0)                                                          \
  CALL(SDL_SetTimer, int, (Uint32 interval, SDL_TimerCallback callback), (interval, callback), -1)

namespace {

struct SdlCalls {
#define MODPLAY_SDL_FIELD(name, result, parameters, arguments, unloaded) result(*name) parameters = nullptr;
  MODPLAY_SDL_CALLS(MODPLAY_SDL_FIELD)
#undef MODPLAY_SDL_FIELD
};
SdlCalls Sdl;
void* Library = nullptr;

}  // namespace

std::string sdl_load() {
  if (Library) return "";
  // RTLD_NOW resolves the library's symbols here, so a missing one gives a message now instead of
  // ending the program in a later call.
  void* library = dlopen(SdlLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return std::string("cannot load SDL 1.2 for the sound card (") + (why ? why : SdlLibraryName) + ")";
  }
  SdlCalls calls;
// dlsym searches the library's handle and so finds SDL's functions, not those of the same names
// below. A missing name returns from sdl_load with Sdl untouched, as calls is a local copy.
#define MODPLAY_SDL_TAKE(name, result, parameters, arguments, unloaded)                         \
  calls.name = reinterpret_cast<result(*) parameters>(dlsym(library, #name));                   \
  if (!calls.name) {                                                                            \
    dlclose(library);                                                                           \
    return std::string("cannot load SDL 1.2 for the sound card (") + SdlLibraryName + " has no " #name ")"; \
  }
  MODPLAY_SDL_CALLS(MODPLAY_SDL_TAKE)
#undef MODPLAY_SDL_TAKE
  Sdl = calls;
  // The library stays open from here on, because the pointers in Sdl lead into it.
  Library = library;
  return "";
}

// The SDL entry points this program links, taken from the library loaded.
extern "C" {
// Rows with a void result leave unloaded empty, which makes a plain return.
#define MODPLAY_SDL_FORWARD(name, result, parameters, arguments, unloaded) \
  result SDLCALL name parameters {                                          \
    if (!Sdl.name) return unloaded;                                         \
    return Sdl.name arguments;                                              \
  }
MODPLAY_SDL_CALLS(MODPLAY_SDL_FORWARD)
#undef MODPLAY_SDL_FORWARD
}
