// The module player page: hands dropped or chosen files to the player's WebAssembly (the
// show's loader, replayer and mixer) as a playlist, and shows where the song is as it is
// heard: the place, the time on a bar that seeks, the channels' levels and the rows around
// the one heard, as a tracker shows them; and mutes and solos channels as modplay does.
'use strict';
var element = function(id) { return document.getElementById(id); };
var buttons = { previous: element('previous'), play: element('play'), pause: element('pause'),
                stop: element('stop'), next: element('next') };
var message = element('message');
var refusalLine = element('refusal');
var progress = element('progress');
var Stopped = 0, Playing = 1, Paused = 2;
var SampleRate = 44100;
var RowsAround = 7;  // the pattern view shows this many rows above and below the one heard

var playlist = [];  // { name, bytes } of every file the loader took, in the order given
var current = -1;   // the entry loaded into the player
var shownState = '';
var dragging = false;  // the position bar is being moved: it does not follow the sound meanwhile

var Module = {
  // The player needs SDL's audio only; the page's keys stay the page's.
  doNotCaptureKeyboard: true,
  print: function(text) { console.log(text); },
  printErr: function(text) { console.warn(text); },
  instantiateWasm: fetch_wasm,
  // Every sound output opened gets the page's volume.
  onAudioOutput: function() { OutputVolume.apply(); },
  onRuntimeInitialized: function() {
    Module.callMain([]);
    // The controls as shown, which the browser may have kept from an earlier visit.
    show_separation();
    apply_sound();
    Module._web_player_set_rules(+rules.value);
    say('Drop or choose one module or several.');
    element('choose').disabled = false;
    document.body.dataset.ready = '1';
    requestAnimationFrame(update);
  },
  onAbort: function(what) { failed('The player stopped with an error: ' + what + '. Reload the page to try again.'); },
};

// What the page says when the player cannot run; nothing can be played then.
function failed(text) {
  say('');
  refuse(text);
  element('choose').disabled = true;
  document.body.dataset.failed = '1';
  delete document.body.dataset.ready;
}

// The WebAssembly, fetched here so that the page can say what went wrong when it does not load.
function fetch_wasm(imports, done) {
  fetch(site_file('modplay.wasm').url).then(function(response) {
    if (!response.ok) throw new Error('the server answered ' + response.status + ' ' + response.statusText + ' for modplay.wasm');
    return response.arrayBuffer();
  }).then(function(bytes) {
    return WebAssembly.instantiate(bytes, imports);
  }).then(function(result) {
    done(result.instance, result.module);
  }).catch(function(error) {
    failed('The player could not be loaded: ' + (error && error.message ? error.message : error) + '. Reload the page to try again.');
  });
  return {};
}

// The player's code, once the page knows it can run it: a page opened as a file gets no
// WebAssembly from the browser, so it says how to serve it instead.
function load_player() {
  if (location.protocol === 'file:') {
    failed('This page has been opened as a file; browsers load its WebAssembly only from a web server. ' +
           'Run scripts/run-web.sh and open the address it prints.');
    return;
  }
  if (typeof WebAssembly !== 'object') {
    failed('This browser cannot run WebAssembly, which the player needs.');
    return;
  }
  var script = document.createElement('script');
  script.src = site_file('modplay.js').url;
  script.onerror = function() { failed('The player could not be loaded: modplay.js did not arrive. Reload the page to try again.'); };
  document.body.appendChild(script);
}

// The page's state ("Playing two.mod.") in the status line; what went wrong (a file refused, a
// player that cannot run) on a line of its own beside the file button, announced at once.
function say(text) {
  if (message.textContent !== text) message.textContent = text;
}
function refuse(text) {
  refusalLine.textContent = text;
}

function clock(ms) {
  var seconds = Math.floor(ms / 1000);
  return Math.floor(seconds / 60) + ':' + (seconds % 60 < 10 ? '0' : '') + seconds % 60;
}

// Copies `bytes` into the player's buffer; false when the file is too large for it.
function offer(bytes) {
  var pointer = Module._web_player_buffer(bytes.length);
  if (!pointer) return false;
  Module.HEAPU8.set(bytes, pointer);
  return true;
}

function reason(name) {
  return name + ' is refused: ' + Module.UTF8ToString(Module._web_player_error()) + '.';
}
var TooLarge = ' is refused: too large for a MOD module (8 MiB at most).';

