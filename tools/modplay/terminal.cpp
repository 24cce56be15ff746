#include "tools/modplay/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int KeyFd = -1;
termios Saved;
termios Raw;
volatile sig_atomic_t Caught = 0;
volatile sig_atomic_t RawOn = 0;

void on_signal(int signal_number) { Caught = signal_number; }

// Ctrl-Z: the shell gets its terminal back as it was; raw again once the player runs on.
void on_stop(int) {
  const int saved_errno = errno;
  if (RawOn) tcsetattr(KeyFd, TCSANOW, &Saved);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Running again after SIGCONT.
  signal(SIGTSTP, on_stop);
  if (RawOn) tcsetattr(KeyFd, TCSANOW, &Raw);
  errno = saved_errno;
}

void catch_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool keys_start(int fd) {
  // In the background (`modplay song.mod &`) the terminal belongs to the shell.
  if (!isatty(fd) || tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &Saved) != 0) return false;
  KeyFd = fd;
  Raw = Saved;
  Raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  Raw.c_cc[VMIN] = 0;
  Raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &Raw) != 0) return false;
  RawOn = 1;
  std::atexit(keys_stop);
  catch_signal(SIGTSTP, on_stop);
  return true;
}

void keys_stop() {
  if (!RawOn) return;
  RawOn = 0;
  tcsetattr(KeyFd, TCSANOW, &Saved);
}

Key keys_read() {
  if (!RawOn) return Key::None;
  unsigned char bytes[32];
  const ssize_t n = read(KeyFd, bytes, sizeof bytes);
  for (ssize_t i = 0; i < n; ++i) {
    switch (bytes[i]) {
      case 'q':
      case 'Q':
        return Key::Quit;
      case ' ':
        return Key::Pause;
      case 'n':
      case 'N':
        return Key::Next;
      case 27:
        // Escape alone; the arrow and function keys send it followed by the rest of their
        // sequence in the same read.
        if (i + 1 == n) return Key::Quit;
        i = n;
        break;
      default:
        break;
    }
  }
  return Key::None;
}

void signals_catch() {
  catch_signal(SIGINT, on_signal);
  catch_signal(SIGTERM, on_signal);
  catch_signal(SIGHUP, on_signal);
}

int signals_caught() { return Caught; }

void signals_die(int signal_number) {
  keys_stop();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}
