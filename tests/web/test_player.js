// The module player page in headless Chromium, as its visitors use it: the sound under
// main-thread stalls, what the page says as songs end, repeat, are refused or wait for a
// gesture, the playlist, exact seeking, Space, the level meters, the pattern view against the
// native replayer's row starts, a list going on in a hidden tab, stereo and interpolation as
// modplay's, muting and soloing channels as modplay's, every module of a list as it sounds
// alone, the page on a phone's touch screen, refusals beside the file button, files dropped
// anywhere on the page, mono at 0 % as the sound device gets it, and axe-core.
//   node tests/web/test_player.js SITE_DIR NATIVE_BUILD_DIR [TEST_NAME...]
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { Browser, serve, check, run_tests } = require('./browser.js');

const [site, native] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const only = process.argv.slice(4);
const SampleRate = 44100;
const BufferSamples = 2048;

const text = (page, id) => page.eval(`document.getElementById(${JSON.stringify(id)}).textContent`);
const state = (page) => page.eval('document.body.dataset.state');

// The samples of a WAV file that modplay writes (16-bit PCM, the data after the 44-byte header,
// interleaved when stereo), with its channel count.
function wav_samples(file) {
  const bytes = fs.readFileSync(file);
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset + 44, (bytes.length - 44) >> 1);
  samples.channels = bytes.readUInt16LE(22);
  return samples;
}

// modplay -o for `module` alone, with `options`; its samples.
const Written = new Map();
function modplay_alone(work, module, options = []) {
  const out = path.join(work, path.basename(module) + options.join('') + '.wav');
  if (Written.has(out)) return Written.get(out);
  const run = spawnSync(path.join(native, 'modplay'), ['--quiet', ...options, '-o', out, module], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`modplay -o ${module} failed: ${run.stderr}`);
  Written.set(out, wav_samples(out));
  return Written.get(out);
}

async function open_player(browser, url) {
  const page = await browser.newPage();
  await page.goto(url + 'player.html');
  await page.waitFor('document.body.dataset.ready', 20000, 'the player to load');
  // Every buffer queued, with the song it belongs to, its start on the audio context's clock and
  // how much sound was queued ahead of it when it came (the output's queue at its lowest).
  await page.eval(`(() => {
    window.rec = { buffers: [], starts: [], songs: [], depths: [] };
    Module.onAudioBuffer = (samples, start) => {
      rec.buffers.push(new Int16Array(samples));
      rec.starts.push(start);
      rec.songs.push(document.body.dataset.song);
      rec.depths.push(start - Module.audioClock.context.currentTime);
    };
    window.joined = (buffers) => {
      const all = new Int16Array(buffers.reduce((n, b) => n + b.length, 0));
      let at = 0;
      for (const b of buffers) { all.set(b, at); at += b.length; }
      return Array.from(all);
    };
    // The sample of the current output heard now, from the buffers' start times and the
    // output's timestamp (-1 before the first buffer is heard).
    window.heardNow = () => {
      const context = Module.audioClock.context;
      const stamp = context.getOutputTimestamp();
      const t = stamp.contextTime > 0 && stamp.performanceTime > 0
        ? stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000 : context.currentTime;
      for (let b = rec.starts.length - 1; b >= 0; --b)
        if (rec.starts[b] <= t) return (b + Math.min((t - rec.starts[b]) * ${SampleRate} / ${BufferSamples}, 1)) * ${BufferSamples};
      return -1;
    };
  })()`);
  return page;
}

// Drops `files` at once onto the drop area, as a drag from the desktop delivers them.
async function drop_files(page, files) {
  const list = files.map((file) => ({ name: path.basename(file), bytes: fs.readFileSync(file).toString('base64') }));
  await page.eval(`(() => {
    const transfer = new DataTransfer();
    for (const { name, bytes } of ${JSON.stringify(list)})
      transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name));
    const area = document.getElementById('drop');
    area.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  })()`);
}

// Chooses `files` in the file field, as the file dialog does (no user gesture reaches the page).
async function choose_files(page, files) {
  const { root } = await page.send('DOM.getDocument');
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#choose' });
  await page.send('DOM.setFileInputFiles', { nodeId, files });
}

const playing = (page, name) => page.waitFor(`document.body.dataset.state === "playing" && document.body.dataset.song === ${JSON.stringify(name)}`,
                                             5000, `${name} to play`);

// The first sample where `got` differs from `want` (over want's length), or -1.
function first_difference(got, want, from = 0) {
  for (let i = 0; i < want.length; ++i) if (got[i] !== want[i]) return from + i;
  return got.length >= want.length ? -1 : from + got.length;
}

function percentile(values, p) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

// The tracker notation of a raw cell of the file: note, sample, effect and parameter.
const TrackerPeriods = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
                        302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113];
const NoteNames = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
function raw_cell_text(bytes, at) {
  const period = ((bytes[at] & 15) << 8) | bytes[at + 1];
  const sample = (bytes[at] & 0xF0) | (bytes[at + 2] >> 4);
  const command = bytes[at + 2] & 15, parameter = bytes[at + 3];
  const index = TrackerPeriods.indexOf(period);
  const note = period === 0 ? '---' : NoteNames[index % 12] + (1 + Math.floor(index / 12));
  const hex = (n, digits) => n.toString(16).toUpperCase().padStart(digits, '0');
  return `${note} ${sample ? String(sample).padStart(2, '0') : '..'} ${command || parameter ? hex(command, 1) + hex(parameter, 2) : '...'}`;
}

