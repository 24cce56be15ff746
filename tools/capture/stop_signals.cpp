/*
 * Both signals share one handler that only stores to sig_atomic_t flags, which is allowed wherever
 * it interrupts the program; the query functions only read them.
 */
#include "tools/capture/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace {

volatile sig_atomic_t FirstSignal = 0;
volatile sig_atomic_t Signals = 0;
volatile sig_atomic_t CountsToAbandon = 1;  // 0 in a helper, whose parent decides

void on_stop_signal(int signal) {
  if (FirstSignal == 0) FirstSignal = signal;
  // Held at 2, the most that a query tells apart, so repeated signals cannot overflow it.
  if (Signals < 2) Signals = Signals + 1;
}

void install(bool keep_ignored_interrupt) {
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns with EINTR and the flag is seen
  struct sigaction previous = {};
  // With a null new action, sigaction only reads the present one.
  if (!(keep_ignored_interrupt && ::sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN))
    ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void install_stop_handlers() { install(true); }

void install_helper_stop_handlers() {
  CountsToAbandon = 0;
  install(false);
}

bool stop_requested() { return Signals > 0; }
bool abandon_requested() { return CountsToAbandon && Signals > 1; }
int stop_signal() { return FirstSignal; }
