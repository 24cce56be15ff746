// Ctrl-C (SIGINT) and SIGTERM ask the capture to stop: the first one lets it end its outputs
// cleanly with what it has made so far, a second one abandons them. The handlers only set
// flags; every wait of the capture (poll, waitpid, sleep) returns early on a signal and looks.
#pragma once

// Installs the handlers. A SIGINT that was ignored when the program started (a background
// job, nohup) stays ignored.
void install_stop_handlers();
// For a helper process that the capture forks: any number of signals only ask it to stop.
void install_helper_stop_handlers();

bool stop_requested();
bool abandon_requested();
// The first signal that asked for the stop (SIGINT or SIGTERM), 0 while none has.
int stop_signal();
