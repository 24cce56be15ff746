// The show page: loads the show's WebAssembly (showing the download's progress), starts it from
// the start button (a user gesture, which browsers ask for before sound may play), sizes the
// picture to the window, and after the end offers to watch it again.
'use strict';
var startButton = document.getElementById('start');
var stopButton = document.getElementById('stop');
var againButton = document.getElementById('again');
var fullscreenButton = document.getElementById('fullscreen');
var loading = document.getElementById('loading');
var message = document.getElementById('message');
var room = document.getElementById('room');
var stage = document.getElementById('stage');
var touchKeys = document.getElementById('touchkeys');
var screen = document.getElementById('screen');

var RunningText = 'The show is on. Select the picture for its keys; Stop or Escape ends it.';
var TouchRunningText = 'The show is on. The buttons below the picture act on it; Stop ends it.';

// The show's own keys, by the DOM's key code: Return, Escape, Space, Up, Down, F1 to F4.
var ShowKeys = [13, 27, 32, 38, 40, 112, 113, 114, 115];

// --- The picture's size -------------------------------------------------------------------
// The largest 4:3 size that fits the room left by the controls (the whole screen in full
// screen), at a whole-number scale of 640x480 where one fits; the browser scales the canvas
// without smoothing, so doubled pixels and the half-bright lines stay sharp.
function layout() {
  var full = document.fullscreenElement === stage;
  var width = full ? window.innerWidth : room.clientWidth;
  var height = full ? window.innerHeight : room.clientHeight;
  var fit = Math.min(width / 640, height / 480);
  var scale = fit >= 1 ? Math.floor(fit) : Math.max(fit, 0.1);
  stage.style.setProperty('--picture-width', (640 * scale) + 'px');
  stage.style.setProperty('--picture-height', (480 * scale) + 'px');
  stage.dataset.scale = String(scale);
}
// The room changes with the window and with what the controls and messages take.
window.addEventListener('resize', layout);
if (window.ResizeObserver) new ResizeObserver(layout).observe(room);
document.addEventListener('fullscreenchange', function() {
  layout();
  if (document.fullscreenElement === stage) screen.focus();
});
layout();

// --- Keys and taps ------------------------------------------------------------------------
// SDL listens on the canvas alone; of what reaches it, only the show's keys go on to SDL
// (without Ctrl, Alt or the system key), so Tab, F5 and the browser's shortcuts keep working.
function keepKey(event) {
  if (event.target !== screen) return;
  var showKey = ShowKeys.indexOf(event.keyCode) >= 0 && !event.ctrlKey && !event.altKey && !event.metaKey;
  if (!showKey) event.stopImmediatePropagation();
}
['keydown', 'keyup', 'keypress'].forEach(function(type) { window.addEventListener(type, keepKey, true); });

// On a touch screen a tap on the picture does nothing (Stop ends the show): the touch, and
// the mouse events the browser makes of it, never reach SDL.
var lastTouch = -1e9;
function keepTouch(event) {
  if (event.target !== screen) return;
  lastTouch = performance.now();
  event.stopImmediatePropagation();
  if (!touchSeen) noteTouch();
}
function keepMouse(event) {
  if (event.target !== screen) return;
  var fromTouch = (event.sourceCapabilities && event.sourceCapabilities.firesTouchEvents) ||
                  performance.now() - lastTouch < 1000;
  if (fromTouch) event.stopImmediatePropagation();
}
['touchstart', 'touchmove', 'touchend', 'touchcancel'].forEach(function(type) {
  window.addEventListener(type, keepTouch, { capture: true, passive: true });
});
['mousedown', 'mouseup'].forEach(function(type) { window.addEventListener(type, keepMouse, true); });

// A touch screen: the main pointer is a finger, or the page has been touched.
var touchSeen = false;
function touchScreen() { return touchSeen || window.matchMedia('(pointer: coarse)').matches; }
function showTouchKeys() {
  if (touchScreen()) document.body.dataset.touch = '1';
  touchKeys.hidden = !(touchScreen() && document.body.dataset.running);
  layout();
}
function noteTouch() {
  touchSeen = true;
  document.body.dataset.touch = '1';
  if (document.body.dataset.running) showTouchKeys();
}
window.addEventListener('touchstart', noteTouch, { passive: true, capture: true });
// The keys' help is left out on a touch screen from the start.
if (touchScreen()) document.body.dataset.touch = '1';
touchKeys.addEventListener('click', function(event) {
  var key = event.target.dataset && event.target.dataset.key;
  if (key && Module._web_show_key) Module._web_show_key(Number(key));
});

// --- Loading ------------------------------------------------------------------------------
function say(text) { message.textContent = text; }

// Why the show cannot run, beside the start button (announced at once); the status line is left
// empty, so that the reason is said once.
function failed(text) {
  say('');
  document.getElementById('failure').textContent = text;
  startButton.textContent = 'Not available';
  startButton.disabled = true;
  loading.hidden = true;
  document.body.dataset.failed = '1';
}