// Makes playlist entry `index` the current song, stopped at its start.
function load(index) {
  var entry = playlist[index];
  if (!offer(entry.bytes)) { refuse(entry.name + TooLarge); return false; }
  if (!Module._web_player_load()) { refuse(reason(entry.name)); return false; }
  current = index;
  element('title').textContent = Module.UTF8ToString(Module._web_player_title()) || '(no title)';
  entry.note = Module.UTF8ToString(Module._web_player_note());
  element('channels').textContent = Module._web_player_channels();
  var length = Module._web_player_length_ms();
  progress.max = length;
  progress.value = 0;
  progress.disabled = false;
  build_pattern_view(Module._web_player_channels());
  element('pattern-view').hidden = false;
  element('list-view').hidden = false;
  show_place();
  show_playlist();
  return true;
}

// "click Play to hear it": the browser holds the sound of a page that had no gesture yet.
function held_by_browser() {
  var clock = Module.audioClock;
  return Module._web_player_output_open() && clock && clock.context && clock.context.state === 'suspended';
}

function play() {
  if (current < 0) return;
  if (Module._web_player_state() === Playing) {
    Module._web_player_resume();
    return;
  }
  if (!Module._web_player_play()) { refuse('The sound output cannot be opened.'); return; }
  document.body.dataset.song = playlist[current].name;
  var note = playlist[current].note;
  say('Playing ' + playlist[current].name + '.' + (note ? ' (' + note + ')' : ''));
  refresh();
}

function pause() {
  if (Module._web_player_state() !== Playing) return;
  Module._web_player_pause();
  say('Paused.');
  refresh();
}

function go_to(index) {
  if (index < 0 || index >= playlist.length) return;
  if (load(index)) play();
}

// The files given at once: those the loader takes become the playlist and the first of them
// plays; when it takes none, whatever was playing plays on.
function take(files) {
  if (!files || !files.length) return;
  if (!document.body.dataset.ready) {
    if (!document.body.dataset.failed) refuse('The player is still loading; give the files again in a moment.');
    return;
  }
  var list = Array.prototype.slice.call(files);
  refuse('');
  Promise.all(list.map(function(file) { return file.arrayBuffer(); })).then(function(buffers) {
    var taken = [], refusals = [];
    buffers.forEach(function(buffer, i) {
      var bytes = new Uint8Array(buffer), name = list[i].name;
      if (!offer(bytes)) { refusals.push(name + TooLarge); return; }
      // The first file taken replaces the current song at once; the others are only checked.
      var accepted = taken.length ? Module._web_player_check() : Module._web_player_load();
      if (accepted) taken.push({ name: name, bytes: bytes });
      else refusals.push(reason(name));
    });
    if (taken.length) {
      playlist = taken;
      current = -1;
      if (load(0)) play();
    }
    if (refusals.length) {
      var keep = current >= 0 && !taken.length ? ' ' + playlist[current].name + ' stays.' : '';
      refuse(refusals.join(' ') + keep);
    }
  });
}

// What the page shows of the place heard: the table, the bar, the levels and the rows.
var shownPattern = -1, shownRow = -1;
function show_place() {
  var place = Module._web_player_place() >> 2;
  var order = Module.HEAP32[place], pattern = Module.HEAP32[place + 1], row = Module.HEAP32[place + 2];
  var ms = Module.HEAP32[place + 3];
  var length = Module._web_player_length_ms();
  element('order').textContent = order + ' / ' + Module._web_player_orders();
  element('pattern').textContent = pattern;
  element('row').textContent = row;
  element('time').textContent = element('clock').textContent = clock(ms) + ' / ' + clock(length);
  if (!dragging) {
    if (+progress.value !== ms) progress.value = ms;
    progress.setAttribute('aria-valuetext', clock(ms) + ' of ' + clock(length));
  }
  var levels = Module.HEAPU8.subarray((place + 5) * 4, (place + 5) * 4 + 32);
  for (var c = 0; c < meterBars.length; ++c) meterBars[c].style.transform = 'scaleX(' + (levels[c] / 255).toFixed(3) + ')';
  if (pattern !== shownPattern || row !== shownRow) {
    shownPattern = pattern;
    shownRow = row;
    fill_pattern_view(pattern, row);
  }
}

