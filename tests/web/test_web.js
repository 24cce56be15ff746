// The web pages in headless Chromium: the show's capture in the page against the native
// demo-capture, the show in real time (frame rate, sound, picture against sound, keys, the
// end), its sound under main-thread stalls, the start button under the browser's autoplay
// rule, the show without Web Audio, and the module player against the native modplay.
//   node tests/web/test_web.js SITE_DIR NATIVE_BUILD_DIR [TEST_NAME...]
'use strict';
const { spawn, spawnSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { Browser, check, run_tests } = require('./browser.js');

const [site, native] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const only = process.argv.slice(4);
const SampleRate = 44100;
const TickSamples = 1075;
const FramePlane = 640 * 480;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

const text = (page, id) => page.eval(`document.getElementById(${JSON.stringify(id)}).textContent`);

// The keys pressed in both captures, as demo-capture's --key takes them.
const CaptureKeys = ['F1@300', 'F2@302', 'Up@400', 'Down@420', 'Space@500', 'Return@600', 'F3@700', 'F4@800'];

// demo-capture's frames (the luma plane of each Y4M frame, hashed) and its WAV's samples.
function native_capture(work) {
  return new Promise((resolve, reject) => {
    const wav = path.join(work, 'native.wav');
    const args = ['--y4m', '-', '--wav', wav, '--quiet', '--key', ...CaptureKeys];
    const child = spawn(path.join(native, 'demo-capture'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const frames = [];
    let pending = Buffer.alloc(0);
    let headerDone = false;
    const marker = 'FRAME\n'.length;
    child.stdout.on('data', (chunk) => {
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      if (!headerDone) {
        const end = pending.indexOf(10);
        if (end < 0) return;
        pending = pending.subarray(end + 1);
        headerDone = true;
      }
      while (pending.length >= marker + FramePlane) {
        frames.push(sha256(pending.subarray(marker, marker + FramePlane)));
        pending = pending.subarray(marker + FramePlane);
      }
    });
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error('demo-capture failed with ' + code));
      const bytes = fs.readFileSync(wav);
      resolve({ frames, sound: bytes.subarray(44) });
    });
  });
}

async function open_show(browser, url) {
  const page = await browser.newPage();
  await page.goto(url + 'index.html');
  await page.waitFor('document.body.dataset.ready', 20000, 'the show to load');
  return page;
}

// The page's records of a show in real time: every frame (when, on the wall clock and the
// audio context's, its DemoTick and position, the tick the page heard and the ticks run, the
// sample heard as this test works it out, and the vertical contrast of the canvas shown), and
// every audio buffer queued (its samples and when it starts on the audio context's clock).
const RecordShow = `(() => {
  window.record = { frames: [], buffers: [], starts: [], clicked: 0, keys: [] };
  document.getElementById('start').addEventListener('click', () => { record.clicked = performance.now(); }, true);
  document.addEventListener('keydown', (event) => { record.keys.push({ key: event.key, at: performance.now() }); }, true);
  // The sample heard, worked out here from the buffers' start times and the output timestamp.
  window.heardSample = () => {
    const clock = Module.audioClock;
    const stamp = clock.context.getOutputTimestamp();
    const t = stamp.contextTime > 0 && stamp.performanceTime > 0
      ? stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000
      : clock.context.currentTime - (clock.context.outputLatency || clock.context.baseLatency || 0);
    for (let b = record.starts.length - 1; b >= 0; --b)
      if (record.starts[b] <= t) return (b + Math.min((t - record.starts[b]) * ${SampleRate} / 2048, 1)) * 2048;
    return -1;
  };
  const ended = Module.onShowEnded;
  Module.onShowEnded = (message) => {
    record.ended = { buffers: Module.audioClock.buffers, ticks: Module._web_show_ticks_run(), message };
    ended(message);
  };
  Module.onAudioBuffer = (samples, start) => { record.buffers.push(new Int16Array(samples)); record.starts.push(start); };
  Module.onFrame = (tick, position, heardTick, ticksRun, shown) => {
    const canvas = Module.HEAPU8.subarray(shown, shown + 64000);
    let contrast = 0, brightness = 0;
    for (let i = 320; i < 64000; ++i) contrast += Math.abs(canvas[i] - canvas[i - 320]);
    for (let i = 0; i < 64000; ++i) brightness += canvas[i];
    brightness /= 64000;
    record.frames.push({ at: performance.now(), audioAt: Module.audioClock.context.currentTime, tick, position,
                         heardTick, ticksRun, heard: heardSample(), contrast, brightness,
                         buffers: Module.audioClock.buffers });
  };
})()`;

function rms(samples) {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / Math.max(1, samples.length));
}

async function native_wav(work, name) {
  const file = path.join(work, name);
  const run = spawnSync(path.join(native, 'demo-capture'), ['--wav', file, '--quiet'], { stdio: 'inherit' });
  if (run.status !== 0) throw new Error('demo-capture --wav failed');
  const bytes = fs.readFileSync(file);
  return new Int16Array(bytes.buffer, bytes.byteOffset + 44, (bytes.length - 44) >> 1);
}

// Start times of queued buffers that do not follow on from the previous one.
function gaps_between(starts) {
  const found = [];
  for (let b = 1; b < starts.length; ++b) {
    const late = starts[b] - (starts[b - 1] + 2048 / SampleRate);
    if (late > 1e-4) found.push({ buffer: b, ms: late * 1000 });
  }
  return found;
}

const Tests = {
  // The whole show, captured deterministically in the page and natively: every frame and
  // the whole sound the same.
  async capture({ browser, url, work }) {
    const nativeRun = native_capture(work);
    const page = await open_show(browser, url);
    const web = await page.eval(`(async () => {
      const keys = ${JSON.stringify(CaptureKeys)};
      for (const k of keys) {
        const [name, tick] = k.split('@');
        if (!Module.ccall('web_capture_key', 'number', ['string', 'number'], [name, +tick])) throw new Error('key ' + k);
      }
      if (!Module._web_capture_start()) throw new Error(Module.UTF8ToString(Module._web_capture_error()));
      const frames = [];
      const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
      const plane = () => Module.HEAPU8.subarray(Module._web_capture_plane(), Module._web_capture_plane() + ${FramePlane});
      frames.push(hex(await crypto.subtle.digest('SHA-256', plane())));
      let going = 1;
      while (going) {
        going = Module._web_capture_next();
        frames.push(hex(await crypto.subtle.digest('SHA-256', plane())));
      }
      const sound = Module._web_capture_sound();
      const bytes = Module.HEAPU8.subarray(sound, sound + 2 * Module._web_capture_sound_samples());
      return { frames, sound: hex(await crypto.subtle.digest('SHA-256', bytes)), samples: Module._web_capture_sound_samples(),
               notGrey: Module._web_capture_not_grey(), lastTick: Module._web_capture_last_tick() };
    })()`);
    const nat = await nativeRun;
    check(web.notGrey === 0, `${web.notGrey} pixels of the page's capture are not grey`);
    check(web.frames.length === nat.frames.length,
          `the page captured ${web.frames.length} frames, demo-capture ${nat.frames.length}`);
    const differing = web.frames.findIndex((h, i) => h !== nat.frames[i]);
    check(differing < 0, `frame ${differing} (DemoTick ${2 * differing}) differs from demo-capture's`);
    check(web.samples * 2 === nat.sound.length, `the page's sound has ${web.samples} samples, demo-capture's ${nat.sound.length / 2}`);
    check(web.sound === sha256(nat.sound), 'the sound differs from demo-capture\'s');
    return `${web.frames.length} frames (last at DemoTick ${web.lastTick}) and ${web.samples} samples equal to demo-capture's`;
  },
};

