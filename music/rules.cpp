/*
 * Sends loading, resetting and ticking to one of two replayers. The choice is kept in Rules, and
 * replay_tick follows it, so a caller ticks through the pointer without asking which rules hold.
 */
#include "music/rules.h"

#include <cstring>

#include "music/protracker_replayer.h"
#include "music/replayer.h"

void (*replay_tick)() = pt_tick;

namespace {
ReplayRules Rules = ReplayRules::Show;
}  // namespace

void replay_set_rules(ReplayRules rules) {
  Rules = rules;
  replay_tick = rules == ReplayRules::ProTracker ? pt2_tick : pt_tick;
}

ReplayRules replay_rules() { return Rules; }

int replay_load(uint8_t* image, size_t length) {
  replay_set_rules(Rules);
  if (!pt_init(image, length)) return 0;
  // Reached only once pt_init has accepted the image: it is the loader for both rule sets.
  if (Rules == ReplayRules::ProTracker) {
    pt2_prepare_samples();
    pt2_reset();
  }
  return 1;
}

void replay_reset() {
  if (Rules == ReplayRules::ProTracker) {
    pt2_reset();
  } else {
    pt_reset();
  }
}

const char* replay_rules_name(ReplayRules rules) {
  return rules == ReplayRules::ProTracker ? "protracker" : "show";
}

// An unknown name leaves `rules` as it was.
bool replay_parse_rules(const char* name, ReplayRules& rules) {
  if (std::strcmp(name, "protracker") == 0) {
    rules = ReplayRules::ProTracker;
  } else if (std::strcmp(name, "show") == 0) {
    rules = ReplayRules::Show;
  } else {
    return false;
  }
  return true;
}
