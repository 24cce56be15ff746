#include "player/song_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "music/mod_loader.h"
#include "music/player_state.h"
#include "music/protracker_replayer.h"
#include "music/replayer.h"
#include "music/rules.h"
#include "sound/audio_output.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"
#include "player/song_watch.h"

namespace {

StreamSettings Settings{0, -1, false};
int32_t OwedSamples = 0;  // of the current tick
int64_t Scheduled = 0;    // frames of the ticks begun
int64_t Rendered = 0;
std::atomic<bool> Ended{false};
std::atomic<int32_t> PlaceOrder{0}, PlaceRow{0}, PlaceSpeed{0}, PlaceTempo{DefaultTempo};
std::atomic<int64_t> PlaceSamples{0};
std::atomic<int64_t> PassStart{0};  // the frame where the pass playing began
std::atomic<uint8_t> Levels[MixerVoices];
std::atomic<int32_t> LevelCount{0};

// A voice sounds while it has data and volume and has not run off its end.
void take_levels() {
  const int32_t count = VoiceCount < MixerVoices ? VoiceCount : MixerVoices;
  for (int32_t v = 0; v < count; ++v) {
    const Voice& voice = ActiveBank[v];
    const bool sounding = voice.data && voice.length > 0 && (voice.looped || voice.pos < voice.length);
    const int32_t volume = sounding ? (voice.volume > 64 ? 64 : voice.volume) : 0;
    Levels[v].store(static_cast<uint8_t>(volume), std::memory_order_relaxed);
  }
  LevelCount.store(count, std::memory_order_relaxed);
}

int32_t samples_per_tick(int32_t ticks_per_second, int32_t rate) {
  return stream_tick_frames(rate, ticks_per_second, watch_tempo());
}

bool ToOrderArmed = false;
int32_t ToOrder = -1;
bool ReachedOrder = false;

// The stereo renders: the Amiga output or the interpolating mixer.
void render_pairs(int16_t* out, int32_t count, int32_t separation) {
  if (Settings.interpolation == Interpolation::Amiga)
    mixer_render_amiga(out, count, separation);
  else
    mixer_render_stereo(out, count, separation, Settings.interpolation);
}

// `count` frames of the voices as they stand.
void mix_voices(int16_t* out, int32_t count) {
  if (Settings.channels == 1 && Settings.interpolation == Interpolation::Nearest) {
    mixer_render(reinterpret_cast<uint8_t*>(out), count, 1);
    return;
  }
  if (Settings.channels == 2) {
    render_pairs(out, count, Settings.separation);
    return;
  }
  // Mono, interpolated or Amiga: a stereo render at separation 0 has both channels equal.
  static int16_t pairs[2 * 4096];
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < 4096 ? count - done : 4096;
    render_pairs(pairs, n, 0);
    for (int32_t i = 0; i < n; ++i) out[done + i] = pairs[2 * i];
    done += n;
  }
}

// The replayer's own LED filter: ProTracker's rules switch it by E0x; the show's rules have no
// such command and leave it off.
bool replayer_led_filter() { return replay_rules() == ReplayRules::ProTracker && pt2_led_filter_on(); }

LedFilterSource LedSource = replayer_led_filter;

// The Amiga output made ready for the stream's settings, away from the audio thread.
void prepare_amiga_output(const StreamSettings& settings) {
  if (settings.interpolation != Interpolation::Amiga) return;
  amiga_set_model(settings.amiga_model);
  amiga_output_prepare(MixRate);
}

std::atomic<uint32_t> Muted{0};
// What a muted voice reads: as many bytes as the longest MOD sample (65535 words) and the byte
// after its end that a loop closing there reads. Zero from the start and never written; not
// const, so that it is no 128 KiB of zeros in the program file.
constexpr uint32_t SilenceBytes = 131072;
int8_t Silence[SilenceBytes];