Object.assign(Tests, {
  // About 12 s of the show as a listener gets it.
  async realtime({ browser, url, work }) {
    const nativeSound = native_wav(work, 'realtime.wav');
    const page = await open_show(browser, url);
    await page.eval(RecordShow);
    const metrics0 = await page.send('Performance.enable').then(() => page.send('Performance.getMetrics'));
    await page.click('#start');
    await page.waitFor('record.frames.length > 0', 5000, 'the first frame');
    await sleep(4500);
    await page.key('F2', 113);
    await sleep(2000);
    await page.key('F3', 114);
    await sleep(5000);
    const keyAt = (name) => page.eval(`record.keys.find((k) => k.key === "${name}").at`);
    const f2At = await keyAt('F2');
    const f3At = await keyAt('F3');
    const metrics1 = await page.send('Performance.getMetrics');
    await page.key('Escape', 27);
    await page.waitFor('document.body.dataset.ended', 2000, 'the show to end on Escape');
    const endedAt = await page.eval('record.ended');
    const message = await text(page, 'message');
    await sleep(1000);
    const after = await page.eval('({ buffers: Module.audioClock.buffers, ticks: Module._web_show_ticks_run(), state: Module.audioClock.context.state })');
    const r = await page.eval('({ frames: record.frames, starts: record.starts, clicked: record.clicked, gaps: Module.audioClock.gaps, frameCost: Module._web_show_frame_cost_ms(), presentCost: Module._web_show_present_cost_ms() })');
    const sound = await page.eval('Array.from(record.buffers.reduce((all, b) => { const n = new Int16Array(all.length + b.length); n.set(all); n.set(b, all.length); return n; }, new Int16Array(0)))');
    const frames = r.frames;

    const title = await page.eval('document.title');
    check(title === 'GP32 stuff by Morvelane & Orv', `the page's title is "${title}"`);
    const firstFrameMs = frames[0].at - r.clicked;
    check(firstFrameMs <= 2000, `the first frame came ${firstFrameMs.toFixed(0)} ms after the start`);
    // The rate over the frames after the first second.
    const steady = frames.filter((f) => f.at - frames[0].at > 1000 && f.at < f3At + 4500);
    const fps = (steady.length - 1) * 1000 / (steady[steady.length - 1].at - steady[0].at);
    check(Math.abs(fps - 25) <= 0.5, `${fps.toFixed(2)} frames a second`);
    const ticksOk = frames.every((f, i) => i === 0 || f.tick - frames[i - 1].tick >= 2);
    check(ticksOk, 'a frame began less than two DemoTicks after the one before');

    // Once the output's queue is full, a buffer is filled for every one played: 21.5 for
    // every second of the audio output's clock. (On a loaded machine Chromium's output
    // without a sound card can fall a few per cent behind the wall clock.)
    const last = steady[steady.length - 1];
    const callbacks = (last.buffers - steady[0].buffers) / (last.audioAt - steady[0].audioAt);
    const wallCallbacks = (last.buffers - steady[0].buffers) * 1000 / (last.at - steady[0].at);
    check(Math.abs(callbacks - SampleRate / 2048) < 0.25, `${callbacks.toFixed(2)} audio buffers a second of sound`);
    const gaps = gaps_between(r.starts);
    check(gaps.length === 0 && r.gaps === 0, `gaps in the sound: ${JSON.stringify(gaps.slice(0, 5))}`);
    const loud = rms(sound);
    check(loud > 300, `the sound is silent (RMS ${loud.toFixed(1)})`);
    const reference = await nativeSound;
    const seconds = 5 * SampleRate;
    check(sound.length >= seconds, `only ${sound.length} samples were queued`);
    const firstDiff = sound.slice(0, seconds).findIndex((v, i) => v !== reference[i]);
    check(firstDiff < 0, `the sound differs from demo-capture's WAV at sample ${firstDiff}`);

    // Picture against sound: the middle of the tick whose position a frame shows, against
    // the sample heard as the frame was presented. Before: the replayer's latest tick.
    const shownLead = [], producedLead = [];
    for (const f of frames) {
      if (f.heard < 0 || f.heardTick < 0) continue;
      shownLead.push(((f.heardTick + 0.5) * TickSamples - f.heard) * 1000 / SampleRate);
      producedLead.push(((f.ticksRun - 0.5) * TickSamples - f.heard) * 1000 / SampleRate);
    }
    const worst = Math.max(...shownLead.map(Math.abs));
    check(shownLead.length > frames.length - 5, 'frames without a heard position');
    check(worst <= 40, `a frame showed a position ${worst.toFixed(1)} ms away from the one heard`);

    // A key acts on the first frame after it and on that one alone: F2 blurs it (far less
    // contrast between lines than the frames around it), F3 brightens its blocks.
    const only_next_frame = (name, at, changed) => {
      const pressed = frames.findIndex((f) => f.at > at);
      check(pressed > 3 && pressed + 3 < frames.length, `no frames around the ${name} press`);
      const around = frames.slice(pressed - 3, pressed + 4);
      const seen = around.map((f) => changed(f, frames[pressed - 1]));
      check(JSON.stringify(seen) === JSON.stringify([false, false, false, true, false, false, false]),
            `${name}: the frames around the press ${JSON.stringify(around.map((f) => [f.contrast, f.brightness.toFixed(1)]))}`);
    };
    only_next_frame('F2', f2At, (f, before) => f.contrast < 0.5 * before.contrast);
    only_next_frame('F3', f3At, (f, before) => f.brightness > before.brightness + 20);

    check(/ended/.test(message), `no end message: "${message}"`);
    check(after.buffers === endedAt.buffers && after.ticks === endedAt.ticks,
          `after Escape ${after.buffers - endedAt.buffers} buffers were queued and ${after.ticks - endedAt.ticks} ticks run`);

    const metric = (m, name) => m.metrics.find((x) => x.name === name).value;
    const share = (name) => (metric(metrics1, name) - metric(metrics0, name)) /
                            (metric(metrics1, 'Timestamp') - metric(metrics0, 'Timestamp'));
    const cpu = share('TaskDuration');
    const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
    return `first frame ${firstFrameMs.toFixed(0)} ms after the start (${frames[0].at.toFixed(0)} ms after navigation), ` +
      `${fps.toFixed(2)} fps, ${callbacks.toFixed(2)} buffers a second of sound (${wallCallbacks.toFixed(2)} a second of wall clock), no gap, RMS ${loud.toFixed(0)}, first 5 s equal to the WAV; ` +
      `shown vs heard: mean ${mean(shownLead).toFixed(1)} ms, worst ${worst.toFixed(1)} ms ` +
      `(the replayer's own position: ${Math.min(...producedLead).toFixed(0)} to ${Math.max(...producedLead).toFixed(0)} ms ahead); ` +
      `main thread busy ${(100 * cpu).toFixed(1)} % (scripts ${(100 * share('ScriptDuration')).toFixed(1)} %); frame ${r.frameCost.toFixed(2)} ms, present ${r.presentCost.toFixed(2)} ms`;
  },

  // The sound goes on without a gap while the page's thread stalls for 150 ms once a second.
  async stall({ browser, url }) {
    const page = await open_show(browser, url);
    await page.eval(RecordShow);
    await page.eval(`setInterval(() => { const t = performance.now(); while (performance.now() - t < 150); }, 1000)`);
    await page.click('#start');
    await sleep(8000);
    const r = await page.eval('({ starts: record.starts, frames: record.frames.length })');
    const gaps = gaps_between(r.starts);
    check(r.starts.length > 150, `only ${r.starts.length} buffers in 8 s`);
    check(gaps.length === 0, `${gaps.length} gaps: ${JSON.stringify(gaps.slice(0, 5))}`);
    return `${r.starts.length} buffers in 8 s with a 150 ms stall every second: no gap (${r.frames} frames)`;
  },

  // Under the browser's usual rule, sound starts only after a gesture: the start button's.
  async autoplay({ browser, url }) {
    const page = await open_show(browser, url);
    const before = await page.eval('(() => { const c = new AudioContext(); const s = c.state; c.close(); return s; })()');
    check(before === 'suspended', `without a gesture a new audio context is ${before}: the autoplay rule is not in force`);
    await page.click('#start');
    await page.waitFor('Module.audioClock && Module.audioClock.buffers > 10', 3000, 'buffers to be queued');
    const t0 = await page.eval('Module.audioClock.context.currentTime');
    await sleep(1000);
    const r = await page.eval('({ state: Module.audioClock.context.state, t: Module.audioClock.context.currentTime, gaps: Module.audioClock.gaps })');
    check(r.state === 'running', `after the click the audio context is ${r.state}`);
    check(r.t - t0 > 0.8, `the audio clock moved ${(r.t - t0).toFixed(2)} s in 1 s`);
    // The full-screen button shows the picture alone; a click on the picture ends the show.
    await page.click('#fullscreen');
    await page.waitFor('document.fullscreenElement && document.fullscreenElement.id === "stage"', 2000, 'full screen');
    await page.click('#screen');
    await page.waitFor('document.body.dataset.ended', 2000, 'the show to end on a click');
    const message = await text(page, 'message');
    check(/ended/.test(message), `after the click the page says "${message}"`);
    await page.waitFor('!document.fullscreenElement', 2000, 'full screen to end with the show');
    return `suspended before the click, running after it (${(r.t - t0).toFixed(2)} s of audio clock in 1 s); ` +
           'full screen, and a click on the picture ended the show';
  },
});

