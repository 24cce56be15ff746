// The SoundDevice table: installation, the shared voice operations and the loop-end guard.
#include "sound/sound_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound/mixer.h"

namespace {

// Calls the sound operations through the global SoundDevice table and checks the globals they
// change. A sample goes from snd_define_sample into SampleSlots, then snd_play_sample copies it
// into the PendingBank voice chosen by snd_select_voice, and the other voice setters edit that
// same voice. All of this state outlives a test, so SetUp clears the table and resets the mixer
// before each one. A test must therefore install a set of entries before calling through the
// table, and select a voice before expecting a voice setter to have an effect.
class SoundDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_sound_device();
    mixer_reset(44100);
    MasterVolume = 63;
    VoiceCount = 4;
  }
};

using SoundDeviceInstall = SoundDeviceTest;
using SoundDeviceOperations = SoundDeviceTest;
using SoundDeviceLoopEnd = SoundDeviceTest;

// Flattens the function pointers into a list so tests can loop over them. The order matters:
// VoiceOperationsFillNineEntries finds snd_open at index 6 and snd_start at index 8, so inserting
// or moving an entry means updating those indexes.
std::vector<void*> entries() {
  const SoundDeviceTable& t = SoundDevice;
  return {reinterpret_cast<void*>(t.snd_define_sample), reinterpret_cast<void*>(t.snd_set_period),
          reinterpret_cast<void*>(t.snd_set_voice_count), reinterpret_cast<void*>(t.snd_set_offset),
          reinterpret_cast<void*>(t.snd_select_voice), reinterpret_cast<void*>(t.snd_set_panning),
          reinterpret_cast<void*>(t.snd_open), reinterpret_cast<void*>(t.snd_play_sample),
          reinterpret_cast<void*>(t.snd_start), reinterpret_cast<void*>(t.snd_set_master_volume),
          reinterpret_cast<void*>(t.snd_set_volume)};
}

TEST_F(SoundDeviceInstall, EmptyBeforeInstallation) {
  for (void* entry : entries()) EXPECT_EQ(entry, nullptr);
  EXPECT_STREQ(SoundDevice.name, "");
  EXPECT_STREQ(SoundDevice.error, "");
  EXPECT_EQ(OutputRate, 44100);
}

TEST_F(SoundDeviceInstall, VoiceOperationsFillNineEntries) {
  install_voice_operations();
  const std::vector<void*> filled = entries();
  for (size_t i = 0; i < filled.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const bool device_specific = i == 6 || i == 8;  // snd_open, snd_start
    // One comparison checks both directions: the two device entries must still be null, and the
    // other nine must not be.
    EXPECT_EQ(filled[i] == nullptr, device_specific);
  }
  EXPECT_STREQ(SoundDevice.name, "");
}

TEST_F(SoundDeviceInstall, NoSoundDeviceFillsEveryEntryAndNamesItself) {
  EXPECT_EQ(install_nosound_device(), 1);
  for (void* entry : entries()) EXPECT_NE(entry, nullptr);
  EXPECT_STREQ(SoundDevice.name, "Super Orv NoSound Device 2.0c");
  EXPECT_STREQ(SoundDevice.error, "");
}

