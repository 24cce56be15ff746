// What the pages need from the browser's SDL beyond Emscripten's emulation: the sound as it is
// heard (which sample of the audio stream the listener hears now), SDL_SetTimer, and a dlopen
// that finds nothing instead of stopping the program. SDL's browser audio queues each
// 2048-sample buffer that the callback fills as a Web Audio source starting at a time of the
// audio context; the clock records those start times and reads the output clock against them.
// It also counts the gaps between buffers (a buffer that starts later than the previous one
// ends).
mergeInto(LibraryManager.library, {
  // A page has no shared libraries to load: dlopen finds none (the desktop audio set-up looks
  // for the ALSA library that SDL may have loaded), where Emscripten's own stops the program.
  _dlopen_js: function(handle) { return 0; },

  // The browser's SDL has no SDL_SetTimer; the silent sound mode ticks the replayer on it.
  // Timers run on the page's one thread, between frames, like the audio callback.
  SDL_SetTimer__deps: ['$SDL'],
  SDL_SetTimer: function(interval, callback) {
    if (SDL.webTimer) clearInterval(SDL.webTimer);
    SDL.webTimer = 0;
    if (callback) SDL.webTimer = setInterval(function() { {{{ makeDynCall('ii', 'callback') }}}(interval); }, interval);
    return 0;
  },

  // Puts `lines` lines of RGBA pixels, `width` a line, at line `top` of the page's canvas, which
  // is made `width` x `height`. The pixels are read where they lie in the WebAssembly memory
  // (one copy, by putImageData); the view is made again only when the memory has grown.
  web_picture_show__deps: ['$SDL'],
  web_picture_show: function(pixels, width, height, top, lines) {
    var canvas = Module['canvas'];
    var picture = SDL.webPicture;
    if (!picture || picture.pixels != pixels || picture.image.data.buffer !== HEAPU8.buffer) {
      if (canvas.width != width || canvas.height != height) {
        canvas.width = width;
        canvas.height = height;
      }
      picture = SDL.webPicture = {
        pixels: pixels,
        context: canvas.getContext('2d'),
        image: new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * lines * 4), width, lines),
      };
    }
    picture.context.putImageData(picture.image, 0, top);
  },

  // Fills the sound output's queue up to its length, as SDL's own timers do; the show's frame
  // timer calls it too, so that a late SDL timer does not leave the queue short.
  web_audio_top_up__deps: ['$SDL'],
  web_audio_top_up: function() {
    if (SDL.audio && SDL.audio.queueNewAudioData) SDL.audio.queueNewAudioData();
  },

  web_audio_clock_install__deps: ['$SDL'],
  web_audio_clock_install: function() {
    var audio = SDL.audio;
    if (!audio || !audio.pushAudio) return 0;
    var clock = {
      context: SDL.audioContext,
      buffers: 0,           // buffers queued for playing
      starts: new Float64Array(256),  // context start time of buffer b at b % 256
      samples: audio.samples,
      rate: audio.freq,
      heldAt: null,         // while the output is held: the time heard when it was
      gaps: 0,
      gapSeconds: 0,
      lastQueuedAt: 0,      // performance.now() of the latest buffer queued
    };
    // The page's volume and mute act on the output alone: the buffers go through a gain node
    // on their way to the speakers, and what the mixer made (onAudioBuffer) is untouched.
    var context = SDL.audioContext;
    var output = context.createGain();
    output.connect(context.destination);
    Object.defineProperty(context, 'destination', { value: output, configurable: true });
    Module['outputGain'] = output;
    if (Module['onAudioOutput']) Module['onAudioOutput'](output);
    var push = audio.pushAudio;
    audio.pushAudio = function(ptr, size) {
      if (audio.paused) return push(ptr, size);
      var expected = audio.nextPlayTime;
      push(ptr, size);
      var start = audio.nextPlayTime - audio.bufferDurationSecs;
      if (clock.buffers > 0 && start > expected + 1e-4) {
        clock.gaps++;
        clock.gapSeconds += start - expected;
      }
      clock.starts[clock.buffers % 256] = start;
      clock.buffers++;
      clock.lastQueuedAt = performance.now();
      if (Module['onAudioBuffer']) Module['onAudioBuffer'](HEAP16.subarray(ptr >> 1, (ptr + size) >> 1), start);
    };
    Module['audioClock'] = clock;
    return 1;
  },

  // The context time that the listener hears now: what the output reports it is playing,
  // moved on by the time since it said so.
  web_audio_heard_time__deps: ['$SDL'],
  web_audio_heard_time: function() {
    var context = SDL.audioContext;
    if (!context) return -1;
    var clock = Module['audioClock'];
    if (clock && clock.heldAt !== null) return clock.heldAt;
    if (context.getOutputTimestamp) {
      var stamp = context.getOutputTimestamp();
      if (stamp.contextTime > 0 && stamp.performanceTime > 0) {
        var heard = stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
        // A suspended context's clock stands still at what it has rendered.
        return context.state == 'running' ? heard : Math.min(heard, context.currentTime);
      }
    }
    return context.currentTime - (context.outputLatency || context.baseLatency || 0);
  },

  // The sample of the stream (0 = the first sample of the first buffer) heard now, or -1
  // before the first buffer is heard.
  web_audio_heard_sample__deps: ['web_audio_heard_time'],
  web_audio_heard_sample: function() {
    var clock = Module['audioClock'];
    if (!clock || clock.buffers == 0) return -1;
    var t = _web_audio_heard_time();
    var duration = clock.samples / clock.rate;
    var oldest = Math.max(0, clock.buffers - 256);
    for (var b = clock.buffers - 1; b >= oldest; --b) {
      var start = clock.starts[b % 256];
      if (start <= t) {
        var into = Math.min((t - start) / duration, 1);
        return (b + into) * clock.samples;
      }
    }
    return -1;
  },

  // Holds (1) or resumes (0) the sound output, queued buffers and clock included.
  web_audio_suspend__deps: ['$SDL', 'web_audio_heard_time'],
  web_audio_suspend: function(suspended) {
    var context = SDL.audioContext;
    if (!context) return;
    var clock = Module['audioClock'];
    if (clock) {
      clock.heldAt = null;
      if (suspended) clock.heldAt = _web_audio_heard_time();
    }
    // A context closed while this is pending rejects it; nothing is left to hold or resume.
    (suspended ? context.suspend() : context.resume()).catch(function() {});
  },

  // Closes the sound output's context, dropping what it still has queued; the next
  // SDL_OpenAudio opens a new one.
  web_audio_close_context__deps: ['$SDL'],
  web_audio_close_context: function() {
    if (!SDL.audioContext) return;
    SDL.audioContext.close().catch(function() {});
    SDL.audioContext = null;
  },
});
