// SDL 1.2, loaded only when modplay plays to the sound card: writing a WAV neither loads it nor
// the sound servers and display libraries it brings. The SDL calls that modplay and the sound
// code it links make are defined in sdl_library.cpp and go to the library once sdl_load has
// opened it; before that they fail (SDL_Init returns -1, SDL_GetError says SDL is not loaded).
#pragma once
#include <string>

// The name dlopen looks for.
constexpr const char* SdlLibraryName = "libSDL-1.2.so.0";

// Opens SDL 1.2 and takes the calls from it; "" or why it cannot, for the user. Once is enough.
std::string sdl_load();