// The calling order of the set-up, the loader and the replayer, on the silent device.
TEST_F(SoundDeviceInstall, NoSoundDeviceAcceptsTheWholeCallingOrderAndRendersNothing) {
  // A rate other than SetUp's 44100, so the MixRate check below would notice if snd_open put its
  // own rate in place.
  mixer_reset(22050);
  const int8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  install_nosound_device();
  SoundDevice.snd_open();
  SoundDevice.snd_set_master_volume(64);
  SoundDevice.snd_start();
  SoundDevice.snd_define_sample(1, bytes, 16, 4, 12, 1);
  SoundDevice.snd_set_voice_count(4);
  for (int32_t voice = 0; voice < 4; ++voice) {
    SoundDevice.snd_select_voice(voice);
    SoundDevice.snd_play_sample(1);
    SoundDevice.snd_set_volume(40);
    SoundDevice.snd_set_panning(200);
    // Playing a sample leaves the voice's position alone, so the start is set separately
    // afterwards. Offset 2 lies before the loop end 12, so it becomes the position and the loop
    // stays on.
    SoundDevice.snd_set_offset(2);
    SoundDevice.snd_set_period(428);
  }
  EXPECT_EQ(MixRate, 22050) << "the silent device's snd_open leaves the mixer alone";
  EXPECT_EQ(MasterVolume, 64);
  EXPECT_EQ(VoiceCount, 4);
  // The loop ends with voice 3 selected, so this voice shows the result of the last pass.
  EXPECT_EQ(PendingBank[3].data, bytes);
  EXPECT_EQ(PendingBank[3].volume, 40);
  EXPECT_EQ(PendingBank[3].pos, 2u);
  // The setters write to PendingBank; a voice reaches ActiveBank through a render, and none has
  // run here.
  EXPECT_EQ(ActiveBank[3].data, nullptr) << "nothing was rendered";
}

// The expected step is in sample bytes per output frame: step holds the whole bytes and step_frac
// the rest in units of 1/2^32. For period 428 at 44100, 0x301B1E00 / 2^32 is about 0.188 bytes a
// frame, or roughly 8287 bytes a second. Period 1 needs the whole part too: 80 + 0x6D57BF00 / 2^32
// is about 80.43.
struct PeriodCase {
  int32_t period, rate;
  uint32_t step, step_frac;
};

TEST_F(SoundDeviceOperations, PeriodToStep) {
  const PeriodCase cases[] = {
      {0, 44100, 0, 0},
      {428, 44100, 0, 0x301B1E00u},
      {428, 22050, 0, 0x60363D00u},
      {1, 44100, 80, 0x6D57BF00u},
      {113, 44100, 0, 0xB634E100u},
      {-428, 44100, 0, 0},  // not a period: held still, like 0
  };
  install_voice_operations();
  SoundDevice.snd_select_voice(5);
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period << " at " << c.rate);
    // Written directly between calls, so snd_set_period has to use the rate current at the time of
    // the call. Halving the rate roughly doubles the step.
    MixRate = c.rate;
    // Nonzero leftovers, so the cases that expect 0 prove the step was written and not merely
    // skipped.
    PendingBank[5].step = 77;
    PendingBank[5].step_frac = 77;
    PendingBank[5].step_changed = 0;
    SoundDevice.snd_set_period(c.period);
    EXPECT_EQ(PendingBank[5].step, c.step);
    EXPECT_EQ(PendingBank[5].step_frac, c.step_frac);
    EXPECT_EQ(PendingBank[5].step_changed, 1);
  }
}

// The low 8 bits of the fraction must be zero for every period from 1 to 4000, which is why the
// expected values in PeriodToStep end in 00.
TEST_F(SoundDeviceOperations, StepFractionsHave24SignificantBits) {
  install_voice_operations();
  SoundDevice.snd_select_voice(0);
  for (int32_t period = 1; period <= 4000; ++period) {
    SoundDevice.snd_set_period(period);
    ASSERT_EQ(PendingBank[0].step_frac & 0xFFu, 0u) << period;
  }
}

struct OffsetCase {
  const char* what;
  uint32_t offset;
  uint32_t pos, pos_frac;
  int32_t pos_changed, looped;
};