// The WebAssembly is fetched here rather than by the loader, to show how much has come and to
// say plainly what went wrong when it does not load.
function fetchWasm(imports, done) {
  var wasm = site_file('demo.wasm');
  fetch(wasm.url).then(function(response) {
    if (!response.ok) throw new Error('the server answered ' + response.status + ' ' + response.statusText + ' for demo.wasm');
    // The bytes read are the file's as the build wrote it, however the server compressed them:
    // its size comes with the page. A compressed answer's own length is not that of the bytes
    // read.
    var total = wasm.bytes || (response.headers.get('Content-Encoding') ? 0 : Number(response.headers.get('Content-Length')) || 0);
    if (!response.body || !total) return response.arrayBuffer();
    var reader = response.body.getReader();
    var parts = [], received = 0;
    return (function more() {
      return reader.read().then(function(step) {
        if (step.done) return new Blob(parts).arrayBuffer();
        parts.push(step.value);
        received += step.value.length;
        loading.value = Math.min(100, Math.floor(100 * received / total));
        startButton.textContent = 'Loading… ' + loading.value + ' %';
        return more();
      });
    })();
  }).then(function(bytes) {
    return WebAssembly.instantiate(bytes, imports);
  }).then(function(result) {
    done(result.instance, result.module);
  }).catch(function(error) {
    failed('The show could not be loaded: ' + (error && error.message ? error.message : error) +
           '. Reload the page to try again.');
  });
  return {};
}

function makeModule() {
  // The picture is opaque: its canvas needs no alpha (SDL's display later gets this context).
  screen.getContext('2d', { alpha: false });
  return {
    canvas: screen,
    keyboardListeningElement: screen,
    // The program's prompt line for a terminal (an empty line) has no use here.
    print: function(text) { if (text !== '') console.log(text); },
    printErr: function(text) { console.warn(text); },
    instantiateWasm: fetchWasm,
    onRuntimeInitialized: function() {
      loading.hidden = true;
      if (document.body.dataset.again) { begin(); return; }
      startButton.textContent = 'Start';
      startButton.disabled = false;
      say('Ready. Start plays the show with its music.');
      document.body.dataset.ready = '1';
    },
    onAudioOutput: function() { OutputVolume.apply(); },
    onShowEnded: function(text) {
      delete document.body.dataset.running;
      document.body.dataset.ended = '1';
      say(text);
      stopButton.hidden = true;
      againButton.hidden = false;
      fullscreenButton.disabled = true;
      showTouchKeys();
      if (document.fullscreenElement) document.exitFullscreen();
      if (document.activeElement === screen || document.activeElement === stopButton) againButton.focus();
    },
    onAbort: function(what) {
      delete document.body.dataset.running;
      failed('The show stopped with an error: ' + what);
    },
  };
}

function load() {
  if (location.protocol === 'file:') {
    failed('This page has been opened as a file; browsers load its WebAssembly only from a web server. ' +
           'Run scripts/run-web.sh and open the address it prints.');
    return;
  }
  if (typeof WebAssembly !== 'object') {
    failed('This browser cannot run WebAssembly, which the show needs.');
    return;
  }
  // The program's JavaScript runs in a scope of its own, so that watching again starts from
  // a state of its own too (run as a page script again, it would keep the last run's state).
  window.Module = makeModule();
  fetch(site_file('demo.js').url).then(function(response) {
    if (!response.ok) throw new Error('the server answered ' + response.status + ' ' + response.statusText + ' for demo.js');
    return response.text();
  }).then(function(source) {
    new Function('Module', source + '\n//# sourceURL=demo.js')(window.Module);
  }).catch(function(error) {
    failed('The show could not be loaded: ' + (error && error.message ? error.message : error) +
           '. Reload the page to try again.');
  });
}

function begin() {
  document.body.dataset.running = '1';
  delete document.body.dataset.ended;
  startButton.hidden = true;
  againButton.hidden = true;
  stopButton.hidden = false;
  fullscreenButton.disabled = false;
  say(touchScreen() ? TouchRunningText : RunningText);
  showTouchKeys();
  if (!touchScreen()) screen.focus();
  Module.callMain([]);
}

startButton.addEventListener('click', begin);
stopButton.addEventListener('click', function() { Module._web_show_key(27); });

// Watching again runs a fresh copy of the program (every table and the music as at the first
// start) on a fresh canvas, so nothing of the last run's listeners stays on it; the browser
// has the files from the first time.
againButton.addEventListener('click', function() {
  var fresh = screen.cloneNode(false);
  screen.parentNode.replaceChild(fresh, screen);
  screen = fresh;
  againButton.hidden = true;
  delete document.body.dataset.ended;
  delete document.body.dataset.ready;
  document.body.dataset.again = '1';
  say('Loading…');
  load();
});

fullscreenButton.addEventListener('click', function() {
  if (stage.requestFullscreen) stage.requestFullscreen();
});

load();
