// What a player needs of the terminal and the signals: single keys without Return or echo while
// it plays, the terminal's own settings back afterwards (also across Ctrl-Z), and SIGINT,
// SIGTERM and SIGHUP turned into a flag that the playing loop reads.
#pragma once
#include <cstddef>

enum class Key {
  None, Quit, Pause, Next, Previous, Back, Ahead, Info, Help, UnmuteAll,
  // Mute or unmute a channel: keys 1 to 9 and 0 for channels 1 to 10.
  Channel1, Channel2, Channel3, Channel4, Channel5, Channel6, Channel7, Channel8, Channel9, Channel10
};
// The channel, from 0, that a Channel key toggles; -1 for any other key.
int key_channel(Key key);

// Reads keys from `fd` when it is a terminal: no line buffering, no echo; Ctrl-C still sends
// SIGINT. False when `fd` is not a terminal (then no keys are read).
bool keys_start(int fd);
// The terminal's settings as keys_start found them. Safe to call more than once.
void keys_stop();
// The next key pressed, or Key::None at once. q and Escape quit, Space pauses, n and p go to the
// next and previous module, Left and Right seek back and ahead, i lists the samples, h and ? the
// keys, 1 to 9 and 0 toggle channels 1 to 10, ! unmutes them all.
Key keys_read();

// The width of the terminal on `fd` in columns, or 0 when it is no terminal (or does not say).
int terminal_columns(int fd);
// True once after the terminal has changed its size (SIGWINCH), from keys_start on.
bool terminal_resized();

// From now on SIGINT, SIGTERM and SIGHUP set the flag instead of ending the program.
void signals_catch();
// open(path, O_RDONLY) and read(), for input that may never come (a FIFO nobody writes, a silent
// pipe): a quit signal ends the wait at any moment, and then they fail with EINTR.
int wait_open(const char* path);
long wait_read(int fd, void* bytes, size_t count);
// The signal caught, or 0.
int signals_caught();
// Ends the program by the signal caught, as its default action would (after the caller has
// tidied up), so the shell sees why it stopped.
[[noreturn]] void signals_die(int signal_number);
