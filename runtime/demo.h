// The show: start-up, the main loop and shut-down.
#pragma once
#include <cstdint>

// SDL_FULLSCREEN, or 0 for a window: exactly one argument "-w" asks for a window, and a
// program name ending in 'w' flips the choice.
uint32_t display_flags(int argc, char** argv);

// "--help" or "--version" as the one argument print instead of starting the show; every other
// command line starts it (display_flags decides where).
enum class CommandLine { Show, Help, Version };
CommandLine read_command_line(int argc, char** argv);

// The window caption.
extern const char ShowCaption[];

// The replayer's rate in the show, in ticks per second.
constexpr int32_t ShowTicksPerSecond = 41;

// The effect tables that the first frame needs: blend, division and plane, in this order.
void build_effect_tables();

int demo_main(int argc, char** argv);