const Tests = {
  // The sound goes on without a gap while the page's thread stalls for 150 ms once a second,
  // and the output's queue stays as full as the show's (259 to 326 ms).
  async player_stall({ browser, url, work }) {
    const page = await open_player(browser, url);
    await page.eval(`setInterval(() => { const t = performance.now(); while (performance.now() - t < 150); }, 1000); 0`);
    await drop_files(page, [path.join(work, 'long.mod')]);
    await page.waitFor(`rec.starts.length > 0 && Module.audioClock.context.currentTime - rec.starts[0] > 10`, 20000, '10 s of sound');
    const r = await page.eval('({ starts: rec.starts, depths: rec.depths, gaps: Module.audioClock.gaps, gapSeconds: Module.audioClock.gapSeconds })');
    const late = [];
    for (let b = 1; b < r.starts.length; ++b) {
      const gap = r.starts[b] - (r.starts[b - 1] + BufferSamples / SampleRate);
      if (gap > 1e-4) late.push({ buffer: b, ms: +(gap * 1000).toFixed(1) });
    }
    // The queue once it has filled (from the sixth buffer on).
    const depths = r.depths.slice(6).map((d) => d * 1000);
    const figures = `queue ${Math.min(...depths).toFixed(0)} ms at its lowest, median ${percentile(depths, 0.5).toFixed(0)} ms`;
    check(late.length === 0 && r.gaps === 0,
          `${r.gaps} gaps (${(r.gapSeconds * 1000).toFixed(0)} ms of sound) in ${r.starts.length} buffers: ${JSON.stringify(late.slice(0, 5))}; ${figures}`);
    return `${r.starts.length} buffers in 10 s of sound with a 150 ms stall every second: no gap; ${figures}`;
  },

  // What the page says and lets the visitor do as a song ends, as the same file comes again,
  // as a file is refused, and (without the autoplay rule lifted) before any gesture.
  async player_state({ browser, url, work }) {
    const page = await open_player(browser, url);
    const playDisabled = () => page.eval('document.getElementById("play").disabled');
    const notes = [];

    // A refused file with no song yet: nothing to play.
    await drop_files(page, [path.join(work, 'junk.mod')]);
    await page.waitFor('/refused/.test(document.getElementById("refusal").textContent)', 3000, 'the refusal');
    check(await playDisabled(), 'Play is enabled with nothing to play after a refusal');

    // A song heard to its end says so, and Play plays it again from the start.
    await drop_files(page, [path.join(work, 'two.mod')]);
    await playing(page, 'two.mod');
    await page.waitFor('document.body.dataset.finished', 8000, 'two.mod to finish');
    check(await text(page, 'message') === 'Finished two.mod.', `at the end the page says "${await text(page, 'message')}"`);
    check(!(await playDisabled()), 'Play is disabled after the song finished');
    await page.eval('rec.buffers = []; 0');
    await page.click('#play');
    await playing(page, 'two.mod');
    await page.waitFor('document.body.dataset.finished', 8000, 'two.mod to finish again');
    const again = await page.eval('joined(rec.buffers)');
    const two = modplay_alone(work, path.join(work, 'two.mod'));
    check(first_difference(again, two) < 0, `played again, two.mod differs from modplay -o at sample ${first_difference(again, two)}`);
    notes.push('"Finished two.mod.", played again to the same samples');

    // The same file chosen again after another plays again.
    for (const name of ['eight.mod', 'two.mod', 'eight.mod']) {
      await choose_files(page, [path.join(work, name)]);
      await page.waitFor(`document.body.dataset.song === ${JSON.stringify(name)} && document.getElementById("channels").textContent === "${name === 'two.mod' ? 2 : 8}"`,
                         5000, `${name} chosen`);
    }
    notes.push('eight, two, eight chosen in turn');

    // A refused file while a song plays: the song plays on, to the same samples.
    const eight = modplay_alone(work, path.join(work, 'eight.mod'));
    await page.click('#stop');
    await page.waitFor('document.body.dataset.state === "stopped"', 2000, 'the stop');
    await page.eval('rec.buffers = []; 0');
    await page.click('#play');
    await playing(page, 'eight.mod');
    await page.waitFor('rec.buffers.length > 10', 5000, 'buffers of eight.mod');
    for (const name of ['junk.mod', 'empty.mod']) {
      await drop_files(page, [path.join(work, name)]);
      await page.waitFor(`document.getElementById("refusal").textContent.startsWith(${JSON.stringify(name + ' is refused')})`, 3000, `the refusal of ${name}`);
      const said = await text(page, 'refusal');
      check(/eight\.mod stays\./.test(said), `the refusal says "${said}"`);
      check(await state(page) === 'playing' && await text(page, 'title') === 'module builder' && await text(page, 'channels') === '8',
            `after ${name} the page is ${await state(page)}, showing ${await text(page, 'channels')} channels`);
      check(await playDisabled(), `Play is enabled while eight.mod plays after ${name}`);
    }
    await page.waitFor('document.body.dataset.finished', 8000, 'eight.mod to finish');
    const kept = await page.eval('joined(rec.buffers)');
    check(first_difference(kept, eight) < 0, `with two refusals on the way eight.mod differs from modplay -o at sample ${first_difference(kept, eight)}`);
    notes.push('junk and empty refused while eight.mod played on to the same samples');

    // Before any gesture (a file given through the file field): the browser holds the sound.
    const held = await Browser.launch({ autoplay: false });
    try {
      const quiet = await open_player(held, url);
      await choose_files(quiet, [path.join(work, 'eight.mod')]);
      await quiet.waitFor('document.body.dataset.state === "waiting"', 5000, 'the page to wait for a gesture');
      const said = await text(quiet, 'message');
      check(said === 'eight.mod is ready: click Play to hear it.', `before a gesture the page says "${said}"`);
      check(!(await quiet.eval('document.getElementById("play").disabled')), 'Play is disabled while the sound waits for a gesture');
      await quiet.click('#play');
      await quiet.waitFor('document.body.dataset.state === "playing" && Module.audioClock.context.state === "running"', 5000, 'the sound after Play');
      await quiet.waitFor('document.getElementById("time").textContent.startsWith("0:01")', 5000, 'the time to move');
      check(await text(quiet, 'message') === 'Playing eight.mod.', `after Play the page says "${await text(quiet, 'message')}"`);
      notes.push(`before a gesture "${said}", then playing after Play`);
      held.pages.forEach((p) => browser.pages.push(p));
    } finally {
      await held.close();
    }
    return notes.join('; ');
  },

  // A playlist from several files at once, next and previous, the next song after an end; the
  // position bar seeks exactly, playing or paused; Space; the level meters.
  async player_controls({ browser, url, work }) {
    const page = await open_player(browser, url);
    const notes = [];
    await choose_files(page, ['two.mod', 'junk.mod', 'eight.mod', 'long.mod'].map((n) => path.join(work, n)));
    await playing(page, 'two.mod');
    const listed = await page.eval('Array.from(document.querySelectorAll("#playlist li")).map((li) => li.textContent)');
    check(JSON.stringify(listed) === '["two.mod","eight.mod","long.mod"]', `the playlist shows ${JSON.stringify(listed)}`);
    check(/junk\.mod is refused/.test(await text(page, 'refusal')), `the refusal in the list is not said: "${await text(page, 'refusal')}"`);
    const buttonsOn = () => page.eval('["previous", "next"].map((id) => !document.getElementById(id).disabled)');
    check(JSON.stringify(await buttonsOn()) === '[false,true]', `on the first entry previous/next enabled: ${await buttonsOn()}`);
    await page.click('#next');
    await playing(page, 'eight.mod');
    check(JSON.stringify(await buttonsOn()) === '[true,true]', `on the second entry previous/next enabled: ${await buttonsOn()}`);
    await page.click('#previous');
    await playing(page, 'two.mod');
    // At its end the next entry starts by itself.
    await page.waitFor('document.body.dataset.song === "eight.mod" && document.body.dataset.state === "playing"', 8000, 'eight.mod after two.mod');
    await page.click('#playlist li:nth-child(3) button');
    await playing(page, 'long.mod');
    check(await page.eval('document.querySelector("#playlist [aria-current]").textContent') === 'long.mod', 'the entry playing is not marked');
    notes.push('3 of 4 files listed, next, previous, the next after an end, an entry chosen');

    // Seeks, by the position bar as a pointer leaves it: the sound from there is modplay's from
    // that sample. Forward, across a pattern, back, and while paused.
    const long = modplay_alone(work, path.join(work, 'long.mod'));
    const seekTo = (ms) => page.eval(`(() => { rec.buffers = []; const bar = document.getElementById('progress');
      bar.value = ${ms}; bar.dispatchEvent(new Event('input')); bar.dispatchEvent(new Event('change')); })()`);
    const Seeks = [{ ms: 500 }, { ms: 7680 }, { ms: 12345 }, { ms: 2000 }, { ms: 9990, paused: true }];
    const ch = long.channels;
    for (const { ms, paused } of Seeks) {
      if (paused) {
        await page.click('#pause');
        await page.waitFor('document.body.dataset.state === "paused"', 2000, 'the pause');
      }
      await seekTo(ms);
      const target = Math.round(ms * SampleRate / 1000);
      if (paused) {
        check(await state(page) === 'paused', `after a seek while paused the page is ${await state(page)}`);
        check(await text(page, 'time') === '0:09 / 0:15', `after a seek to 9.99 s while paused the time shows ${await text(page, 'time')}`);
        await page.click('#play');
      }
      await page.waitFor(`rec.buffers.length * ${BufferSamples} >= ${SampleRate}`, 5000, `a second of sound after the seek to ${ms} ms`);
      const heard = await page.eval('joined(rec.buffers)');
      const want = long.subarray(target * ch, (target + SampleRate) * ch);
      const differs = first_difference(heard, want, target * ch);
      check(differs < 0, `after a seek to ${ms} ms (frame ${target}) the sound differs from modplay -o at frame ${Math.floor(differs / ch)}`);
    }
    notes.push(`${Seeks.length} seeks (one paused), each followed by 1 s equal to modplay -o from its frame`);

    // The arrow keys on the bar move 5 s (here, 11 s into the song, back).
    await page.eval('document.getElementById("progress").focus()');
    const before = await page.eval('+document.getElementById("progress").value');
    await page.key('ArrowLeft', 37);
    const after = await page.eval('+document.getElementById("progress").value');
    check(after - before >= -5050 && after - before <= -4800, `ArrowLeft on the bar moved ${after - before} ms from ${before} ms`);

    // Space on the page pauses and plays; the meters show levels while it plays, none paused.
    await page.eval('document.activeElement.blur()');
    await page.waitFor('document.body.dataset.state === "playing"', 2000, 'playing before Space');
    await page.waitFor('Array.from(document.querySelectorAll("#meters .bar")).some((b) => b.style.transform !== "scaleX(0)" && b.style.transform !== "scaleX(0.000)")',
                       3000, 'a level on the meters');
    await page.key(' ', 32);
    await page.waitFor('document.body.dataset.state === "paused"', 2000, 'Space to pause');
    await page.waitFor('Array.from(document.querySelectorAll("#meters .bar")).every((b) => /scaleX\\(0(\\.000)?\\)/.test(b.style.transform))',
                       2000, 'the meters to fall when paused');
    await page.key(' ', 32);
    await page.waitFor('document.body.dataset.state === "playing"', 2000, 'Space to play');

    // The meters follow the channels that sound: only channel 1 plays in gliss_on.mod.
    await choose_files(page, [path.join(work, 'gliss_on.mod')]);
    await playing(page, 'gliss_on.mod');
    await page.eval(`window.levels = []; window.meterWatch = setInterval(() => levels.push(Array.from(document.querySelectorAll("#meters .bar"),
      (b) => parseFloat((/scaleX\\(([0-9.]+)\\)/.exec(b.style.transform) || [0, 0])[1]))), 30); 0`);
    await page.waitFor('levels.length >= 40', 10000, '40 looks at the meters');
    const levels = await page.eval('clearInterval(meterWatch), levels');
    const loudest = [0, 1, 2, 3].map((c) => Math.max(...levels.map((l) => l[c])));
    check(loudest[0] > 0.2 && loudest.slice(1).every((l) => l === 0), `the meters' highest levels: ${JSON.stringify(loudest)}`);
    notes.push(`ArrowLeft ${after - before} ms, Space paused and played, meters ${JSON.stringify(loudest.map((l) => +l.toFixed(2)))}`);
    return notes.join('; ');
  },

  // The rows around the one heard, as the file has them, and the row heard (by the native
  // replayer's row starts against the sample heard) always the highlighted one or next to it.
  // 32 channels fit a phone's width in a view that scrolls sideways.
  async player_tracker({ browser, url, work }) {
    const page = await open_player(browser, url);
    const file = fs.readFileSync(path.join(work, 'long.mod'));
    const rowStarts = fs.readFileSync(path.join(work, 'long.rows'), 'utf8').trim().split('\n').map((l) => l.split(' ').map(Number));
    await drop_files(page, [path.join(work, 'long.mod')]);
    await playing(page, 'long.mod');
    await page.eval(`window.views = []; (function look() {
      const current = document.querySelector('#rows .current');
      views.push({ heard: heardNow(), order: +document.getElementById('order').textContent.split(' / ')[0],
                   number: current.querySelector('.row-number').textContent,
                   cells: Array.from(current.querySelectorAll('.cell'), (c) => c.textContent),
                   above: Array.from(document.querySelectorAll('#rows .tracker-line')[6].querySelectorAll('.cell'), (c) => c.textContent) });
      if (document.body.dataset.state === 'playing') requestAnimationFrame(look);
    })(); 0`);
    await page.waitFor('document.body.dataset.finished', 25000, 'long.mod to finish');
    const views = (await page.eval('views')).filter((v) => v.heard >= 0);
    check(views.length > 300, `only ${views.length} looks at the pattern view`);
    const pattern = (order) => 1084 + order * 1024;  // orders 0, 1 hold patterns 0, 1; 4 channels
    let exact = 0, worst = 0, wrongText = null;
    for (const v of views) {
      let k = 0;
      while (k + 1 < rowStarts.length && rowStarts[k + 1][0] <= v.heard) ++k;
      const [, order, row] = rowStarts[k];
      const shown = v.order * 64 + Number(v.number);
      const off = Math.abs(shown - (order * 64 + row));
      worst = Math.max(worst, off);
      if (off === 0) ++exact;
      const cells = [0, 1, 2, 3].map((ch) => raw_cell_text(file, pattern(v.order) + (Number(v.number) * 4 + ch) * 4));
      if (JSON.stringify(cells) !== JSON.stringify(v.cells) && !wrongText) wrongText = { v, cells };
    }
    check(!wrongText, wrongText && `row ${wrongText.v.number} shows ${JSON.stringify(wrongText.v.cells)}, the file has ${JSON.stringify(wrongText.cells)}`);
    check(worst <= 1, `the highlighted row was ${worst} rows away from the one heard`);
    const sample = views.find((v) => v.number === '10');

    // 32 channels at a phone's width: every column there, the page itself no wider than the
    // screen, the pattern view scrolling sideways.
    await page.send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 3, mobile: true });
    await drop_files(page, [path.join(work, 'many.mod')]);
    await playing(page, 'many.mod');
    const phone = await page.eval(`(() => { const view = document.getElementById('tracker');
      return { columns: document.querySelectorAll('#rows .current .cell').length, meters: document.querySelectorAll('#meters .meter').length,
               page: document.documentElement.scrollWidth, screen: innerWidth, view: view.scrollWidth, box: view.clientWidth,
               font: parseFloat(getComputedStyle(view).fontSize) }; })()`);
    await page.send('Emulation.clearDeviceMetricsOverride');
    check(phone.columns === 32 && phone.meters === 32, `${phone.columns} columns and ${phone.meters} meters for 32 channels`);
    check(phone.page <= phone.screen, `on a 390 px phone the page is ${phone.page} px wide`);
    check(phone.view > phone.box && phone.font >= 12, `the pattern view is ${phone.view} px in a ${phone.box} px box, ${phone.font} px text`);
    return `${views.length} looks: the row heard highlighted in ${exact} (${(100 * exact / views.length).toFixed(1)} %), never more than ${worst} row away; ` +
           `cells as the file has them (row 10: ${sample ? sample.cells.join(' | ') : '?'}); 32 channels on a 390 px phone in a ${phone.view} px view scrolling in ${phone.box} px`;
  },

  // In a hidden tab the list goes on: the next song starts after the first ends, and each
  // sounds as alone, without a gap.
  async player_background({ browser, url, work }) {
    const page = await open_player(browser, url);
    await drop_files(page, ['two.mod', 'eight.mod'].map((n) => path.join(work, n)));
    await playing(page, 'two.mod');
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank', newWindow: false });
    await page.waitFor('document.visibilityState === "hidden"', 5000, 'the page to be hidden');
    await page.waitFor('document.body.dataset.song === "eight.mod" && document.body.dataset.state === "playing"', 15000, 'eight.mod in the hidden tab');
    const hiddenAtStart = await page.eval('document.visibilityState');
    await page.waitFor('document.body.dataset.finished', 15000, 'eight.mod to finish in the hidden tab');
    const stillHidden = await page.eval('document.visibilityState');
    await browser.send('Target.closeTarget', { targetId });
    const got = await page.eval(`(() => { const by = {}; rec.songs.forEach((s, i) => { (by[s] = by[s] || []).push(rec.buffers[i]); });
      const out = {}; for (const s in by) out[s] = joined(by[s]); return out; })()`);
    const gaps = await page.eval('Module.audioClock.gaps');
    check(hiddenAtStart === 'hidden' && stillHidden === 'hidden', `the page was ${hiddenAtStart}, then ${stillHidden}`);
    for (const name of ['two.mod', 'eight.mod']) {
      const differs = first_difference(got[name] || [], modplay_alone(work, path.join(work, name)));
      check(differs < 0, `${name} in the hidden tab differs from modplay -o at sample ${differs}`);
    }
    check(gaps === 0, `${gaps} gaps in eight.mod in the hidden tab`);
    return 'hidden: two.mod ended, eight.mod started and ended, both as alone, no gap';
  },

  // Stereo separation and interpolation as chosen on the page give exactly what modplay -o
  // writes with the same options, from the start; and changed while a song plays, the song goes
  // on from the frame heard as modplay -o gives it with the new options.
  async player_sound({ browser, url, work }) {
    const page = await open_player(browser, url);
    const eight = path.join(work, 'eight.mod');
    const Readings = { nearest: 0, linear: 1, cubic: 2, amiga: 3 };
    const Rules = { protracker: 1, show: 0 };
    const choose = (separation, reading, rules = 'protracker', model = 500) => page.eval(`(() => {
      const s = document.getElementById('separation'), i = document.getElementById('interpolation'), r = document.getElementById('rules');
      const m = document.getElementById('amiga-model');
      s.value = ${separation}; s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change'));
      i.value = '${Readings[reading]}'; i.dispatchEvent(new Event('change'));
      m.value = '${model}'; m.dispatchEvent(new Event('change'));
      r.value = '${Rules[rules]}'; r.dispatchEvent(new Event('change'));
    })()`);
    const shown = await page.eval('["separation", "interpolation", "rules", "amiga-model"].map((id) => document.getElementById(id).value)');
    check(shown.join() === '70,2,1,500', `the page starts at ${shown.join(', ')} (separation, interpolation, rules, Amiga)`);
    // The defaults (as modplay's, with no option), then a table of choices.
    const Cases = [{ options: [] }, { separation: 100, reading: 'linear' }, { separation: 0, reading: 'nearest' },
                   { separation: 30, reading: 'nearest' }, { separation: 0, reading: 'cubic' }, { separation: 70, reading: 'cubic' },
                   { separation: 0, reading: 'nearest', rules: 'show' }, { separation: 70, reading: 'cubic', rules: 'show' },
                   { separation: 70, reading: 'cubic', rules: 'protracker' },
                   { separation: 70, reading: 'amiga' }, { separation: 100, reading: 'amiga', model: 1200 },
                   { separation: 0, reading: 'amiga', rules: 'show' }, { separation: 0, reading: 'amiga', model: 1200 }];
    const notes = [];
    for (const c of Cases) {
      const options = c.options || ['--stereo', String(c.separation), '--interpolation', c.reading, ...(c.rules ? ['--rules', c.rules] : []),
                                    ...(c.model ? ['--amiga-model', String(c.model)] : [])];
      if (!c.options) await choose(c.separation, c.reading, c.rules, c.model);
      const want = modplay_alone(work, eight, options);
      await page.eval('rec.buffers = []; 0');
      await drop_files(page, [eight]);
      await playing(page, 'eight.mod');
      await page.waitFor('document.body.dataset.finished', 8000, 'eight.mod to finish');
      const got = await page.eval('joined(rec.buffers)');
      const channels = want.channels;
      const differs = first_difference(got, want);
      check(differs < 0, `with ${options.join(' ') || 'the defaults'} the page differs from modplay -o at sample ${differs}`);
      check(got.slice(want.length).every((v) => v === 0), `sound after the end with ${options.join(' ')}`);
      notes.push(`${options.join(' ') || 'defaults'}: ${want.length / channels} frames x ${channels}`);
    }
    // An old 15-sample module plays as modplay plays it, and the page says what it is.
    await choose(70, 'cubic');
    const old = path.join(work, 'old.mod');
    const oldWant = modplay_alone(work, old);
    await page.eval('rec.buffers = []; 0');
    await drop_files(page, [old]);
    await playing(page, 'old.mod');
    const oldSaid = await text(page, 'message');
    await page.waitFor('document.body.dataset.finished', 8000, 'old.mod to finish');
    const oldDiffers = first_difference(await page.eval('joined(rec.buffers)'), oldWant);
    check(oldDiffers < 0, `the 15-sample module differs from modplay -o at sample ${oldDiffers}`);
    check(/^Playing old\.mod\. \(.+\)$/.test(oldSaid), `for the 15-sample module the page says "${oldSaid}"`);
    notes.push(`15 samples: "${oldSaid}"`);

    // Changed while playing: from the frame heard, the new options' sound.
    const long = path.join(work, 'long.mod');
    await drop_files(page, [long]);
    await playing(page, 'long.mod');
    await page.waitFor('+document.getElementById("progress").value > 3000', 8000, '3 s of long.mod');
    const at = await page.eval(`(() => { rec.buffers = []; const s = document.getElementById('separation');
      s.value = 100; s.dispatchEvent(new Event('change')); return Module.HEAP32[(Module._web_player_place() >> 2) + 4]; })()`);
    const want = modplay_alone(work, long, ['--stereo', '100', '--interpolation', 'cubic']);
    await page.waitFor(`rec.buffers.length * ${BufferSamples} >= ${SampleRate}`, 5000, 'a second of sound after the change');
    const got = await page.eval('joined(rec.buffers)');
    const differs = first_difference(got, want.subarray(at * 2, (at + SampleRate) * 2), at * 2);
    check(differs < 0, `after the separation went to 100 % at frame ${at} the sound differs from modplay -o --stereo 100 at frame ${Math.floor(differs / 2)}`);
    notes.push(`70 % to 100 % at frame ${at} of long.mod, then 1 s as modplay -o --stereo 100`);

    // The rules changed while playing: from the frame heard, the show's rules' sound (which
    // differs from ProTracker's there).
    await choose(70, 'cubic', 'protracker');
    await drop_files(page, [eight]);
    await playing(page, 'eight.mod');
    await page.waitFor('+document.getElementById("progress").value > 800', 8000, '0.8 s of eight.mod');
    const from = await page.eval(`(() => { rec.buffers = []; const r = document.getElementById('rules');
      r.value = '0'; r.dispatchEvent(new Event('change')); return Module.HEAP32[(Module._web_player_place() >> 2) + 4]; })()`);
    const byShow = modplay_alone(work, eight, ['--rules', 'show']), byProTracker = modplay_alone(work, eight);
    const window = [from * 2, (from + SampleRate) * 2];
    await page.waitFor(`rec.buffers.length * ${BufferSamples} >= ${SampleRate} || document.body.dataset.finished`, 5000, 'a second of sound after the rules changed');
    const after = await page.eval('joined(rec.buffers)');
    const apart = first_difference(after, byShow.subarray(...window), window[0]);
    check(first_difference(byShow.subarray(...window), byProTracker.subarray(...window)) >= 0, 'eight.mod sounds the same by both rules after the change');
    check(apart < 0, `after the rules changed at frame ${from} the sound differs from modplay -o --rules show at frame ${Math.floor(apart / 2)}`);
    notes.push(`ProTracker's rules to the show's at frame ${from} of eight.mod, then as modplay -o --rules show`);
    return notes.join('; ');
  },

  // Channels muted and soloed by their buttons and by the keys sound as modplay -o --mute and
  // --solo write them; a channel muted mid-song, held across a pause and a seek, and unmuted
  // again gives back modplay's unbroken play from the next buffer rendered; a new song starts
  // with every channel sounding.
  async player_mute({ browser, url, work }) {
    const page = await open_player(browser, url);
    const eight = path.join(work, 'eight.mod');
    const notes = [];
    const mask = () => page.eval('Module._web_player_muted() >>> 0');
    const pressed = (kind) => page.eval(`Array.from(document.querySelectorAll('#channel-buttons .${kind}'), (b) => b.getAttribute('aria-pressed') === 'true' ? 1 : 0).join('')`);
    // A real click on the button of channel c (from 1), brought into view first.
    const press = async (kind, c) => {
      await page.eval(`(() => { const b = document.querySelectorAll('#channel-buttons .${kind}')[${c - 1}];
        b.scrollIntoView({ block: 'center', inline: 'center' }); b.id = 'pressing'; })()`);
      await page.click('#pressing');
      await page.eval('document.getElementById("pressing").removeAttribute("id")');
    };
    await drop_files(page, [eight]);
    await playing(page, 'eight.mod');
    const names = await page.eval(`Array.from(document.querySelectorAll('#channel-buttons button'), (b) => b.textContent)`);
    check(names.length === 16 && names[4] === 'Mute channel 3' && names[5] === 'Solo channel 3', `the channel buttons are named ${JSON.stringify(names.slice(0, 6))}`);

    // From the start of the song: buttons and keys, each case then undone by !.
    const Cases = [
      { say: 'Mute 2', act: () => press('mute', 2), options: ['--mute', '2'], mutes: '01000000', solos: '00000000', shown: 'Muted: 2.' },
      { say: 'Solo 3', act: () => press('solo', 3), options: ['--solo', '3'], mutes: '11011111', solos: '00100000', shown: 'Muted: 1, 2, 4, 5, 6, 7, 8.' },
      { say: 'keys 2 5 5 4 9 0', act: async () => { for (const k of '255490') await page.key(k, k.charCodeAt(0)); },
        options: ['--mute', '2,4'], mutes: '01010000', solos: '00000000', shown: 'Muted: 2, 4.' },
    ];
    for (const c of Cases) {
      await page.click('#stop');
      await page.waitFor('document.body.dataset.state === "stopped"', 2000, 'the stop');
      await page.eval('document.activeElement.blur()');
      await c.act();
      const looks = { mutes: await pressed('mute'), solos: await pressed('solo'), shown: await text(page, 'muted-list') };
      check(looks.mutes === c.mutes && looks.solos === c.solos && looks.shown === c.shown,
            `after ${c.say} the buttons are ${JSON.stringify(looks)}`);
      const want = modplay_alone(work, eight, c.options);
      await page.eval('rec.buffers = []; 0');
      await page.click('#play');
      await playing(page, 'eight.mod');
      await page.waitFor('document.body.dataset.finished', 8000, `eight.mod to finish with ${c.say}`);
      const differs = first_difference(await page.eval('joined(rec.buffers)'), want);
      check(differs < 0, `with ${c.say} the page differs from modplay -o ${c.options.join(' ')} at sample ${differs}`);
      await page.eval('document.activeElement.blur()');
      await page.key('!', 49);
      check(await mask() === 0 && await pressed('mute') === '00000000' && await page.eval('document.getElementById("unmute-all").disabled'),
            `after ! the mask is ${await mask()}`);
      notes.push(`${c.say}: as modplay -o ${c.options.join(' ')}`);
    }
    // Solo pressed again, and Unmute all; a key typed into a text field is left to it.
    await press('solo', 5);
    await press('solo', 5);
    const afterSolos = await mask();
    await press('mute', 1);
    await press('mute', 8);
    await page.click('#unmute-all');
    const afterUnmuteAll = await mask();
    await page.eval(`(() => { const field = document.createElement('input'); field.id = 'field'; document.querySelector('main').appendChild(field); field.focus(); })()`);
    await page.key('3', 51);
    const typed = { mask: await mask(), value: await page.eval('document.getElementById("field").value') };
    await page.eval('document.getElementById("field").remove()');
    check(afterSolos === 0 && afterUnmuteAll === 0 && typed.mask === 0, `solo twice left ${afterSolos}, Unmute all ${afterUnmuteAll}, 3 in a text field ${typed.mask}`);
    notes.push('solo twice and Unmute all unmute every channel, 3 in a text field mutes nothing');

    // Mid-song: channel 2 muted by its button, held across a pause and a seek made paused,
    // unmuted by the key 2. The page renders a whole buffer at a time, so each change starts
    // with the buffer after those rendered when it came.
    const long = path.join(work, 'long.mod');
    const unbroken = modplay_alone(work, long), silenced = modplay_alone(work, long, ['--mute', '2']);
    const ch = unbroken.channels, B = BufferSamples * ch;
    await page.eval(`window.marks = [];
      document.addEventListener('click', (e) => { if (e.target.closest('#channel-buttons')) marks.push(rec.buffers.length); }, true);
      document.addEventListener('keydown', (e) => { if (e.key === '2') marks.push(rec.buffers.length); }, true); 0`);
    await page.eval('rec.buffers = []; 0');
    await drop_files(page, [long]);
    await playing(page, 'long.mod');
    check(await mask() === 0, `long.mod starts with the mask ${await mask()}`);
    await page.waitFor('rec.buffers.length >= 10', 5000, 'buffers of long.mod');
    await press('mute', 2);
    await page.waitFor('marks.length === 1 && rec.buffers.length >= marks[0] + 20', 5000, 'buffers after the mute');
    const m = await page.eval('marks[0]');
    let got = await page.eval('joined(rec.buffers)');
    const before = first_difference(got.slice(0, m * B), unbroken.subarray(0, m * B));
    const during = first_difference(got.slice(m * B, (m + 20) * B), silenced.subarray(m * B, (m + 20) * B), m * B);
    check(before < 0 && during < 0, `muted at buffer ${m}: the sound differs from modplay -o before at ${before}, from modplay -o --mute 2 after at ${during}`);
    check(first_difference(silenced.subarray(m * B, (m + 20) * B), unbroken.subarray(m * B, (m + 20) * B)) >= 0, 'channel 2 is silent where it was muted');

    await page.click('#pause');
    await page.waitFor('document.body.dataset.state === "paused"', 2000, 'the pause');
    await page.eval(`(() => { rec.buffers = []; const bar = document.getElementById('progress');
      bar.value = 5000; bar.dispatchEvent(new Event('input')); bar.dispatchEvent(new Event('change')); })()`);
    const target = Math.round(5000 * SampleRate / 1000);
    check(await state(page) === 'paused' && await mask() === 2 && await pressed('mute') === '0100', `after the seek paused: ${await state(page)}, mask ${await mask()}`);
    await page.click('#play');
    await page.waitFor('rec.buffers.length >= 10', 5000, 'buffers after the seek');
    await page.eval('document.activeElement.blur()');
    await page.key('2', 50);
    await page.waitFor('marks.length === 2 && rec.buffers.length >= marks[1] + 20', 5000, 'buffers after the unmute');
    const u = await page.eval('marks[1]');
    got = await page.eval('joined(rec.buffers)');
    const at = target * ch;
    const held = first_difference(got.slice(0, u * B), silenced.subarray(at, at + u * B), at);
    const back = first_difference(got.slice(u * B, (u + 20) * B), unbroken.subarray(at + u * B, at + (u + 20) * B), at + u * B);
    check(held < 0 && back < 0, `after the seek the muted sound differs from modplay -o --mute 2 at ${held}; unmuted at buffer ${u} it differs from modplay -o at ${back}`);
    check(await pressed('mute') === '0000', `after the key 2 the mute buttons are ${await pressed('mute')}`);
    notes.push(`long.mod muted at buffer ${m} as modplay -o --mute 2 from there, held across a pause and a seek to 5 s, unmuted by 2 at buffer ${u} as modplay -o from there`);

    // The next song starts with every channel sounding.
    await press('mute', 3);
    await drop_files(page, [path.join(work, 'two.mod')]);
    await playing(page, 'two.mod');
    check(await mask() === 0 && await pressed('mute') === '00' && await text(page, 'muted-list') === 'Every channel sounds.',
          `two.mod after long.mod with channel 3 muted: mask ${await mask()}, buttons ${await pressed('mute')}`);
    notes.push('a new song starts unmuted');

    // On a phone's touch screen: taps on the buttons (where the screen shows them: the touch
    // points are the visual viewport's).
    const phone = await browser.newPhonePage(390, 844);
    await phone.goto(url + 'player.html');
    await phone.waitFor('document.body.dataset.ready', 20000, 'the player to load on the phone');
    await drop_files(phone, [eight]);
    await phone.waitFor('document.body.dataset.state === "playing"', 5000, 'eight.mod on the phone');
    const taps = [];
    for (const [kind, c] of [['mute', 3], ['mute', 6], ['solo', 3]]) {
      const box = await phone.eval(`(() => { const b = document.querySelectorAll('#channel-buttons .${kind}')[${c - 1}];
        b.scrollIntoView({ block: 'center', inline: 'center' }); const r = b.getBoundingClientRect(), view = visualViewport;
        return { x: r.left + r.width / 2 - view.offsetLeft, y: r.top + r.height / 2 - view.offsetTop }; })()`);
      await phone.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: box.x, y: box.y }] });
      await phone.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await phone.waitFor(`document.getElementById('muted-list').textContent !== ${JSON.stringify(taps.length ? taps[taps.length - 1] : 'Every channel sounds.')}`,
                          2000, `the tap on ${kind} ${c}`);
      taps.push(await phone.eval('document.getElementById("muted-list").textContent'));
    }
    check(JSON.stringify(taps) === '["Muted: 3.","Muted: 3, 6.","Muted: 1, 2, 4, 5, 6, 7, 8."]', `the taps gave ${JSON.stringify(taps)}`);
    notes.push(`taps on a phone: ${taps.join(' ')}`);
    return notes.join('; ');
  },

  // Every module of a list sounds exactly as it does alone: nothing the first one sets (here
  // glissando, E31) reaches the next.
  async player_list({ browser, url, work }) {
    const page = await open_player(browser, url);
    const names = ['gliss_on.mod', 'portamento.mod', 'eight.mod'];
    await drop_files(page, names.map((n) => path.join(work, n)));
    await playing(page, names[0]);
    await page.waitFor('document.body.dataset.finished && document.body.dataset.song === "eight.mod"', 20000, 'the list to finish');
    const got = await page.eval(`(() => { const by = {}; rec.songs.forEach((s, i) => { (by[s] = by[s] || []).push(rec.buffers[i]); });
      const out = {}; for (const s in by) out[s] = joined(by[s]); return out; })()`);
    const notes = [];
    for (const name of names) {
      const alone = modplay_alone(work, path.join(work, name));
      const differs = first_difference(got[name] || [], alone);
      check(differs < 0, `${name} in the list differs from modplay -o ${name} at sample ${differs}`);
      notes.push(`${name} ${alone.length}`);
    }
    return `each of the list as alone (samples: ${notes.join(', ')})`;
  },

  // Where the player cannot run, the page says why and takes no file: opened as a file (no
  // browser loads its WebAssembly then), and served without its WebAssembly.
  async player_loading({ browser, work }) {
    const notes = [];
    const Cases = [
      { name: 'opened as a file', url: () => 'file://' + path.join(site, 'player.html'), says: /opened as a file.*scripts\/run-web\.sh/ },
      { name: 'without modplay.wasm', says: /could not be loaded: the server answered 404/,
        url: async () => {
          const copy = path.join(work, 'site-without-wasm');
          fs.mkdirSync(copy, { recursive: true });
          for (const name of fs.readdirSync(site)) if (name !== 'modplay.wasm') fs.copyFileSync(path.join(site, name), path.join(copy, name));
          const server = await serve(copy);
          stops.push(server.stop);
          return server.url + 'player.html';
        } },
    ];
    const stops = [];
    try {
      for (const c of Cases) {
        const page = await browser.newPage();
        await page.goto(await c.url());
        await page.waitFor('document.body.dataset.failed', 10000, `the page to fail ${c.name}`);
        await drop_files(page, [path.join(work, 'eight.mod')]);
        const said = await text(page, 'refusal');
        check(c.says.test(said), `${c.name} the page says "${said}"`);
        check(await page.eval('document.getElementById("choose").disabled && document.getElementById("play").disabled'),
              `${c.name} the file field or Play is enabled`);
        notes.push(`${c.name}: "${said}"`);
        // These pages come from the file system and the test's second server, not the site's.
        page.requests = [];
      }
    } finally {
      stops.forEach((stop) => stop());
    }
    return notes.join('; ');
  },

  // On a phone with a touch screen, upright (390 x 844) and on its side (844 x 390): the
  // transport, the position and the pattern view in the first screen, every control at least
  // 44 x 44 px, four channels in the width without scrolling sideways, and no keys' help
  // (which a keyboard and a mouse get). axe-core on each.
  async player_phone({ browser, url, work }) {
    const notes = [], findings = [];
    const measure = (page) => page.eval(`(() => {
      const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' && !e.closest('.visually-hidden');
      const controls = Array.from(document.querySelectorAll('button, input, select, a, label.choose')).filter(shown);
      const small = controls.map((e) => ({ what: e.id || e.className || e.textContent.trim(), r: e.getBoundingClientRect() }))
        .filter((c) => c.r.width < 43.5 || c.r.height < 43.5).map((c) => c.what + ' ' + c.r.width.toFixed(0) + 'x' + c.r.height.toFixed(0));
      const below = ['previous', 'play', 'pause', 'stop', 'next', 'progress', 'channel-buttons', 'meters'].map((id) => document.getElementById(id))
        .concat([document.querySelector('#rows .current')])
        .filter((e) => { const r = e.getBoundingClientRect(); return r.top < 0 || r.bottom > innerHeight; }).map((e) => e.id || e.className);
      const tracker = document.getElementById('tracker');
      return { small, below, scrolled: scrollY, rows: Array.from(document.querySelectorAll('#rows .tracker-line')).filter(shown).length,
               view: tracker.scrollWidth, box: tracker.clientWidth, page: document.documentElement.scrollWidth, screen: innerWidth,
               font: parseFloat(getComputedStyle(tracker).fontSize), help: shown(document.querySelector('.hint .keys')) };
    })()`);
    const look = async (page, when) => {
      for (const v of await page.serious_findings())
        findings.push(`${when}: ${v.impact} ${v.id} at ${v.nodes.join(', ')}`);
    };
    for (const [width, height] of [[390, 844], [844, 390]]) {
      const page = await browser.newPhonePage(width, height);
      await page.goto(url + 'player.html');
      await page.waitFor('document.body.dataset.ready', 20000, 'the player to load');
      await look(page, `${width}x${height} empty`);
      await choose_files(page, ['long.mod', 'two.mod'].map((n) => path.join(work, n)));
      await page.waitFor('document.body.dataset.song === "long.mod"', 5000, 'long.mod');
      const m = await measure(page);
      if (process.env.WEB_SCREENSHOTS) await page.screenshot(path.join(process.env.WEB_SCREENSHOTS, `player-${width}x${height}.png`));
      await look(page, `${width}x${height} with a song`);
      check(m.below.length === 0 && m.scrolled === 0, `${width}x${height}: outside the first screen: ${m.below.join(', ')}`);
      check(m.small.length === 0, `${width}x${height}: controls under 44 x 44 px: ${m.small.join(', ')}`);
      check(m.view <= m.box && m.page <= m.screen && m.font >= 12, `${width}x${height}: 4 channels take ${m.view} px in a ${m.box} px view (${m.font} px text), the page ${m.page} px`);
      check(!m.help, `${width}x${height}: the keys' help shows on a touch screen`);
      notes.push(`${width}x${height}: transport, position and ${m.rows} rows in the first screen, 4 channels in ${m.view} of ${m.box} px`);
    }
    const page = await open_player(browser, url);
    await drop_files(page, [path.join(work, 'long.mod')]);
    await playing(page, 'long.mod');
    check((await measure(page)).help, 'with a mouse and a keyboard the keys\' help is not there');
    check(findings.length === 0, findings.join('; '));
    notes.push('with a mouse the keys\' help shows');
    return notes.join('; ');
  },

  // Refusals on a line of their own beside the file button, announced as an alert, apart from
  // what plays: a text file and a file of no format are not MOD files, the rest in modplay's
  // words.
  async player_refusal({ browser, url, work }) {
    const page = await open_player(browser, url);
    fs.writeFileSync(path.join(work, 'list.txt'), 'Shopping list: milk, bread, two pears\n');
    const Cases = [
      { files: ['list.txt', 'two.mod'], plays: 'two.mod', says: 'list.txt is refused: not a MOD file.' },
      { files: ['junk.mod'], plays: 'two.mod', says: 'junk.mod is refused: not a MOD file. two.mod stays.' },
      { files: ['empty.mod', 'eight.mod'], plays: 'eight.mod', says: 'empty.mod is refused: empty.' },
      { files: ['eight.mod'], plays: 'eight.mod', says: '' },
    ];
    const notes = [];
    for (const c of Cases) {
      await page.eval('document.getElementById("refusal").textContent = "-"; 0');
      await drop_files(page, c.files.map((n) => path.join(work, n)));
      await page.waitFor(`document.getElementById("refusal").textContent !== "-"`, 3000, `the page's word on ${c.files}`);
      await playing(page, c.plays);
      const seen = await page.eval(`(() => { const line = document.getElementById('refusal'), button = document.querySelector('label.choose');
        const a = line.getBoundingClientRect(), b = button.getBoundingClientRect();
        return { said: line.textContent, role: line.getAttribute('role'), shown: line.getClientRects().length > 0,
                 near: a.top >= b.top && a.top - b.bottom < 40, status: document.getElementById('message').textContent }; })()`);
      check(seen.said === c.says, `for ${c.files.join(', ')} the page refuses "${seen.said}", not "${c.says}"`);
      check(!/refused/.test(seen.status) && /^Playing /.test(seen.status) || c.files.length === 1 && c.says, `the status line says "${seen.status}"`);
      if (c.says) {
        check(seen.role === 'alert' && seen.shown && seen.near, `the refusal is ${seen.role}, ${seen.shown ? 'shown' : 'hidden'}, ${seen.near ? '' : 'not '}beside the file button`);
        const found = await page.serious_findings();
        check(found.length === 0, `after "${c.says}" axe finds ${found.map((v) => v.id + ' at ' + v.nodes.join(', ')).join('; ')}`);
        notes.push(`"${seen.said}" beside the button, "${seen.status}" apart`);
      } else {
        check(!seen.shown, 'an empty refusal line still shows');
      }
    }
    return notes.join('; ') + '; no refusal line once a file is taken';
  },

  // Files dropped anywhere on the page are taken, as a drag from the desktop brings them; and
  // no drop, of files or of a link, is left to the browser (which would open it in the page's
  // place).
  async player_drop({ browser, url, work }) {
    const page = await open_player(browser, url);
    await page.eval(`window.defaults = []; window.addEventListener('drop', (e) => defaults.push(e.defaultPrevented)); 0`);
    const at = (selector) => page.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();
      return { x: Math.round(r.left + 10), y: Math.round(r.top + r.height / 2) }; })()`);
    const drag = async (point, data) => {
      for (const type of ['dragEnter', 'dragOver', 'drop']) await page.send('Input.dispatchDragEvent', { type, ...point, data });
    };
    const notes = [];
    for (const [selector, name] of [['h1', 'two.mod'], ['.seek', 'eight.mod'], ['#info', 'two.mod']]) {
      await drag(await at(selector), { items: [], files: [path.join(work, name)], dragOperationsMask: 1 });
      await playing(page, name);
      notes.push(`${name} on ${selector}`);
    }
    // A link is refused as it is dragged over the page, and it takes nothing there; a file
    // dropped after it shows the page still there.
    await drag(await at('.transport'), { items: [{ mimeType: 'text/uri-list', data: url + 'index.html' }], dragOperationsMask: 1 });
    await drag(await at('#pattern-view'), { items: [], files: [path.join(work, 'eight.mod')], dragOperationsMask: 1 });
    await playing(page, 'eight.mod');
    const seen = await page.eval('({ defaults, href: location.href, song: document.body.dataset.song })');
    check(seen.defaults.length === 4 && seen.defaults.every((d) => d) && seen.href === url + 'player.html',
          `the drops' default actions prevented: ${seen.defaults}; the page is ${seen.href}, playing ${seen.song}`);
    return `taken when dropped outside the zone: ${notes.join(', ')}; a link dropped leaves the page where it is; every drop's default action prevented`;
  },

  // Stereo separation 0 % is mono as heard: what reaches the sound device (ALSA's default
  // device, written to a file here) has left equal to right, from the start and after a change
  // while playing; at 70 % they differ.
  async player_mono({ work }) {
    const notes = [];
    for (const c of [{ separation: 0, mid: false }, { separation: 0, mid: true }, { separation: 70, mid: false }]) {
      const home = fs.mkdtempSync(path.join(work, 'alsa-'));
      const out = path.join(home, 'device.raw');
      // 16-bit stereo at the device, whatever the browser asks for.
      fs.writeFileSync(path.join(home, '.asoundrc'), `pcm.!default { type plug; slave { pcm "tofile"; format S16_LE; channels 2; rate 48000 } }
pcm.tofile { type file; slave.pcm "null"; file "${out}"; format "raw" }\n`);
      const browser = await Browser.launch({ autoplay: true, env: { HOME: home }, args: ['--alsa-output-device=default'] });
      try {
        const server = await serve(site);
        try {
          const page = await open_player(browser, server.url);
          const set = (value) => page.eval(`(() => { const s = document.getElementById('separation'); s.value = ${value};
            s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change')); })()`);
          await set(c.mid ? 70 : c.separation);
          await drop_files(page, [path.join(work, 'long.mod')]);
          await playing(page, 'long.mod');
          if (c.mid) {
            await page.waitFor('rec.buffers.length > 20', 5000, 'sound before the change');
            await set(c.separation);
          }
          await page.waitFor('Module.audioClock.buffers > 40', 10000, 'sound');
          page.requests = [];  // from the server of this test
        } finally {
          server.stop();
        }
      } finally {
        await browser.close();
      }
      const bytes = fs.readFileSync(out);
      const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1);
      // After a change while playing: the sounding frames after the last one with left and
      // right apart (at least 30 buffers of the new output).
      let sounding = 0, differing = 0, after = 0;
      for (let i = 0; i + 1 < samples.length; i += 2) {
        if (samples[i] !== samples[i + 1]) { ++differing; after = 0; }
        if (samples[i] || samples[i + 1]) { ++sounding; ++after; }
      }
      check(sounding > 10000, `${c.separation} %: only ${sounding} of ${samples.length >> 1} frames at the device sound`);
      if (c.separation === 0 && !c.mid) check(differing === 0, `0 %: left and right differ in ${differing} of ${sounding} sounding frames`);
      if (c.mid) check(differing > 0 && after > 30 * 2048, `0 % after 70 %: ${differing} frames apart at 70 %, then ${after} sounding frames with left equal to right`);
      if (c.separation > 0) check(differing > sounding / 2, `${c.separation} %: left and right differ in only ${differing} of ${sounding} frames`);
      notes.push(c.mid ? `changed to 0 % while playing: then ${after} sounding frames, left equal to right` : `${c.separation} %: ${differing} of ${sounding} sounding frames with left and right apart`);
    }
    return notes.join('; ');
  },

  // axe-core finds nothing serious or critical on the player, empty, playing a list after a
  // refusal, paused, finished, waiting for a gesture, and at a phone's width; and what axe
  // leaves alone: buttons with a type, the status in a live region, the table's headers, and
  // disabled buttons readable (axe skips their contrast).
  async player_a11y({ browser, url, work }) {
    const findings = [], notes = [];
    const look = async (page, when) => {
      const found = await page.axe();
      for (const v of found)
        if (v.impact === 'serious' || v.impact === 'critical') findings.push(`${when}: ${v.impact} ${v.id} (${v.help}) at ${v.nodes.join(', ')}`);
      notes.push(`${when} ${found.length}${found.length ? ' (' + found.map((v) => v.impact + ' ' + v.id).join(', ') + ')' : ''}`);
    };
    const page = await open_player(browser, url);
    await look(page, 'empty');
    const structure = await page.eval(`(() => {
      const luminance = (css) => {
        const [r, g, b] = css.match(/[0-9.]+/g).slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const contrast = (el) => { const a = luminance(getComputedStyle(el).color), b = luminance(getComputedStyle(el).backgroundColor);
                                 return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); };
      const disabled = Array.from(document.querySelectorAll('button:disabled'));
      return { untyped: Array.from(document.querySelectorAll('button')).filter((b) => !b.getAttribute('type')).map((b) => b.id),
               status: (() => { const m = document.getElementById('message'); return m.getAttribute('role') + ' ' + m.getAttribute('aria-live'); })(),
               rowHeaders: document.querySelectorAll('#info tbody th[scope=row]').length, columnHeaders: document.querySelectorAll('#info thead th[scope=col]').length,
               disabled: disabled.length, worstDisabled: Math.min(...disabled.map(contrast)) };
    })()`);
    check(structure.untyped.length === 0, `buttons without a type: ${structure.untyped}`);
    check(structure.status === 'status polite', `the message is "${structure.status}"`);
    check(structure.rowHeaders === 6 && structure.columnHeaders === 2, `the table has ${structure.rowHeaders} row and ${structure.columnHeaders} column headers`);
    check(structure.disabled >= 4 && structure.worstDisabled >= 4.5, `${structure.disabled} disabled buttons, the least readable at ${structure.worstDisabled.toFixed(2)}:1`);
    await drop_files(page, ['junk.mod', 'long.mod', 'eight.mod'].map((n) => path.join(work, n)));
    await playing(page, 'long.mod');
    await page.waitFor('/junk\\.mod is refused/.test(document.getElementById("refusal").textContent)', 3000, 'the refusal');
    await look(page, 'playing after a refusal');
    await page.click('#pause');
    await page.waitFor('document.body.dataset.state === "paused"', 2000, 'the pause');
    await look(page, 'paused');
    await page.eval(`document.querySelectorAll('#channel-buttons .mute')[1].click(); document.querySelectorAll('#channel-buttons .solo')[3].click(); 0`);
    await page.waitFor('document.getElementById("muted-list").textContent === "Muted: 1, 2, 3."', 2000, 'channel 4 soloed');
    await look(page, 'paused, channel 4 soloed');
    await page.send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 2, mobile: true });
    await look(page, 'paused on a phone');
    await page.send('Emulation.clearDeviceMetricsOverride');
    await choose_files(page, [path.join(work, 'two.mod')]);
    await page.waitFor('document.body.dataset.finished', 8000, 'two.mod to finish');
    await look(page, 'finished');
    const held = await Browser.launch({ autoplay: false });
    try {
      const quiet = await open_player(held, url);
      await choose_files(quiet, [path.join(work, 'eight.mod')]);
      await quiet.waitFor('document.body.dataset.state === "waiting"', 5000, 'the page to wait for a gesture');
      await look(quiet, 'waiting for a gesture');
    } finally {
      await held.close();
    }
    check(findings.length === 0, findings.join('; '));
    return `no serious or critical finding; findings of any kind: ${notes.join('; ')}; every button typed, status polite, ` +
           `6 row and 2 column headers, disabled buttons at ${structure.worstDisabled.toFixed(2)}:1 at least`;
  },
};

run_tests(Tests, {
  site, only, prefix: 'web-player-test-',
  prepare: (work) => {
    const made = spawnSync(path.join(native, 'web_test_modules'), [work], { stdio: 'inherit' });
    if (made.status !== 0) throw new Error('web_test_modules failed');
  },
});