// The pattern view: a line of level meters, then RowsAround rows either side of the one heard,
// one column a channel.
var rowLines = [], meterBars = [], viewChannels = 0;
var NoteNames = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
var Hex = '0123456789ABCDEF';

function build_pattern_view(channels) {
  viewChannels = channels;
  var meters = element('meters'), rows = element('rows');
  meters.textContent = '';
  rows.textContent = '';
  meterBars = [];
  rowLines = [];
  var corner = document.createElement('span');
  corner.className = 'row-number';
  meters.appendChild(corner);
  build_channel_buttons(channels);
  for (var c = 0; c < channels; ++c) {
    var meter = document.createElement('span');
    meter.className = 'cell meter';
    meter.title = 'Channel ' + (c + 1);
    var bar = document.createElement('span');
    bar.className = 'bar';
    meter.appendChild(bar);
    meters.appendChild(meter);
    meterBars.push(bar);
  }
  for (var r = 0; r < 2 * RowsAround + 1; ++r) {
    var line = document.createElement('div');
    // On a low screen only the rows nearest the one heard are shown.
    line.className = 'tracker-line' + (r === RowsAround ? ' current' : Math.abs(r - RowsAround) > 4 ? ' far' : '');
    var number = document.createElement('span');
    number.className = 'row-number';
    line.appendChild(number);
    var cells = [];
    for (var ch = 0; ch < channels; ++ch) {
      var cell = document.createElement('span');
      cell.className = 'cell';
      line.appendChild(cell);
      cells.push(cell);
    }
    rows.appendChild(line);
    rowLines.push({ line: line, number: number, cells: cells });
  }
  shownPattern = shownRow = -1;
  shownMuted = -1;
}

// Muting and soloing: the player holds the channels muted (bit c for channel c + 1), from the
// next buffer it renders on; the page shows them on the buttons, the columns and the meters.
var channelButtons = [], shownMuted = -1;
function every_channel() { return viewChannels >= 32 ? 0xFFFFFFFF : (1 << viewChannels) - 1 >>> 0; }
function muted_channels() { return Module._web_player_muted() >>> 0; }
function set_muted(channels) {
  if (current < 0) return;
  Module._web_player_set_muted(channels | 0);
  show_muted();
}
function toggle_channel(c) { set_muted(muted_channels() ^ (1 << c)); }
// Plays channel c alone; on the channel already playing alone, every channel again.
function solo_channel(c) {
  var alone = (every_channel() & ~(1 << c)) >>> 0;
  set_muted(muted_channels() === alone ? 0 : alone);
}

function channel_button(kind, text, c) {
  var button = document.createElement('button');
  button.type = 'button';
  button.className = kind;
  button.setAttribute('aria-pressed', 'false');
  button.appendChild(document.createTextNode(text));
  var rest = document.createElement('span');
  rest.className = 'visually-hidden';
  rest.textContent = ' channel ' + (c + 1);
  button.appendChild(rest);
  return button;
}

function build_channel_buttons(channels) {
  var line = element('channel-buttons');
  line.textContent = '';
  channelButtons = [];
  var corner = document.createElement('span');
  corner.className = 'row-number';
  line.appendChild(corner);
  for (var c = 0; c < channels; ++c) {
    var cell = document.createElement('span');
    cell.className = 'cell';
    var mute = channel_button('mute', 'Mute', c), solo = channel_button('solo', 'Solo', c);
    mute.addEventListener('click', toggle_channel.bind(null, c));
    solo.addEventListener('click', solo_channel.bind(null, c));
    cell.appendChild(mute);
    cell.appendChild(solo);
    line.appendChild(cell);
    channelButtons.push({ mute: mute, solo: solo });
  }
}

function show_muted() {
  var channels = current < 0 ? 0 : muted_channels();
  if (channels === shownMuted) return;
  shownMuted = channels;
  var all = every_channel(), list = [];
  for (var c = 0; c < channelButtons.length; ++c) {
    var off = (channels >>> c & 1) === 1;
    if (off) list.push(c + 1);
    channelButtons[c].mute.setAttribute('aria-pressed', String(off));
    channelButtons[c].solo.setAttribute('aria-pressed', String(channels === (all & ~(1 << c)) >>> 0));
    meterBars[c].parentNode.classList.toggle('muted', off);
    for (var r = 0; r < rowLines.length; ++r) rowLines[r].cells[c].classList.toggle('muted', off);
  }
  element('unmute-all').disabled = channels === 0;
  element('muted-list').textContent = channels === 0 ? 'Every channel sounds.'
    : channels === all ? 'Every channel is muted.' : 'Muted: ' + list.join(', ') + '.';
}