// The loop end and the length are separate limits. Up to and including loop end 50 the loop
// survives; 60 is past it but under length 100, so the position moves and looping is switched off;
// from 100 on the position, its fraction and pos_changed stay as they were, and only the loop is
// stopped.
TEST_F(SoundDeviceOperations, OffsetAgainstLengthAndLoopEnd) {
  // A voice of length 100 looping from 10 to 50, running at 7 + 0x1234 / 2^32.
  const OffsetCase cases[] = {
      {"inside the loop", 30, 30, 0, 1, 1},
      {"at the loop end", 50, 50, 0, 1, 1},
      {"between loop end and length: plays once to the end", 60, 60, 0, 1, 0},
      {"at the length: position kept, loop stopped", 100, 7, 0x1234, 0, 0},
      {"beyond the length", 150, 7, 0x1234, 0, 0},
      {"beyond everything, unsigned", 0xFFFFFFFFu, 7, 0x1234, 0, 0},
  };
  install_voice_operations();
  const int8_t bytes[101] = {};
  SoundDevice.snd_select_voice(2);
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for each case, because some cases clear looped. The values are positional, so a
    // change to the order of Voice's fields changes what this line sets up.
    PendingBank[2] = Voice{bytes, 64, 0x1234, 7, 0, 1, 10, 50, 1, 100, 127, 0, 0};
    SoundDevice.snd_set_offset(c.offset);
    EXPECT_EQ(PendingBank[2].pos, c.pos);
    EXPECT_EQ(PendingBank[2].pos_frac, c.pos_frac);
    EXPECT_EQ(PendingBank[2].pos_changed, c.pos_changed);
    EXPECT_EQ(PendingBank[2].looped, c.looped);
  }
}

struct LimitCase {
  int32_t given, stored;
};

// The limit works on one side: 253 and 300 become 252, while -5 is stored as given.
TEST_F(SoundDeviceOperations, MasterVolumeIsLimitedTo252Only) {
  const LimitCase cases[] = {{300, 252}, {253, 252}, {252, 252}, {64, 64}, {0, 0}, {-5, -5}};
  install_voice_operations();
  for (const LimitCase& c : cases) {
    SoundDevice.snd_set_master_volume(c.given);
    EXPECT_EQ(MasterVolume, c.stored) << c.given;
  }
}

// Unlike the master volume, the count is limited at both ends, to 0 and 32, so a loop over the
// voices stays inside the banks.
TEST_F(SoundDeviceOperations, VoiceCountStaysWithinTheBanks) {
  const LimitCase cases[] = {{4, 4}, {32, 32}, {0, 0}, {33, 32}, {-1, 0}};
  install_voice_operations();
  for (const LimitCase& c : cases) {
    SoundDevice.snd_set_voice_count(c.given);
    EXPECT_EQ(VoiceCount, c.stored) << c.given;
  }
}

// The setters apply no limit of their own: a volume of 80 is kept although 64 is full scale
// elsewhere. Voice 31 is the last one in the bank.
TEST_F(SoundDeviceOperations, VolumeAndPanAreStoredUnchanged) {
  install_voice_operations();
  SoundDevice.snd_select_voice(31);
  SoundDevice.snd_set_volume(80);
  SoundDevice.snd_set_panning(255);
  EXPECT_EQ(PendingBank[31].volume, 80);
  EXPECT_EQ(PendingBank[31].pan, 255);
}

TEST_F(SoundDeviceOperations, PlaySampleCopiesTheSlotAndLeavesTheRest) {
  install_voice_operations();
  const int8_t bytes[40] = {};
  SoundDevice.snd_define_sample(3, bytes, 40, 8, 30, 1);
  SoundDevice.snd_select_voice(1);
  // Different values in the position and step fields, so an overwritten or swapped field shows up
  // in the checks below.
  PendingBank[1] = Voice{nullptr, 44, 5, 6, 7, 8, 0, 0, 0, 0, 99, 0, 1};
  SoundDevice.snd_play_sample(3);
  const Voice& v = PendingBank[1];
  EXPECT_EQ(v.data, bytes);
  EXPECT_EQ(v.length, 40u);
  EXPECT_EQ(v.loop_start, 8u);
  EXPECT_EQ(v.loop_end, 30u);
  EXPECT_EQ(v.looped, 1);
  EXPECT_EQ(v.volume, 44);
  EXPECT_EQ(v.pos_frac, 5u);
  EXPECT_EQ(v.pos, 6u);
  EXPECT_EQ(v.step_frac, 7u);
  EXPECT_EQ(v.step, 8u);
  EXPECT_EQ(v.pan, 99);
  EXPECT_EQ(v.step_changed, 0);
  EXPECT_EQ(v.pos_changed, 1);

  // An undefined slot (and one outside 0-31) gives a silent voice of length 0.
  for (int32_t slot : {7, 32, -1}) {
    // Gives the voice real data again first, so the null pointer and zero length can come only
    // from the call that follows.
    SoundDevice.snd_play_sample(3);
    SoundDevice.snd_play_sample(slot);
    EXPECT_EQ(PendingBank[1].length, 0u) << slot;
    EXPECT_EQ(PendingBank[1].data, nullptr) << slot;
  }
}