// A muted voice is mixed as it stands, reading silence instead of its sample: the mixer steps
// only the voices that have volume, so a volume of 0 would hold its position, and the channel
// would come back out of step when unmuted. Only the data pointer of the PendingBank changes,
// for the render alone (the replayer never reads the banks back; the device's set_offset reads
// the length and loop, which stay).
void mix(int16_t* out, int32_t count) {
  const uint32_t muted = Muted.load(std::memory_order_relaxed);
  if (muted == 0) {
    mix_voices(out, count);
    return;
  }
  const int8_t* heard[MixerVoices] = {};
  for (int32_t v = 0; v < MixerVoices; ++v) {
    Voice& voice = PendingBank[v];
    if (!(muted >> v & 1) || !voice.data || voice.length >= SilenceBytes) continue;
    heard[v] = voice.data;
    voice.data = Silence;
  }
  mix_voices(out, count);
  for (int32_t v = 0; v < MixerVoices; ++v)
    if (heard[v]) PendingBank[v].data = heard[v];
}

// Runs the next tick; false when the stream ends before it: the song would start over (or has
// stopped on F00) and it plays once, in which case none of the tick's samples are rendered.
// Looping, F00 starts the song from the top; with a sample limit alone, it holds the song.
bool run_tick() {
  const bool once = Settings.sample_limit < 0 && !Settings.loop;
  if (Player.speed == 0) {
    if (once) return false;
    if (Settings.loop) {
      replay_reset();
      watch_reset();
      PassStart.store(Scheduled, std::memory_order_relaxed);
    }
  }
  const TickSeen seen = watch_tick();
  if (once && seen.starts_over) return false;
  if (Settings.loop && seen.starts_over) PassStart.store(Scheduled, std::memory_order_relaxed);
  if (ToOrderArmed && seen.starts_row && seen.order == ToOrder) ReachedOrder = true;
  if (seen.starts_row) {
    PlaceOrder.store(seen.order, std::memory_order_relaxed);
    PlaceRow.store(seen.row, std::memory_order_relaxed);
  }
  PlaceSpeed.store(static_cast<int32_t>(Player.speed), std::memory_order_relaxed);
  PlaceTempo.store(watch_tempo(), std::memory_order_relaxed);
  amiga_set_led_filter(LedSource());
  return true;
}

// The scheduler's tick: its frame count, cut at the sample limit; 0 where the stream ends, or
// where a skip reaches its order (that tick's frames are then owed to the next render).
int32_t next_tick(void*) {
  if (Ended) return 0;
  if ((Settings.sample_limit >= 0 && Scheduled >= Settings.sample_limit) || !run_tick()) {
    Ended = true;
    return 0;
  }
  int64_t frames = samples_per_tick(Settings.ticks_per_second, Settings.rate);
  if (Settings.sample_limit >= 0 && frames > Settings.sample_limit - Scheduled) frames = Settings.sample_limit - Scheduled;
  Scheduled += frames;
  if (ReachedOrder) {
    OwedSamples = static_cast<int32_t>(frames);
    return 0;
  }
  return static_cast<int32_t>(frames);
}

// ProTracker's sample swap (a sample number without a note): the frames, at most `cap`, that
// voice `v` plays on before its queued swap, by the mixer's own stepping (advance, then read)
// from the state the next render takes over. The swap comes at the first frame that would read
// the swap byte: a looped voice reads its loop end where the tracker reads its loop start again
// (the mixer's wrap lands one byte further on, at loop start + 1), a one-shot voice its first
// byte of silence. A one-shot sound that has already ended takes no swap.
int32_t frames_before_swap(int32_t v, int32_t cap) {
  const Pt2Swap swap = pt2_queued_swap(v);
  if (swap.slot == 0) return cap;
  const Voice& pending = PendingBank[v];
  const Voice& active = ActiveBank[v];
  if (pending.length == 0 || pending.volume == 0) return cap;  // the mixer leaves it standing
  const Voice& at = pending.pos_changed ? pending : active;
  const Voice& by = pending.step_changed ? pending : active;
  const uint64_t position = static_cast<uint64_t>(at.pos) << 32 | at.pos_frac;
  const uint64_t step = static_cast<uint64_t>(by.step) << 32 | by.step_frac;
  const uint64_t swap_at = static_cast<uint64_t>(swap.swap_byte) << 32;
  if (position >= swap_at) {
    if (!swap.looped) pt2_drop_swap(v);
    return swap.looped ? 0 : cap;
  }
  if (step == 0) return cap;
  const uint64_t frames = (swap_at - position + step - 1) / step - 1;
  return frames < static_cast<uint64_t>(cap) ? static_cast<int32_t>(frames) : cap;
}

