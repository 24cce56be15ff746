// The two rule sets a song can be played by, chosen once when it is loaded: the show's own
// (replayer.cpp, effects.cpp: the demo's song is composed for them) and ProTracker 2.3's, as
// other people's modules expect (protracker_replayer.cpp, protracker_effects.cpp). The demo
// itself calls pt_tick directly; players of module files go through these.
#pragma once
#include <cstddef>
#include <cstdint>

enum class ReplayRules : int32_t { Show = 0, ProTracker = 1 };

// The rules for the next replay_load (and the song loaded now, from its next reset). Show
// until set.
void replay_set_rules(ReplayRules rules);
ReplayRules replay_rules();

// pt_init with the chosen rules: loads the writable image (converted in place, alive for the
// whole run) and puts the chosen replayer into its start state. 1, or 0 with pt_last_error().
int replay_load(uint8_t* image, size_t length);

// Back to the start of the loaded song under its rules (pt_reset for the show's).
void replay_reset();

// The chosen rules' tick: pt_tick or pt2_tick. Set by replay_load and replay_set_rules.
extern void (*replay_tick)();

// "protracker" or "show"; parse gives false for any other name.
const char* replay_rules_name(ReplayRules rules);
bool replay_parse_rules(const char* name, ReplayRules& rules);