struct DefineCase {
  const char* what;
  uint32_t length, loop_start, loop_end;
  int32_t looped;
  uint32_t stored_loop_end;
  int32_t stored_looped;
};

// The loop end is cut to the length before it is compared with the loop start. For start 50, end
// 60 and length 40, the end becomes 40, and since 50 is not below 40 the sample is stored as a
// one-shot. The start itself is stored unchanged.
TEST_F(SoundDeviceOperations, DefineSampleKeepsTheLoopInsideTheSample) {
  const DefineCase cases[] = {
      {"as given", 40, 4, 20, 1, 20, 1},
      {"one-shot as given", 40, 0, 2, 0, 2, 0},
      {"a loop end past the length is cut to it", 40, 4, 60, 1, 40, 1},
      {"a loop that starts at or after its end plays once", 40, 20, 20, 1, 20, 0},
      {"a loop that starts past the sample plays once", 40, 50, 60, 1, 40, 0},
  };
  install_voice_operations();
  std::vector<int8_t> bytes(41);
  for (const DefineCase& c : cases) {
    SCOPED_TRACE(c.what);
    SoundDevice.snd_define_sample(9, bytes.data(), c.length, c.loop_start, c.loop_end, c.looped);
    EXPECT_EQ(SampleSlots[9].length, c.length);
    EXPECT_EQ(SampleSlots[9].loop_start, c.loop_start);
    EXPECT_EQ(SampleSlots[9].loop_end, c.stored_loop_end);
    EXPECT_EQ(SampleSlots[9].looped, c.stored_looped);
  }
  // Nothing is asserted after these two calls; the test needs them to return without touching
  // memory outside the table.
  SoundDevice.snd_define_sample(32, bytes.data(), 40, 0, 0, 0);  // outside the table: ignored
  SoundDevice.snd_define_sample(-1, bytes.data(), 40, 0, 0, 0);
}

// Earlier tests select voices, so this one also depends on the selection not surviving SetUp and
// the installation. Otherwise volume 64 would land in a real voice.
TEST_F(SoundDeviceOperations, OperationsBeforeAnySelectionTouchNoVoice) {
  install_voice_operations();
  const Voice before = PendingBank[0];
  SoundDevice.snd_set_volume(64);
  SoundDevice.snd_set_period(428);
  SoundDevice.snd_set_offset(0);
  SoundDevice.snd_select_voice(40);  // outside the banks: the same
  SoundDevice.snd_set_volume(64);
  for (int32_t i = 0; i < MixerVoices; ++i) EXPECT_EQ(PendingBank[i].volume, 0) << i;
  EXPECT_EQ(PendingBank[0].step_changed, before.step_changed);
}

// Two samples back to back in an image that ends right after them, with no byte to spare:
// a heap block of the exact size, so a read past it is caught by the sanitizer builds.
struct Image {
  // Owns the bytes, while SampleSlots may keep plain pointers into them, so an Image must outlive
  // any playing or reading of its samples. The 20 values all differ, those above 127 wrapping to
  // negative ones, so a copied byte can be traced to its origin.
  std::unique_ptr<int8_t[]> bytes;
  Image() : bytes(new int8_t[20]) {
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<int8_t>(10 * (i + 1));
  }
  const int8_t* first() const { return bytes.get(); }      // bytes 0-9
  const int8_t* second() const { return bytes.get() + 10; }  // bytes 10-19, the image's end
};