int32_t frames_before_any_swap(int32_t cap) {
  int32_t frames = cap;
  for (uint32_t ch = 0; ch < LoadedSong.channel_count && ch < MixerVoices; ++ch)
    frames = std::min(frames, frames_before_swap(static_cast<int32_t>(ch), frames));
  return frames;
}

void render_frames(void* context, int32_t at, int32_t count) {
  int16_t* out = static_cast<int16_t*>(context);
  const size_t channels = static_cast<size_t>(Settings.channels);
  if (replay_rules() != ReplayRules::ProTracker || !pt2_any_swap_queued()) {
    mix(out + static_cast<size_t>(at) * channels, count);
    return;
  }
  // Rendered in two pieces around each swap, which give the same frames as one.
  while (count > 0) {
    const int32_t before = frames_before_any_swap(count);
    if (before > 0) mix(out + static_cast<size_t>(at) * channels, before);
    at += before;
    count -= before;
    if (count == 0) return;
    for (uint32_t ch = 0; ch < LoadedSong.channel_count && ch < MixerVoices; ++ch)
      if (frames_before_swap(static_cast<int32_t>(ch), 1) == 0) pt2_make_swap(static_cast<int32_t>(ch));
  }
}

void (*ReplayerPanning)(int32_t) = nullptr;
void stretched_panning(int32_t pan) {
  constexpr int32_t Centre = 128, NibbleRight = 240, HardRight = 255;
  int32_t placed = pan;
  if (pan > Centre) placed = Centre + (pan - Centre) * (HardRight - Centre) / (NibbleRight - Centre);
  ReplayerPanning(placed > HardRight ? HardRight : placed);
}
constexpr uint8_t AmigaPans[4] = {0, 15, 15, 0};

}  // namespace

void stream_place_channels_in_stereo() {
  for (int32_t ch = 0; ch < MaxChannels; ++ch) DefaultPanTable[ch] = AmigaPans[ch % 4];
  ReplayerPanning = SoundDevice.snd_set_panning;
  SoundDevice.snd_set_panning = stretched_panning;
}

int stream_load(uint8_t* image, size_t length, const StreamSettings& settings, ReplayRules rules, int32_t percent) {
  audio_setup_offline();
  if (settings.rate != ShowRate) {
    install_offline_mixer_device(settings.rate);
    SoundDevice.snd_open();
  }
  pt_new_song();
  if (settings.channels == 2) stream_place_channels_in_stereo();
  replay_set_rules(rules);
  if (!replay_load(image, length)) return 0;
  SoundDevice.snd_set_master_volume(stream_master_level(LoadedSong.channel_count, percent));
  return 1;
}

void stream_start(const StreamSettings& settings) {
  Settings = settings;
  prepare_amiga_output(settings);
  amiga_output_reset();
  OwedSamples = 0;
  Scheduled = 0;
  Rendered = 0;
  Ended = false;
  LevelCount.store(0, std::memory_order_relaxed);
  watch_reset();
  PlaceOrder.store(0, std::memory_order_relaxed);
  PlaceRow.store(0, std::memory_order_relaxed);
  PlaceSpeed.store(static_cast<int32_t>(Player.speed), std::memory_order_relaxed);
  PlaceTempo.store(DefaultTempo, std::memory_order_relaxed);
  PlaceSamples.store(0, std::memory_order_relaxed);
  PassStart.store(0, std::memory_order_relaxed);
}