// A converted cell as trackers write it: note, sample, effect and parameter ("C-2 01 C40").
function cell_text(bytes, at) {
  var sample = bytes[at], note = bytes[at + 1], command = bytes[at + 2], parameter = bytes[at + 3];
  var noteText = '---';
  // Note 24 is the tracker's C-1 (period 856); the table's lowest octave has no digit of its own.
  if (note < 84) noteText = NoteNames[note % 12] + (note < 12 ? '-' : String(Math.floor(note / 12) - 1));
  var sampleText = sample ? (sample < 10 ? '0' : '') + sample : '..';
  var effectText = command || parameter ? Hex[command] + Hex[parameter >> 4] + Hex[parameter & 15] : '...';
  return noteText + ' ' + sampleText + ' ' + effectText;
}

function fill_pattern_view(pattern, row) {
  var start = Module._web_player_pattern(pattern);
  var bytes = Module.HEAPU8;
  for (var r = 0; r < rowLines.length; ++r) {
    var shown = row - RowsAround + r, line = rowLines[r];
    var inside = start && shown >= 0 && shown < 64;
    line.number.textContent = inside ? (shown < 10 ? '0' : '') + shown : '';
    for (var ch = 0; ch < viewChannels; ++ch)
      line.cells[ch].textContent = inside ? cell_text(bytes, start + (shown * viewChannels + ch) * 4) : '';
  }
}

function show_playlist() {
  var list = element('playlist');
  list.textContent = '';
  playlist.forEach(function(entry, index) {
    var item = document.createElement('li');
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'entry';
    button.textContent = entry.name;
    if (index === current) button.setAttribute('aria-current', 'true');
    button.addEventListener('click', function() { go_to(index); });
    item.appendChild(button);
    list.appendChild(item);
  });
}

// Brings the page up to the player's state; after every action and on every animation frame.
function refresh() {
  var state = Module._web_player_state();
  var waiting = state === Playing && held_by_browser();
  var name = current >= 0 ? playlist[current].name : '';
  var stateName = waiting ? 'waiting' : ['stopped', 'playing', 'paused'][state];
  if (stateName !== shownState) {
    if (stateName === 'stopped' && Module._web_player_finished()) {
      if (current + 1 < playlist.length) {
        go_to(current + 1);
        state = Module._web_player_state();
        stateName = ['stopped', 'playing', 'paused'][state];
      } else {
        say('Finished ' + name + '.');
      }
    }
    if (waiting) say(name + ' is ready: click Play to hear it.');
    else if (shownState === 'waiting' && stateName === 'playing') say('Playing ' + name + '.');
    shownState = stateName;
  }
  document.body.dataset.state = stateName;
  if (Module._web_player_finished()) document.body.dataset.finished = '1';
  else delete document.body.dataset.finished;
  buttons.play.disabled = current < 0 || (state === Playing && !waiting);
  buttons.pause.disabled = state !== Playing || waiting;
  buttons.stop.disabled = state === Stopped;
  buttons.previous.disabled = current <= 0;
  buttons.next.disabled = current < 0 || current + 1 >= playlist.length;
  show_muted();
  if (current >= 0 && state !== Stopped) show_place();
  else if (current >= 0) for (var c = 0; c < meterBars.length; ++c) meterBars[c].style.transform = 'scaleX(0)';
}

function update() {
  refresh();
  requestAnimationFrame(update);
}
// A hidden tab has no animation frames: the end of a song and the next one of the list are
// still seen to, a few times a second (as often as the browser lets the timer run).
setInterval(function() { if (document.hidden && document.body.dataset.ready) refresh(); }, 250);

// Seeks to `ms` of the song: exactly, by replaying it silently up to that sample.
function seek(ms) {
  if (current < 0) return;
  var length = Module._web_player_length_ms();
  ms = Math.max(0, Math.min(length, Math.round(ms)));
  Module._web_player_seek(Math.round(ms * SampleRate / 1000));
  progress.value = ms;
  refresh();
  show_place();
}