// A loop whose end equals its length reads one byte beyond the sample, here byte 10. Because
// sample 2 starts exactly there, slot 1 can point into the image itself. Slot 2 needs no copy
// either, as its loop ends at 4.
TEST_F(SoundDeviceLoopEnd, ALoopClosingAtTheEndReadsTheNextSamplesFirstByte) {
  install_voice_operations();
  const Image image;
  SoundDevice.snd_define_sample(1, image.first(), 10, 2, 10, 1);
  SoundDevice.snd_define_sample(2, image.second(), 10, 0, 4, 1);
  EXPECT_EQ(SampleSlots[1].data, image.first()) << "byte 10 belongs to the next sample";
  EXPECT_EQ(SampleSlots[2].data, image.second());
}

TEST_F(SoundDeviceLoopEnd, TheLastSamplePlaysFromACopyEndingInItsLoopStartByte) {
  install_voice_operations();
  const Image image;
  SoundDevice.snd_define_sample(1, image.first(), 10, 0, 4, 1);
  SoundDevice.snd_define_sample(2, image.second(), 10, 3, 10, 1);
  const SampleSlot& last = SampleSlots[2];
  ASSERT_NE(last.data, image.second());
  EXPECT_EQ(std::memcmp(last.data, image.second(), 10), 0);
  // Index 10 is one past the sample's length: the extra byte of the copy, holding the value at
  // loop start 3.
  EXPECT_EQ(last.data[10], image.second()[3]);
  EXPECT_EQ(last.loop_end, 10u);

  // Played at step 1 from byte 8, the loop reads 9, 10 (the guard, byte 3's value), 4, 5.
  mixer_reset(44100);
  MasterVolume = 64;
  VoiceCount = 1;
  SoundDevice.snd_select_voice(0);
  SoundDevice.snd_play_sample(2);
  SoundDevice.snd_set_volume(64);
  SoundDevice.snd_set_offset(8);
  // Set directly to get exactly one byte a frame; step_changed is raised by hand, as
  // snd_set_period would do.
  PendingBank[0].step = 1;
  PendingBank[0].step_changed = 1;
  int16_t out[4];
  mixer_render(reinterpret_cast<uint8_t*>(out), 4, 1);
  const int8_t* s = image.second();
  // The position advances before the byte is read, so a start at 8 gives byte 9 first. Position 10
  // equals the loop end and is still read, from the guard; 11 is past it and wraps by the loop's
  // length of 7 to 4. Volume 64 at master volume 64 multiplies by 129, so byte 9, stored as -56,
  // gives -7224.
  EXPECT_EQ(out[0], s[9] * 129);
  EXPECT_EQ(out[1], s[3] * 129);
  EXPECT_EQ(out[2], s[4] * 129);
  EXPECT_EQ(out[3], s[5] * 129);
}

// Defining a sample also reconsiders slots defined earlier: slot 1 starts on a copy and returns to
// the image once sample 2 begins right at its end. A data pointer taken from a slot may thus be
// out of date after the next snd_define_sample.
TEST_F(SoundDeviceLoopEnd, TheCopyIsDroppedOnceAFollowingSampleIsDefined) {
  install_voice_operations();
  const Image image;
  SoundDevice.snd_define_sample(1, image.first(), 10, 2, 10, 1);
  EXPECT_NE(SampleSlots[1].data, image.first()) << "nothing follows yet";
  SoundDevice.snd_define_sample(2, image.second(), 10, 0, 0, 0);
  EXPECT_EQ(SampleSlots[1].data, image.first());
}

// Both conditions for a copy are tested apart. Slot 1 loops at the very end of the image, but its
// loop end 9 is still inside the sample; slot 2 has a loop end equal to its length, but does not
// loop.
TEST_F(SoundDeviceLoopEnd, LoopsEndingInsideTheSampleAndOneShotsAreNotCopied) {
  install_voice_operations();
  const Image image;
  SoundDevice.snd_define_sample(1, image.second(), 10, 2, 9, 1);
  SoundDevice.snd_define_sample(2, image.first(), 10, 0, 10, 0);
  EXPECT_EQ(SampleSlots[1].data, image.second());
  EXPECT_EQ(SampleSlots[2].data, image.first());
}

}  // namespace