// Drops `file` onto the player's drop area, as a drag from the desktop delivers it.
async function drop_file(page, file) {
  const bytes = fs.readFileSync(file).toString('base64');
  await page.eval(`(() => {
    const bytes = Uint8Array.from(atob('${bytes}'), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], ${JSON.stringify(path.basename(file))}));
    const area = document.getElementById('drop');
    area.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  })()`);
}

// Chooses `file` in the player's file field, as the file dialog does.
async function choose_file(page, file) {
  const { root } = await page.send('DOM.getDocument');
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#choose' });
  await page.send('DOM.setFileInputFiles', { nodeId, files: [file] });
}

function modplay(args) {
  const run = spawnSync(path.join(native, 'modplay'), args, { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr };
}

Object.assign(Tests, {
  // A generated module dropped into the player plays the samples modplay -o writes, with the
  // place heard shown as it goes; 2- and 32-channel ones are taken too; a file the loader
  // refuses gives its reason.
  async player({ browser, url, work }) {
    const made = spawnSync(path.join(native, 'web_test_modules'), [work], { stdio: 'inherit' });
    check(made.status === 0, 'web_test_modules failed');
    const eight = path.join(work, 'eight.mod');
    check(modplay(['--quiet', '-o', path.join(work, 'eight.wav'), eight]).status === 0, 'modplay -o failed');
    const wav = fs.readFileSync(path.join(work, 'eight.wav'));
    const reference = new Int16Array(wav.buffer, wav.byteOffset + 44, (wav.length - 44) >> 1);

    const page = await browser.newPage();
    await page.goto(url + 'player.html');
    await page.waitFor('document.body.dataset.ready', 20000, 'the player to load');
    await page.eval(`window.queued = []; Module.onAudioBuffer = (samples) => { queued.push(new Int16Array(samples)); }; 0`);
    await drop_file(page, eight);
    await page.waitFor('document.body.dataset.state === "playing"', 3000, 'the dropped module to play');
    check(await text(page, 'title') === 'module builder', `title shown: ${await text(page, 'title')}`);
    check(await text(page, 'channels') === '8', `channels shown: ${await text(page, 'channels')}`);
    // What the table shows while it plays, every 50 ms.
    await page.eval(`window.shown = []; window.watching = setInterval(() => shown.push(['order', 'pattern', 'row', 'time']
      .map((id) => document.getElementById(id).textContent)), 50); 0`);
    await page.waitFor('document.body.dataset.state === "stopped"', 8000, 'the song to end');
    const table = await page.eval('clearInterval(watching), shown');
    // Order 0 (pattern 0) plays rows 0 to 12 and breaks into order 1 (pattern 1), rows 0 to 16.
    const places = table.map(([order, pattern, row]) => [+order.split(' / ')[0], +pattern, +row]);
    const forward = places.every((p, i) => i === 0 || p[0] > places[i - 1][0] || (p[0] === places[i - 1][0] && p[2] >= places[i - 1][2]));
    check(forward, `the place shown went back: ${JSON.stringify(places)}`);
    check(places.every(([order, pattern]) => pattern === order), 'a pattern shown is not its order\'s');
    const rowsSeen = (o) => new Set(places.filter((p) => p[0] === o).map((p) => p[2])).size;
    check(rowsSeen(0) >= 8 && rowsSeen(1) >= 10 && table.every((t) => / \/ 2$/.test(t[0])),
          `rows shown: ${rowsSeen(0)} of order 0, ${rowsSeen(1)} of order 1`);
    check(table.some((t) => t[3] === '0:02 / 0:03'), `the time shown never reached 0:02 of 0:03: ${table.map((t) => t[3])}`);
    const sound = await page.eval('Array.from(queued.reduce((all, b) => { const n = new Int16Array(all.length + b.length); n.set(all); n.set(b, all.length); return n; }, new Int16Array(0)))');
    check(sound.length >= reference.length, `${sound.length} samples queued, modplay wrote ${reference.length}`);
    const differing = reference.findIndex((v, i) => v !== sound[i]);
    check(differing < 0, `the sound differs from modplay -o at sample ${differing}`);
    check(sound.slice(reference.length).every((v) => v === 0), 'sound after the song\'s end');

    // Stop ends a song; play starts it again from the beginning.
    await choose_file(page, path.join(work, 'two.mod'));
    await page.waitFor('document.body.dataset.state === "playing" && document.getElementById("channels").textContent === "2"',
                       3000, 'the two-channel module to play');
    await page.click('#stop');
    await page.waitFor('document.body.dataset.state === "stopped"', 1000, 'the stop');
    await page.click('#play');
    await page.waitFor('document.body.dataset.state === "playing"', 1000, 'play after the stop');
    await page.click('#stop');
    await page.waitFor('document.body.dataset.state === "stopped"', 1000, 'the second stop');

    // Pause holds the place; play goes on from it, and the song sounds as without the pause.
    const many = path.join(work, 'many.mod');
    check(modplay(['--quiet', '-o', path.join(work, 'many.wav'), many]).status === 0, 'modplay -o failed');
    const manyWav = fs.readFileSync(path.join(work, 'many.wav'));
    const manyReference = new Int16Array(manyWav.buffer, manyWav.byteOffset + 44, (manyWav.length - 44) >> 1);
    await page.eval('queued = []; 0');
    await choose_file(page, many);
    await page.waitFor('document.body.dataset.state === "playing" && document.getElementById("channels").textContent === "32"',
                       3000, 'the 32-channel module to play');
    await sleep(800);
    await page.click('#pause');
    await page.waitFor('document.body.dataset.state === "paused"', 1000, 'the pause');
    const held = await text(page, 'row');
    await sleep(600);
    check(await text(page, 'row') === held, 'the row moved on while paused');
    await page.click('#play');
    await page.waitFor('document.body.dataset.state === "stopped"', 8000, 'the song to end after the pause');
    const paused = await page.eval('Array.from(queued.reduce((all, b) => { const n = new Int16Array(all.length + b.length); n.set(all); n.set(b, all.length); return n; }, new Int16Array(0)))');
    const pausedDiff = manyReference.findIndex((v, i) => v !== paused[i]);
    check(pausedDiff < 0, `with a pause the sound differs from modplay -o at sample ${pausedDiff}`);

    // Refused files: the page gives modplay's reason.
    let said = '';
    for (const name of ['junk.mod', 'empty.mod']) {
      const file = path.join(work, name);
      const refused = modplay(['--quiet', '-o', path.join(work, 'refused.wav'), file]);
      const reason = new RegExp(name.replace('.', '\\.') + ': (.*)').exec(refused.stderr);
      check(refused.status !== 0 && reason, `modplay took ${name}: ${refused.stderr}`);
      await page.eval('document.getElementById("refusal").textContent = ""');
      await drop_file(page, file);
      await page.waitFor('/refused/.test(document.getElementById("refusal").textContent)', 2000, `the refusal of ${name}`);
      said = await text(page, 'refusal');
      check(said.includes(reason[1]), `the page says "${said}", modplay "${reason[1]}"`);
      check(await page.eval('document.body.dataset.state') === 'stopped', `${name} plays`);
    }
    return `${reference.length} samples equal to modplay -o; 2 channels stopped and played again, 32 paused and played on to the same samples; junk and an empty file refused in modplay's words ("${said}")`;
  },
});

// The sizes of what a visitor downloads, raw and gzipped (a figure, not a test).
function sizes() {
  const zlib = require('zlib');
  return ['demo.wasm', 'demo.js', 'modplay.wasm', 'modplay.js'].map((name) => {
    const bytes = fs.readFileSync(path.join(site, name));
    const kib = (n) => (n / 1024).toFixed(0) + ' KiB';
    return `${name} ${kib(bytes.length)} (gzip ${kib(zlib.gzipSync(bytes, { level: 9 }).length)})`;
  }).join(', ');
}

Object.assign(Tests, {
  // Without Web Audio the show runs silently, in time: the silent timer ticks the replayer.
  async silent({ browser, url }) {
    const page = await open_show(browser, url);
    await page.eval('delete window.AudioContext; delete window.webkitAudioContext; window.ticks = []; ' +
                    'Module.onFrame = (tick, position) => ticks.push({ at: performance.now(), tick, position }); 0');
    await page.click('#start');
    await sleep(4000);
    const frames = await page.eval('ticks');
    check(frames.length > 0, 'no frame without sound');
    const fps = (frames.length - 1) * 1000 / (frames[frames.length - 1].at - frames[0].at);
    check(Math.abs(fps - 25) <= 1, `${fps.toFixed(2)} frames a second without sound`);
    // 6 ticks a row at 41 ticks a second: about 6.8 rows a second.
    const rows = frames[frames.length - 1].position - frames[0].position;
    const seconds = (frames[frames.length - 1].at - frames[0].at) / 1000;
    check(Math.abs(rows / seconds - 41 / 6) < 0.7, `${(rows / seconds).toFixed(2)} rows a second without sound`);
    await page.key('Escape', 27);
    await page.waitFor('document.body.dataset.ended', 2000, 'the show to end on Escape');
    return `${fps.toFixed(2)} fps, ${(rows / seconds).toFixed(2)} rows a second`;
  },
});

Object.assign(Tests, {
  // scripts/run-web.sh on a port that another program holds says so and stops, before it
  // builds anything or prints an address; a port that is no number is refused as well.
  async runweb() {
    const net = require('net');
    const holder = net.createServer();
    await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
    const taken = holder.address().port;
    const script = path.join(__dirname, '..', '..', 'scripts', 'run-web.sh');
    const cases = [
      { port: String(taken), said: new RegExp(`port ${taken} on 127\\.0\\.0\\.1 is already in use`) },
      { port: 'eighty', said: /eighty is not a port number/ },
      { port: '70000', said: /70000 is not a port number/ },
    ];
    try {
      for (const c of cases) {
        const run = await new Promise((resolve) => {
          const child = spawn('bash', [script, c.port], { stdio: ['ignore', 'pipe', 'pipe'] });
          let out = '', err = '';
          child.stdout.on('data', (d) => { out += d; });
          child.stderr.on('data', (d) => { err += d; });
          child.on('exit', (status) => resolve({ status, out, err }));
        });
        check(run.status !== 0, `run-web.sh ${c.port} exited with ${run.status}`);
        check(c.said.test(run.err), `run-web.sh ${c.port} said "${run.err.trim()}"`);
        check(run.out === '' && !/Traceback/.test(run.err), `run-web.sh ${c.port} printed "${run.out.trim()}" / "${run.err.trim()}"`);
      }
    } finally {
      holder.close();
    }
    return `a taken port (${taken}), a word and 70000 each refused in one line, nothing printed before it`;
  },
});

// How far each frame's DemoTick (x 20 ms) is from the sound heard as it was drawn, in ms, with
// the start taken as the median over `reference` frames.
function picture_against_sound(frames, reference) {
  const heardMs = (f) => f.heard * 1000 / SampleRate;
  const starts = reference.map((f) => heardMs(f) - f.tick * 20).sort((a, b) => a - b);
  const start = starts[starts.length >> 1];
  return frames.map((f) => f.tick * 20 + start - heardMs(f));
}

// The ways a page stops hearing and drawing for a while, each undone by its release.
const Holds = [
  { name: 'frozen', seconds: 5,
    hold: (page) => page.send('Page.setWebLifecycleState', { state: 'frozen' }),
    release: (page) => page.send('Page.setWebLifecycleState', { state: 'active' }) },
  { name: 'hidden tab', seconds: 5, background: true,
    hold: async (page) => {
      const { targetId } = await page.browser.send('Target.createTarget', { url: 'about:blank', newWindow: false });
      page.other = targetId;
      await page.waitFor('document.visibilityState === "hidden"', 5000, 'the page to be hidden');
    },
    release: async (page) => {
      await page.browser.send('Target.closeTarget', { targetId: page.other });
      await page.browser.send('Target.activateTarget', { targetId: page.targetId });
      await page.waitFor('document.visibilityState === "visible"', 5000, 'the page to be shown again');
    } },
  { name: 'audio suspended', seconds: 3,
    hold: (page) => page.eval('Module.audioClock.context.suspend()'),
    release: (page) => page.eval('Module.audioClock.context.resume()') },
];

Object.assign(Tests, {
  // A frozen page, a hidden tab and a suspended audio context each stop the sound for a while;
  // afterwards the picture is where the sound is again (the show's clock is the sound heard).
  async hold({ url }) {
    const notes = [];
    for (const h of Holds) {
      const browser = await Browser.launch({ autoplay: true, background: h.background });
      try {
        const page = await open_show(browser, url);
        await page.eval(RecordShow);
        await page.click('#start');
        await page.waitFor('record.frames.length > 50', 10000, 'two seconds of frames');
        const before = await page.eval('record.frames.length');
        await h.hold(page);
        await sleep(h.seconds * 1000);
        await h.release(page);
        const resumedAt = await page.eval('performance.now()');
        await page.waitFor(`record.frames.filter((f) => f.at > ${resumedAt}).length > 75`, 20000, 'three seconds of frames after the ' + h.name);
        const frames = await page.eval('record.frames');
        const after = frames.filter((f) => f.at > resumedAt && f.heard >= 0);
        const offsets = picture_against_sound(after, frames.slice(5, before).filter((f) => f.heard >= 0));
        const worst = Math.max(...offsets.map(Math.abs));
        const positionLead = after.map((f) => ((f.heardTick + 0.5) * TickSamples - f.heard) * 1000 / SampleRate);
        const worstPosition = Math.max(...positionLead.map(Math.abs));
        const errors = page.errors.map((e) => e.exception ? e.exception.description : e.text);
        check(errors.length === 0, `${h.name}: the page threw: ${errors.join('; ')}`);
        check(worst <= 40, `${h.name} for ${h.seconds} s: afterwards the picture is ${offsets.map((o) => o.toFixed(0)).slice(0, 5).join(', ')}... ms from the sound (worst ${worst.toFixed(0)})`);
        check(worstPosition <= 40, `${h.name}: a position shown ${worstPosition.toFixed(0)} ms from the one heard`);
        notes.push(`${h.name} ${h.seconds} s: picture within ${worst.toFixed(0)} ms of the sound after it (position ${worstPosition.toFixed(0)} ms)`);
      } finally {
        await browser.close();
      }
    }
    return notes.join('; ');
  },
});

// Window sizes the picture is checked at: the scale the page picks (null: whatever fits, below
// one) and whether it is full screen.
const Viewports = [
  { name: '1920x1080', width: 1920, height: 1080, scale: 2 },
  { name: '800x600', width: 800, height: 600, scale: 1 },
  { name: '1366x768', width: 1366, height: 768, scale: 1 },
  { name: 'phone portrait', width: 390, height: 844, dpr: 3, mobile: true, scale: null },
  { name: 'phone landscape', width: 844, height: 390, dpr: 3, mobile: true, scale: null },
  { name: 'full screen 1920x1080', width: 1920, height: 1080, scale: 2, fullscreen: true },
];

// Puts the desktop's presentation of the last frame (640x480) on a canvas of its own, at the
// show canvas's place and size and scaled the same way, or takes it away.
const ReferenceCanvas = `((show) => {
  let reference = document.getElementById('reference');
  if (!show) { if (reference) reference.remove(); return 0; }
  const screen = document.getElementById('screen');
  const r = screen.getBoundingClientRect();
  if (!reference) {
    reference = document.createElement('canvas');
    reference.id = 'reference';
    reference.width = 640;
    reference.height = 480;
    const desktop = Module.HEAPU32.subarray(Module._web_show_desktop_picture() >> 2, (Module._web_show_desktop_picture() >> 2) + 640 * 480);
    const image = new ImageData(640, 480);
    for (let i = 0; i < desktop.length; ++i) {
      const p = desktop[i];
      image.data[4 * i] = p >> 16 & 255; image.data[4 * i + 1] = p >> 8 & 255; image.data[4 * i + 2] = p & 255; image.data[4 * i + 3] = 255;
    }
    reference.getContext('2d').putImageData(image, 0, 0);
  }
  Object.assign(reference.style, { position: 'fixed', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px',
    height: r.height + 'px', imageRendering: 'pixelated', zIndex: 10, margin: 0 });
  (document.fullscreenElement || document.body).appendChild(reference);
  return 0;
})`;

Object.assign(Tests, {
  // The picture at each window size: the scale the page picks, and every pixel on the screen
  // the same as the desktop's 640x480 presentation of the same frame scaled the same way.
  async picture({ browser, url, work }) {
    const page = await open_show(browser, url);
    await page.eval('window.frameCount = 0; Module.onFrame = () => { ++frameCount; }; 0');
    await page.click('#start');
    await page.waitFor('frameCount > 100', 10000, 'frames');
    await page.key('Escape', 27);
    await page.waitFor('document.body.dataset.ended', 2000, 'the end');
    const shots = process.env.WEB_SCREENSHOTS;
    if (shots) fs.mkdirSync(shots, { recursive: true });
    const notes = [];
    for (const v of Viewports) {
      await page.send('Emulation.setDeviceMetricsOverride', { width: v.width, height: v.height,
        deviceScaleFactor: v.dpr || 1, mobile: !!v.mobile });
      if (v.fullscreen) {
        await page.eval('document.getElementById("stage").requestFullscreen()', { userGesture: true });
        await page.waitFor('document.fullscreenElement', 2000, 'full screen');
      }
      await page.waitFor(`innerWidth === ${v.width} && innerHeight === ${v.height}`, 2000, `the ${v.name} window`);
      await page.eval('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
      const box = await page.eval(`(() => { const r = document.getElementById('screen').getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height, scale: +document.getElementById('stage').dataset.scale,
                 page: document.documentElement.scrollHeight }; })()`);
      const shown = await page.screenshot(shots && path.join(shots, v.name.replace(/ /g, '-') + '.png'));
      if (v.scale !== null) check(box.scale === v.scale, `${v.name}: the picture is at scale ${box.scale}, not ${v.scale}`);
      else check(box.scale < 1, `${v.name}: scale ${box.scale}`);
      check(Math.abs(box.width / box.height - 4 / 3) < 0.01, `${v.name}: the picture is ${box.width}x${box.height}`);
      check(box.x >= 0 && box.y >= 0 && box.x + box.width <= v.width && box.y + box.height <= v.height && box.page <= v.height,
            `${v.name}: the picture (${JSON.stringify(box)}) or the page does not fit the window`);
      await page.eval(ReferenceCanvas + '(true)');
      await page.eval('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
      const reference = await page.screenshot();
      await page.eval(ReferenceCanvas + '(false)');
      const dpr = v.dpr || 1;
      const x0 = Math.round(box.x * dpr), y0 = Math.round(box.y * dpr);
      const w = Math.round(box.width * dpr), h = Math.round(box.height * dpr);
      let differing = 0, first = null;
      for (let y = y0; y < y0 + h; ++y)
        for (let x = x0; x < x0 + w; ++x) {
          const i = (y * shown.width + x) * 4;
          if (shown.rgba[i] !== reference.rgba[i] || shown.rgba[i + 1] !== reference.rgba[i + 1] || shown.rgba[i + 2] !== reference.rgba[i + 2]) {
            if (!first) first = [x, y, shown.rgba[i], reference.rgba[i]];
            ++differing;
          }
        }
      check(differing === 0, `${v.name}: ${differing} of ${w * h} screen pixels differ from the desktop picture's (first ${first})`);
      // At a whole-number scale, each screen pixel is the desktop pixel it covers.
      if (v.scale !== null) {
        const bright = [], dim = [];
        for (let y = y0; y < y0 + h; ++y) {
          const row = Math.floor((y - y0) / (v.scale * dpr));
          if (row === 240) (bright.length ? dim : bright).push(shown.rgba[(y * shown.width + x0 + w / 2) * 4]);
        }
        check(new Set(bright).size <= 1, `${v.name}: one desktop row shows as ${JSON.stringify(bright)}`);
      }
      if (v.fullscreen) {
        await page.eval('document.exitFullscreen()');
        await page.waitFor('!document.fullscreenElement', 2000, 'the end of full screen');
      }
      notes.push(`${v.name} at ${box.scale.toFixed(2)}`);
    }
    return 'the screen the same as the desktop picture, pixel for pixel: ' + notes.join(', ');
  },
});

Object.assign(Tests, {
  // axe-core finds nothing serious or critical on the show page: loading, ready, running and
  // ended.
  async a11y({ browser, url }) {
    const page = await browser.newPage();
    const findings = [];
    const look = async (when) => {
      for (const v of await page.serious_findings())
        findings.push(`${when}: ${v.impact} ${v.id} (${v.help}) at ${v.nodes.join(', ')}`);
    };
    await page.goto(url + 'index.html');
    await page.waitFor('document.body.dataset.ready', 20000, 'the show to load');
    await look('ready');
    await page.click('#start');
    await page.waitFor('Module.audioClock && Module.audioClock.buffers > 5', 5000, 'the show to run');
    await look('running');
    await page.key('Escape', 27);
    await page.waitFor('document.body.dataset.ended', 2000, 'the end');
    await look('ended');
    check(findings.length === 0, findings.join('; '));
    const all = await page.axe();
    return `no serious or critical finding before, during and after the show (after it, ${all.length} of any kind${all.length ? ': ' + all.map((v) => v.impact + ' ' + v.id).join(', ') : ''})`;
  },

  // Keys reach the show only from the focused picture, and only the show's own: Tab and F5
  // keep their default actions; F2 on the picture blurs the next frame, on a button it
  // does nothing to the show. (F2 stands for the show's keys.)
  async keys({ browser, url }) {
    const page = await open_show(browser, url);
    await page.eval(RecordShow);
    await page.eval(`window.prevented = []; window.addEventListener('keydown', (e) => prevented.push([e.key, e.defaultPrevented]), false); 0`);
    await page.click('#start');
    await page.waitFor('record.frames.length > 30', 5000, 'frames');
    check(await page.eval('document.activeElement.id') === 'screen', 'the picture has no focus after Start');
    // F2 blurs the next frame (far less contrast between lines), once the picture has some.
    await page.waitFor('record.frames.length > 120', 8000, 'frames with contrast');
    // Keys that the show does not take pass the show's listeners untouched, so only their
    // effect can be seen: Tab moves the focus, F5 reloads the page (the last case).
    const cases = [
      { focus: 'screen', key: ['F2', 113], acts: true, prevented: true },
      { focus: 'mute', key: ['F2', 113], acts: false, prevented: false },
      { focus: 'screen', key: ['Tab', 9], acts: false, moves: true },
      { focus: 'screen', key: ['F5', 116], reloads: true },
    ];
    for (const c of cases) {
      await page.eval(`document.getElementById('${c.focus}').focus(); prevented = []; 0`);
      const at = await page.eval('performance.now()');
      await page.key(...c.key);
      if (c.reloads) {
        await page.waitFor('typeof record === "undefined" && document.body && document.body.dataset.ready', 20000, 'F5 to reload the page');
        continue;
      }
      await page.waitFor(`record.frames.filter((f) => f.at > ${at}).length > 4`, 3000, 'frames after the key');
      const frames = await page.eval('record.frames');
      const next = frames.findIndex((f) => f.at > at);
      const blurred = frames[next].contrast < 0.5 * frames[next - 1].contrast;
      check(blurred === c.acts, `${c.key[0]} on #${c.focus}: the next frame ${blurred ? 'blurred' : 'not blurred'} (contrast ${frames[next - 1].contrast} then ${frames[next].contrast})`);
      if (c.prevented !== undefined) {
        const seen = await page.eval('prevented');
        check(seen.length && seen[0][1] === c.prevented, `${c.key[0]} on #${c.focus}: default action ${JSON.stringify(seen)}`);
      }
      if (c.moves) check(await page.eval('document.activeElement.id') !== 'screen', 'Tab did not leave the picture');
    }
    const name = await page.eval('document.getElementById("screen").getAttribute("aria-label")');
    check(await page.eval('document.getElementById("screen").tabIndex') === 0 && name, 'the picture cannot be focused or has no name');
    return 'F2 on the picture blurs the next frame, on the mute button nothing; Tab leaves the picture; F5 reloads';
  },

  // The output's volume and mute act after the mixer: what it makes is the same, what is heard
  // follows the controls. After the end the audio context is closed, and the console has
  // neither an empty line nor SDL_Quit's note; the pointer is hidden only while the show runs.
  async sound({ browser, url }) {
    const page = await open_show(browser, url);
    const cursorBefore = await page.eval('getComputedStyle(document.getElementById("screen")).cursor');
    // What reaches the output gain (the mixer's sound) and what leaves it, side by side.
    await page.eval(`(() => {
      const installed = Module.onAudioOutput;
      Module.onAudioOutput = (output) => {
        installed(output);
        const context = output.context;
        const tap = context.createGain();
        tap.connect(output);
        // Long windows: the two are read one after the other, perhaps a render quantum (128
        // samples) apart.
        window.before = context.createAnalyser();
        window.after = context.createAnalyser();
        before.fftSize = after.fftSize = 32768;
        tap.connect(before);
        output.connect(after);
        Object.defineProperty(context, 'destination', { value: tap, configurable: true });
      };
      const rms = (analyser) => { const d = new Float32Array(analyser.fftSize); analyser.getFloatTimeDomainData(d);
                                  return Math.sqrt(d.reduce((a, v) => a + v * v, 0) / d.length); };
      window.level = () => new Promise((resolve) => setTimeout(() => resolve({ before: rms(before), after: rms(after) }), 800));
    })()`);
    await page.click('#start');
    await page.waitFor('Module.outputGain && Module.audioClock.buffers > 10 && window.before', 5000, 'the sound');
    const cursorDuring = await page.eval('getComputedStyle(document.getElementById("screen")).cursor');
    const levels = {};
    const cases = [
      { name: 'full', act: 'document.getElementById("volume").value = 100; document.getElementById("volume").dispatchEvent(new Event("input"))', gain: 1 },
      { name: 'half', act: 'document.getElementById("volume").value = 50; document.getElementById("volume").dispatchEvent(new Event("input"))', gain: 0.5 },
      { name: 'muted', act: 'document.getElementById("mute").click()', gain: 0 },
      { name: 'unmuted', act: 'document.getElementById("mute").click()', gain: 0.5 },
    ];
    for (const c of cases) {
      await page.eval(c.act);
      check(await page.eval('Module.outputGain.gain.value') === c.gain, `${c.name}: the output gain is ${await page.eval('Module.outputGain.gain.value')}`);
      const l = await page.eval('level()');
      check(l.before > 0.005, `${c.name}: the mixer's sound is silent (${l.before})`);
      levels[c.name] = l.after / l.before;
      check(Math.abs(levels[c.name] - c.gain) < 0.03, `${c.name}: the output is ${levels[c.name].toFixed(3)} of the mixer's sound`);
    }
    check(await page.eval('document.getElementById("mute").getAttribute("aria-pressed")') === 'false', 'mute still pressed');
    await page.key('Escape', 27);
    await page.waitFor('document.body.dataset.ended', 2000, 'the end');
    await page.waitFor('Module.audioClock.context.state === "closed"', 2000, 'the audio context to close');
    const console = page.console.filter((line) => line === '' || /SDL_Quit/.test(line));
    check(console.length === 0, `the console has ${JSON.stringify(console)}`);
    check(cursorBefore !== 'none' && cursorDuring === 'none', `the pointer over the picture: ${cursorBefore} before, ${cursorDuring} during the show`);
    return `the output ${Object.entries(levels).map(([k, v]) => k + ' ' + v.toFixed(3)).join(', ')} of the mixer's sound; audio context closed at the end; console clean`;
  },
});

// A tap on the touch screen at the middle of the element.
async function tap(page, selector) {
  const box = await page.eval(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
                                      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: box.x, y: box.y }] });
  await page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

Object.assign(Tests, {
  // On a phone: the show's keys as buttons, a tap on the picture harmless, Stop ends the show
  // and Watch again runs it again from the start, with its sound.
  async touch({ browser, url }) {
    const page = await browser.newPhonePage(390, 844);
    await page.goto(url + 'index.html');
    await page.waitFor('document.body.dataset.ready', 20000, 'the show to load');
    await page.eval(RecordShow);
    await tap(page, '#start');
    await page.waitFor('record.frames.length > 120', 10000, 'frames');
    check(await page.eval('!document.getElementById("touchkeys").hidden'), 'no touch keys on a touch screen');
    const labels = await page.eval('Array.from(document.querySelectorAll("#touchkeys button"), (b) => b.textContent)');
    await tap(page, '#screen');
    const afterTap = await page.eval('record.frames.length');
    await page.waitFor(`record.frames.length > ${afterTap + 25}`, 3000, 'the show to go on after a tap on the picture');
    check(!(await page.eval('document.body.dataset.ended')), 'a tap on the picture ended the show');
    // The blur button acts on the next frame as F2 does.
    const at = await page.eval('performance.now()');
    await tap(page, '#touchkeys button[data-key="113"]');
    await page.waitFor(`record.frames.filter((f) => f.at > ${at}).length > 4`, 3000, 'frames after the blur button');
    const frames = await page.eval('record.frames');
    const next = frames.findIndex((f) => f.at > at);
    const blurredAt = frames.slice(next, next + 3).findIndex((f, i) => f.contrast < 0.5 * frames[next + i - 1].contrast);
    check(blurredAt >= 0, `the blur button blurred none of the frames after it: ${frames.slice(next - 1, next + 3).map((f) => f.contrast)}`);
    await tap(page, '#stop');
    await page.waitFor('document.body.dataset.ended', 3000, 'Stop to end the show');
    check(await page.eval('!document.getElementById("again").hidden'), 'no Watch again button');
    await page.eval('window.framesAgain = 0; 0');
    await tap(page, '#again');
    await page.waitFor('document.body.dataset.running && Module.onFrame === undefined', 20000, 'the show to start again');
    await page.eval('Module.onFrame = (tick, position) => { window.framesAgain++; window.firstAgain = window.firstAgain || { tick, position }; }; 0');
    await page.waitFor('framesAgain > 25 && Module.audioClock && Module.audioClock.context.state === "running"', 10000, 'frames and sound of the second show');
    const first = await page.eval('firstAgain');
    check(first.position < 100, `the second show began at position ${first.position}`);
    return `touch keys ${labels.join(', ')}; a tap on the picture harmless; Stop ended it, Watch again ran it again with sound`;
  },

  // On a phone, upright and on its side, with a touch screen: every control at least 44 x 44 px
  // before and during the show, and no keys' help; with a keyboard and a mouse the help is
  // there before and during the show and gone after it. axe-core on each.
  async phone({ browser, url }) {
    const notes = [], findings = [];
    const measure = (page) => page.eval(`(() => {
      const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
      const small = Array.from(document.querySelectorAll('button, input, select, a')).filter(shown)
        .map((e) => ({ what: e.id || e.textContent.trim(), r: e.getBoundingClientRect() }))
        .filter((c) => c.r.width < 43.5 || c.r.height < 43.5).map((c) => c.what + ' ' + c.r.width.toFixed(0) + 'x' + c.r.height.toFixed(0));
      return { small, help: shown(document.getElementById('keyhelp')), page: document.documentElement.scrollWidth, screen: innerWidth };
    })()`);
    const look = async (page, when) => {
      for (const v of await page.serious_findings())
        findings.push(`${when}: ${v.impact} ${v.id} at ${v.nodes.join(', ')}`);
    };
    for (const [width, height] of [[390, 844], [844, 390]]) {
      const page = await browser.newPhonePage(width, height);
      await page.goto(url + 'index.html');
      await page.waitFor('document.body.dataset.ready', 20000, 'the show to load');
      const ready = await measure(page);
      await look(page, `${width}x${height} ready`);
      await tap(page, '#start');
      await page.waitFor('!document.getElementById("touchkeys").hidden && Module._web_show_ticks_run() > 50', 5000, 'the show and its touch keys');
      const running = await measure(page);
      await look(page, `${width}x${height} running`);
      for (const [when, m] of [['ready', ready], ['running', running]]) {
        check(m.small.length === 0, `${width}x${height} ${when}: controls under 44 x 44 px: ${m.small.join(', ')}`);
        check(!m.help, `${width}x${height} ${when}: the keys' help shows on a touch screen`);
        check(m.page <= m.screen, `${width}x${height} ${when}: the page is ${m.page} px wide`);
      }
      await tap(page, '#stop');
      await page.waitFor('document.body.dataset.ended', 3000, `Stop to end the show at ${width}x${height}`);
      await look(page, `${width}x${height} ended`);
      notes.push(`${width}x${height}: every control 44 x 44 px or more, no keys' help`);
    }
    const page = await open_show(browser, url);
    const help = [await measure(page)];
    await page.click('#start');
    await page.waitFor('Module.audioClock && Module.audioClock.buffers > 5', 5000, 'the show to run');
    help.push(await measure(page));
    await page.key('Escape', 27);
    await page.waitFor('document.body.dataset.ended', 2000, 'the end');
    help.push(await measure(page));
    await look(page, 'desktop ended');
    check(JSON.stringify(help.map((m) => m.help)) === '[true,true,false]', `with a mouse the keys' help shows ${help.map((m) => m.help)} before, during and after the show`);
    check(findings.length === 0, findings.join('; '));
    notes.push('with a mouse the keys\' help before and during the show, not after it');
    return notes.join('; ');
  },

  // The site as scripts/run-web.sh serves it: each file in the best encoding that the request
  // accepts (brotli, gzip, none), the same bytes once decoded, with Vary; the pages revalidated
  // (304 while unchanged), the versioned files kept; the pages naming every script, style sheet
  // and WebAssembly file by its version and carrying the sizes of what their scripts fetch; and
  // the show page in Chromium at most a fifth of the bytes of its files over the wire.
  async compressed({ browser, url }) {
    const http = require('http');
    const zlib = require('zlib');
    const get = (name, headers = {}) => new Promise((resolve, reject) => {
      http.get(url + name, { headers }, (response) => {
        const parts = [];
        response.on('data', (d) => parts.push(d));
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(parts) }));
      }).on('error', reject);
    });
    const version = (name) => sha256(fs.readFileSync(path.join(site, name))).slice(0, 16);
    const notes = [];
    const Accepts = [
      { accept: 'gzip, deflate, br', encoding: 'br' },
      { accept: 'gzip', encoding: 'gzip' },
      { accept: 'br;q=0, gzip;q=0.5', encoding: 'gzip' },
      { accept: '*', encoding: 'br' },
      { accept: 'identity', encoding: undefined },
      { accept: undefined, encoding: undefined },
    ];
    const decode = { br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync };
    for (const name of ['index.html', 'player.html', `demo.wasm?v=${version('demo.wasm')}`, 'demo.js', 'style.css', 'modplay.wasm']) {
      const file = fs.readFileSync(path.join(site, name.split('?')[0]));
      for (const a of Accepts) {
        const r = await get(name, a.accept === undefined ? {} : { 'Accept-Encoding': a.accept });
        const body = a.encoding ? decode[a.encoding](r.body) : r.body;
        check(r.status === 200 && r.headers['content-encoding'] === a.encoding && r.headers.vary === 'Accept-Encoding' && body.equals(file),
              `${name} for "${a.accept}": ${r.status}, ${r.headers['content-encoding']}, Vary ${r.headers.vary}, ${body.equals(file) ? 'the same bytes' : 'other bytes'}`);
        check(Number(r.headers['content-length']) === r.body.length, `${name} for "${a.accept}": Content-Length ${r.headers['content-length']} for ${r.body.length} bytes`);
      }
      const first = await get(name, { 'Accept-Encoding': 'br' });
      const again = await get(name, { 'Accept-Encoding': 'br', 'If-None-Match': first.headers.etag });
      const cache = first.headers['cache-control'];
      check(cache === (name.includes('?v=') ? 'public, max-age=31536000, immutable' : 'no-cache'), `${name}: Cache-Control ${cache}`);
      check(again.status === 304 && again.body.length === 0, `${name} asked again with its ETag: ${again.status}`);
      notes.push(`${name.split('?')[0]} ${file.length} B, br ${first.body.length} B, ${cache}`);
    }
    for (const page of ['index.html', 'player.html']) {
      const html = fs.readFileSync(path.join(site, page), 'utf8');
      const named = [...html.matchAll(/(?:src|href)="([\w.-]+\.(?:js|css))(?:\?v=([0-9a-f]+))?"/g)];
      check(named.length >= 3 && named.every((m) => m[2] === version(m[1])), `${page} names ${named.map((m) => m[1] + '?v=' + m[2]).join(', ')}`);
      const files = JSON.parse(/var SiteFiles = (.*);/.exec(html)[1]);
      for (const [name, f] of Object.entries(files))
        check(f.version === version(name) && f.bytes === fs.statSync(path.join(site, name)).size, `${page}: ${name} given as ${JSON.stringify(f)}`);
    }
    // In the browser: what the show page fetches, its bytes over the wire against its files'.
    const page = await browser.newPage();
    await page.send('Network.setCacheDisabled', { cacheDisabled: true });
    const fetched = new Map(), accepts = new Map();
    let wire = 0;
    browser.on((m) => {
      if (m.sessionId !== page.sessionId) return;
      if (m.method === 'Network.requestWillBeSentExtraInfo') {
        const h = m.params.headers;
        accepts.set(m.params.requestId, h['Accept-Encoding'] || h['accept-encoding'] || '');
      }
      if (m.method === 'Network.responseReceived') fetched.set(m.params.requestId, m.params.response);
      if (m.method === 'Network.loadingFinished') wire += m.params.encodedDataLength;
    });
    await page.goto(url + 'index.html');
    await page.waitFor('document.body.dataset.ready', 20000, 'the show to load');
    // Each file in the best encoding that Chromium's request accepted.
    let files = 0;
    const encodings = [], wrong = [];
    for (const [id, response] of fetched) {
      const name = path.basename(new URL(response.url).pathname);
      files += fs.statSync(path.join(site, name)).size;
      const came = response.headers['Content-Encoding'] || response.headers['content-encoding'] || 'identity';
      const best = /\bbr\b/.test(accepts.get(id)) ? 'br' : /\bgzip\b/.test(accepts.get(id)) ? 'gzip' : 'identity';
      encodings.push(`${name} ${came}`);
      if (came !== best) wrong.push(`${name} came as ${came} for "${accepts.get(id)}"`);
    }
    check(wrong.length === 0, wrong.join('; '));
    check(wire <= 0.2 * files, `the show page took ${wire} bytes over the wire for ${files} bytes of files (${(wire / files).toFixed(3)})`);
    return `${notes.join('; ')}; the show page ${wire} bytes over the wire for ${files} bytes of files (${(wire / files).toFixed(3)}): ${encodings.join(', ')}`;
  },

  // Opened as a file the page says it must be served; a WebAssembly that does not come or does
  // not compile is said on the page; the download's progress is shown as it comes.
  async loading({ url, work }) {
    const notes = [];
    const cases = [
      { name: 'opened as a file', open: 'file://' + path.join(site, 'index.html'), said: /Run scripts\/run-web\.sh/ },
      { name: 'demo.wasm missing', block: 'demo.wasm', status: 404, said: /could not be loaded: the server answered 404/ },
      { name: 'demo.wasm broken', block: 'demo.wasm', status: 200, body: 'not a module', said: /could not be loaded: .*WebAssembly/ },
    ];
    for (const c of cases) {
      const browser = await Browser.launch({ autoplay: true });
      try {
        const page = await browser.newPage();
        if (c.block) {
          await page.send('Fetch.enable', { patterns: [{ urlPattern: '*' + c.block + '*' }] });
          browser.on((m) => {
            if (m.sessionId !== page.sessionId || m.method !== 'Fetch.requestPaused') return;
            page.send('Fetch.fulfillRequest', { requestId: m.params.requestId, responseCode: c.status,
              body: Buffer.from(c.body || '').toString('base64') }).catch(() => {});
          });
        }
        await page.goto(c.open || url + 'index.html');
        await page.waitFor('document.body.dataset.failed', 10000, `a message for ${c.name}`);
        // The reason beside the start button, announced as an alert, and said once.
        const said = await text(page, 'failure');
        check(c.said.test(said), `${c.name}: the page says "${said}"`);
        const place = await page.eval(`(() => { const reason = document.getElementById('failure'), start = document.getElementById('start');
          const a = reason.getBoundingClientRect(), b = start.getBoundingClientRect();
          return { role: reason.getAttribute('role'), beside: reason.parentNode === start.parentNode && a.top < b.bottom + 60,
                   status: document.getElementById('message').textContent, help: getComputedStyle(document.getElementById('keyhelp')).display }; })()`);
        check(place.role === 'alert' && place.beside, `${c.name}: the reason is a ${place.role}, ${place.beside ? '' : 'not '}beside the start button`);
        check(place.status === '' && place.help === 'none', `${c.name}: the status says "${place.status}", the keys' help is ${place.help}`);
        check(await page.eval('document.getElementById("start").disabled'), `${c.name}: Start is enabled`);
        const found = await page.serious_findings();
        check(found.length === 0, `${c.name}: axe finds ${found.map((v) => v.id + ' at ' + v.nodes.join(', ')).join('; ')}`);
        notes.push(`${c.name}: "${said}"`);
      } finally {
        await browser.close();
      }
    }
    // At 2 Mbit/s the WebAssembly, compressed, comes in about two seconds; the bar and the
    // button show the way there, in percent of the file's own size.
    const browser = await Browser.launch({ autoplay: true });
    try {
      const page = await browser.newPage();
      await page.send('Network.emulateNetworkConditions', { offline: false, latency: 20,
        downloadThroughput: 2e6 / 8, uploadThroughput: 2e6 / 8 });
      const encodings = [];
      browser.on((m) => {
        if (m.sessionId === page.sessionId && m.method === 'Network.responseReceived' && /demo\.wasm/.test(m.params.response.url))
          encodings.push(m.params.response.headers['Content-Encoding'] || m.params.response.headers['content-encoding'] || 'identity');
      });
      await page.send('Page.navigate', { url: url + 'index.html' });
      const seen = new Set();
      for (;;) {
        const state = await page.eval('document.body ? [document.getElementById("loading") ? document.getElementById("loading").value : 0, !!document.body.dataset.ready, document.getElementById("start") ? document.getElementById("start").textContent : ""] : [0, false, ""]').catch(() => [0, false, '']);
        if (state[0] > 0 && state[0] < 100) seen.add(state[0] + ' ' + state[2]);
        if (state[1]) break;
        await sleep(50);
      }
      check(seen.size >= 3, `progress seen: ${[...seen].join(', ')}`);
      check(encodings.length === 1 && encodings[0] !== 'identity', `demo.wasm came as ${encodings}`);
      notes.push(`progress of demo.wasm (${encodings[0]}) seen at ${[...seen].map((s) => s.split(' ')[0]).join(', ')} %`);
    } finally {
      await browser.close();
    }
    return notes.join('; ');
  },
});

console.log('sizes: ' + sizes());
// The autoplay test starts its browser under Chromium's own autoplay rule.
run_tests(Tests, { site, only, prefix: 'web-test-', autoplay: (name) => name !== 'autoplay' });