size_t stream_render(int16_t* out, size_t count) {
  size_t done = 0;
  // In pieces an int counts, the scheduler's frames.
  while (done < count) {
    const size_t left = count - done;
    const int32_t piece = static_cast<int32_t>(left < (size_t{1} << 30) ? left : (size_t{1} << 30));
    const int32_t n = schedule_ticks(piece, OwedSamples, next_tick, render_frames,
                                     out + done * static_cast<size_t>(Settings.channels));
    done += static_cast<size_t>(n);
    Rendered += n;
    if (n < piece) break;
  }
  PlaceSamples.store(Rendered, std::memory_order_relaxed);
  take_levels();
  return done;
}

void stream_set_output(const StreamSettings& settings) {
  prepare_amiga_output(settings);
  if (settings.interpolation == Interpolation::Amiga &&
      (Settings.interpolation != Interpolation::Amiga || Settings.amiga_model != settings.amiga_model))
    amiga_output_reset();
  Settings.channels = settings.channels;
  Settings.separation = settings.separation;
  Settings.interpolation = settings.interpolation;
  Settings.amiga_model = settings.amiga_model;
}

void stream_set_led_filter_source(LedFilterSource source) { LedSource = source ? source : replayer_led_filter; }

bool stream_ended() { return Ended; }

std::string stream_levels() {
  static const char Steps[] = " .:-=+*#";
  std::string levels;
  const int32_t count = LevelCount.load(std::memory_order_relaxed);
  const uint32_t muted = Muted.load(std::memory_order_relaxed);
  for (int32_t v = 0; v < count; ++v) {
    const int32_t volume = Levels[v].load(std::memory_order_relaxed);
    levels += muted >> v & 1 ? MutedMark : Steps[volume == 0 ? 0 : 1 + (volume - 1) * 7 / 64];
  }
  return levels;
}

void stream_set_muted(uint32_t channels) { Muted.store(channels, std::memory_order_relaxed); }

uint32_t stream_muted() { return Muted.load(std::memory_order_relaxed); }

void stream_limit_from_here(int64_t frames) {
  Settings.sample_limit = Rendered + frames;
  if (OwedSamples > frames) {
    Scheduled -= OwedSamples - frames;
    OwedSamples = static_cast<int32_t>(frames);
  }
}

StreamPlace stream_place() {
  const int64_t samples = PlaceSamples.load(std::memory_order_relaxed);
  const int64_t pass_start = PassStart.load(std::memory_order_relaxed);
  return StreamPlace{PlaceOrder.load(std::memory_order_relaxed), PlaceRow.load(std::memory_order_relaxed),
                     PlaceSpeed.load(std::memory_order_relaxed), PlaceTempo.load(std::memory_order_relaxed),
                     samples, samples > pass_start ? samples - pass_start : 0};
}

int32_t stream_samples_per_tick() { return samples_per_tick(Settings.ticks_per_second, Settings.rate); }

int64_t stream_song_samples(int32_t ticks_per_second, int64_t cap, int32_t rate) {
  watch_reset();
  int64_t samples = 0;
  while (samples < cap && Player.speed != 0 && !watch_tick().starts_over)
    samples += samples_per_tick(ticks_per_second, rate);
  return samples < cap ? samples : cap;
}

int32_t stream_tick_frames(int32_t rate, int32_t ticks_per_second, int32_t tempo) {
  if (ticks_per_second > 0) return rate / ticks_per_second;
  return static_cast<int32_t>(int64_t{rate} * 5 / (2 * tempo));
}

bool stream_skip(int64_t frames, int32_t order) {
  static int16_t dropped[2 * 4096];
  ToOrderArmed = order >= 0;
  ToOrder = order;
  ReachedOrder = false;
  while (!Ended && !ReachedOrder && Rendered < frames) {
    const int64_t left = frames - Rendered;
    stream_render(dropped, static_cast<size_t>(left < 4096 ? left : 4096));
  }
  ToOrderArmed = false;
  const bool reached = !Ended;
  ReachedOrder = false;
  return reached;
}

int32_t stream_master_level(uint32_t channels, int32_t percent) {
  constexpr int32_t FourChannelLevel = 32;
  const double base = channels <= 4 ? FourChannelLevel : FourChannelLevel * std::sqrt(4.0 / channels);
  return static_cast<int32_t>(std::lround(base * percent / 100.0));
}
