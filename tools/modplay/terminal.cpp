#include "tools/modplay/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <setjmp.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace {

int KeyFd = -1;
termios Saved;
termios Raw;
volatile sig_atomic_t Caught = 0;
volatile sig_atomic_t RawOn = 0;
volatile sig_atomic_t Resized = 0;

void on_resize(int) { Resized = 1; }

// While a blocking call waits for input that may never come, a quit signal jumps out of it.
sigjmp_buf WaitJump;
volatile sig_atomic_t WaitArmed = 0;

void on_signal(int signal_number) {
  Caught = signal_number;
  if (WaitArmed) {
    WaitArmed = 0;
    siglongjmp(WaitJump, 1);
  }
}

volatile sig_atomic_t Continued = 0;

// Only the foreground process group may set the terminal: from the background tcsetattr would
// stop the player with SIGTTOU.
bool in_foreground() { return tcgetpgrp(KeyFd) == getpgrp(); }

void catch_signal(int signal_number, void (*handler)(int), bool restart);

// Ctrl-Z: the shell gets its terminal back as it was, and the player stops. The shell may take
// the terminal before this handler runs (it waits for its own child, the player's parent, which
// stops at once): then the shell has already put its own settings back, and the player leaves
// the terminal alone. A SIGCONT that came while the handler ran has let the job go on already:
// stopping then would leave the player stopped in a job that the shell thinks is running.
void on_stop(int) {
  const int saved_errno = errno;
  const sig_atomic_t continued = Continued;
  if (RawOn && in_foreground()) tcsetattr(KeyFd, TCSANOW, &Saved);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  if (Continued == continued) raise(SIGTSTP);
  catch_signal(SIGTSTP, on_stop, true);
  errno = saved_errno;
}

// Running again (fg): raw again once the terminal is the player's, and the status line redrawn.
void on_continue(int) {
  const int saved_errno = errno;
  Continued = Continued + 1;
  if (RawOn && in_foreground()) tcsetattr(KeyFd, TCSANOW, &Raw);
  Resized = 1;
  errno = saved_errno;
}

// A quit signal interrupts what the program waits in; Ctrl-Z and fg, and a resize, do not.
void catch_signal(int signal_number, void (*handler)(int), bool restart) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;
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
  catch_signal(SIGTSTP, on_stop, true);
  catch_signal(SIGCONT, on_continue, true);
  catch_signal(SIGWINCH, on_resize, true);
  return true;
}

void keys_stop() {
  if (!RawOn) return;
  RawOn = 0;
  // In the background the shell has its own settings back already.
  if (in_foreground()) tcsetattr(KeyFd, TCSANOW, &Saved);
}

// Keys typed faster than the player reads them come in one read: they wait here and are
// handed out one a call.
unsigned char Typed[64];
ssize_t TypedCount = 0;
ssize_t TypedAt = 0;

Key keys_read() {
  if (!RawOn) return Key::None;
  if (TypedAt >= TypedCount) {
    TypedAt = 0;
    TypedCount = read(KeyFd, Typed, sizeof Typed);
    if (TypedCount < 0) TypedCount = 0;
  }
  while (TypedAt < TypedCount) {
    const unsigned char byte = Typed[TypedAt++];
    switch (byte) {
      case 'q':
      case 'Q':
        return Key::Quit;
      case ' ':
        return Key::Pause;
      case 'n':
      case 'N':
        return Key::Next;
      case 'p':
      case 'P':
        return Key::Previous;
      case 'i':
      case 'I':
        return Key::Info;
      case 'h':
      case 'H':
      case '?':
        return Key::Help;
      case '!':
        return Key::UnmuteAll;
      case '0':
        return Key::Channel10;
      case 27: {
        // Escape alone; the arrow and function keys send it followed by the rest of their
        // sequence in the same read (ESC [ C or ESC O C for Right, D for Left), which is skipped
        // up to its final letter or ~.
        if (TypedAt == TypedCount) return Key::Quit;
        if (Typed[TypedAt] != '[' && Typed[TypedAt] != 'O') break;
        ++TypedAt;
        while (TypedAt < TypedCount) {
          const unsigned char c = Typed[TypedAt++];
          if (c == 'C') return Key::Ahead;
          if (c == 'D') return Key::Back;
          if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~') break;
        }
        break;
      }
      default:
        if (byte >= '1' && byte <= '9') return static_cast<Key>(static_cast<int>(Key::Channel1) + (byte - '1'));
        break;
    }
  }
  return Key::None;
}

int key_channel(Key key) {
  const int channel = static_cast<int>(key) - static_cast<int>(Key::Channel1);
  return channel >= 0 && key <= Key::Channel10 ? channel : -1;
}

int terminal_columns(int fd) {
  winsize size{};
  if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool terminal_resized() {
  if (!Resized) return false;
  Resized = 0;
  return true;
}

void signals_catch() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) catch_signal(signal_number, on_signal, false);
}

// The flag is looked at once the jump is armed: a signal before that is seen by the check, one
// after it jumps out of the call.
template <typename Call>
long interruptible(Call call) {
  if (sigsetjmp(WaitJump, 1) != 0) {
    errno = EINTR;
    return -1;
  }
  WaitArmed = 1;
  if (Caught) {
    WaitArmed = 0;
    errno = EINTR;
    return -1;
  }
  const long result = call();
  const int saved_errno = errno;
  WaitArmed = 0;
  errno = saved_errno;
  return result;
}

int wait_open(const char* path) {
  for (;;) {
    const long fd = interruptible([path] { return static_cast<long>(::open(path, O_RDONLY | O_CLOEXEC)); });
    if (fd >= 0 || errno != EINTR || Caught) return static_cast<int>(fd);
  }
}

long wait_read(int fd, void* bytes, size_t count) {
  for (;;) {
    const long n = interruptible([=] { return static_cast<long>(::read(fd, bytes, count)); });
    if (n >= 0 || errno != EINTR || Caught) return n;
  }
}

int signals_caught() { return Caught; }

void signals_die(int signal_number) {
  keys_stop();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}
