// The Amiga-like render: what Paula and the filters after it make of the mixer's voices. Each
// voice holds the byte it stands on until it steps to the next, as Paula's output does, and
// every change of a voice's level (a new byte, a volume or a pan) is added as a band-limited
// step: a step response that the output rate can carry, with the machine's fixed low-pass
// filter and, while it is switched on, its "LED" filter already in its shape. The steps come
// from tables built once a rate, so a render is table reads and integer adds.
#pragma once
#include <cstdint>

// The fixed low-pass of each machine: the Amiga 500's one-pole RC at about 4.9 kHz, the Amiga
// 1200's at about 34 kHz. Both have the same switchable LED filter, a two-pole Sallen-Key
// low-pass at about 3.3 kHz.
enum class AmigaModel : int32_t { A500 = 500, A1200 = 1200 };

void amiga_set_model(AmigaModel model);
AmigaModel amiga_model();
// The LED filter from the next render on (the replayer's E00 switches it on, E01 off). Steps
// already begun keep the shape they began with, so a switch does not click.
void amiga_set_led_filter(bool on);
bool amiga_led_filter();

// Builds the step tables for the output rate `rate` (Hz) unless they are built for it already.
// A render at another MixRate builds them itself (no allocation, a few milliseconds), so the
// programs call this where they choose the output, away from the audio thread.
void amiga_output_prepare(int32_t rate);
// Forgets what the voices were sounding and the steps still under way: the next render starts
// from silence, as a machine switched on. The model and the LED filter stay.
void amiga_output_reset();

// Takes over the PendingBank and steps the ActiveBank voices exactly as mixer_render and
// mixer_render_stereo do (positions after a render equal theirs for the same count), then writes
// `count` frames of interleaved left,right native-order signed 16-bit samples. Each voice's level
// is its byte x its channel multiplier, the multipliers as the stereo render places the voice by
// its pan and separation_percent (stereo_multipliers); the band-limited steps of all voices are
// summed and clamped to -32768..32767.
void mixer_render_amiga(int16_t* out, int32_t count, int32_t separation_percent);

// The step tables, for tests: the band-limited, filtered step's shortfall from a full step at
// `age` output samples after the step (0 <= age < amiga_step_taps()), in 1/65536 of the step, for
// the model and LED state given, as the render reads it (the age rounded down to 1/128 sample).
int32_t amiga_step_residual(AmigaModel model, bool led, double age);
int32_t amiga_step_taps();