// Stereo separation, interpolation and the Amiga it sounds like: the song goes on from the
// sample heard as if it had played that way from its start.
var separation = element('separation'), interpolation = element('interpolation'), amigaModel = element('amiga-model');
function show_separation() {
  var text = separation.value + ' %' + (+separation.value === 0 ? ' (mono)' : '');
  element('separation-shown').textContent = text;
  separation.setAttribute('aria-valuetext', text);
}
function apply_sound() {
  show_separation();
  Module._web_player_set_sound(+separation.value, +interpolation.value, +amigaModel.value);
  refresh();
  if (current >= 0) show_place();
}
// The replayer's rules: the song is measured again, and goes on from the sample heard.
var rules = element('rules');
rules.addEventListener('change', function() {
  Module._web_player_set_rules(+rules.value);
  if (current >= 0) progress.max = Module._web_player_length_ms();
  refresh();
  if (current >= 0) show_place();
});
separation.addEventListener('input', show_separation);
separation.addEventListener('change', apply_sound);
interpolation.addEventListener('change', apply_sound);
amigaModel.addEventListener('change', apply_sound);


buttons.play.addEventListener('click', play);
buttons.pause.addEventListener('click', pause);
buttons.stop.addEventListener('click', function() {
  Module._web_player_stop();
  say('Stopped.');
  refresh();
  if (current >= 0) show_place();
});
buttons.previous.addEventListener('click', function() { go_to(current - 1); });
buttons.next.addEventListener('click', function() { go_to(current + 1); });
progress.addEventListener('input', function() { dragging = true; });
progress.addEventListener('change', function() { dragging = false; seek(+progress.value); });
progress.addEventListener('keydown', function(event) {
  var step = { ArrowLeft: -5000, ArrowDown: -5000, ArrowRight: 5000, ArrowUp: 5000, PageDown: -30000, PageUp: 30000 }[event.key];
  if (step === undefined) return;
  event.preventDefault();
  seek(+progress.value + step);
});
// Space plays and pauses, except where it already does something: on a button, a link or a
// field that takes text.
document.addEventListener('keydown', function(event) {
  if (event.key !== ' ' || event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
  var target = event.target;
  var own = target.closest && target.closest('button, a, select, textarea, input:not([type=range])');
  if (own) return;
  event.preventDefault();
  if (Module._web_player_state() === Playing && !held_by_browser()) pause();
  else play();
});
// 1 to 9 and 0 mute and unmute channels 1 to 10 (a key past the song's channels does nothing)
// and ! unmutes them all, as in modplay; not in a field that takes text.
document.addEventListener('keydown', function(event) {
  if (event.repeat || event.ctrlKey || event.altKey || event.metaKey || current < 0) return;
  var digit = '1234567890'.indexOf(event.key);
  if (digit < 0 && event.key !== '!') return;
  var target = event.target;
  if (target.closest && target.closest('select, textarea, input:not([type=range]), [contenteditable]')) return;
  event.preventDefault();
  if (event.key === '!') set_muted(0);
  else if (digit < viewChannels) toggle_channel(digit);
});
element('unmute-all').addEventListener('click', function() { set_muted(0); });
var chooser = element('choose');
chooser.addEventListener('change', function(event) {
  take(event.target.files);
  // The same file chosen again is a change too.
  chooser.value = '';
});
// Files dropped anywhere on the page are taken; whatever is dropped, the browser never opens it
// in place of the page.
var drop = element('drop');
function dragging_files(event) {
  return event.dataTransfer && Array.prototype.indexOf.call(event.dataTransfer.types || [], 'Files') >= 0;
}
document.addEventListener('dragover', function(event) {
  event.preventDefault();
  if (!dragging_files(event)) { event.dataTransfer.dropEffect = 'none'; return; }
  event.dataTransfer.dropEffect = 'copy';
  drop.classList.add('over');
});
document.addEventListener('dragleave', function(event) {
  // Only when the drag leaves the window (it comes into no other element of the page).
  if (!event.relatedTarget) drop.classList.remove('over');
});
document.addEventListener('drop', function(event) {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer && event.dataTransfer.files.length) take(event.dataTransfer.files);
});

// A touch screen (the main pointer is a finger, or the page has been touched): the keys'
// help is left out.
function note_touch() { document.body.dataset.touch = '1'; }
if (window.matchMedia('(pointer: coarse)').matches) note_touch();
window.addEventListener('touchstart', note_touch, { passive: true, capture: true });

load_player();
