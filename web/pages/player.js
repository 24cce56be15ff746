// The module player page: hands a dropped or chosen file to the player's WebAssembly (the
// show's loader, replayer and mixer) and shows where the song is as it is heard.
'use strict';
var element = function(id) { return document.getElementById(id); };
var buttons = { play: element('play'), pause: element('pause'), stop: element('stop') };
var message = element('message');
var fileBytes = null;  // the file as read: every play from the start loads it afresh
var fileName = '';
var Stopped = 0, Playing = 1, Paused = 2;

var Module = {
  // The player needs SDL's audio only; the page's keys stay the page's.
  doNotCaptureKeyboard: true,
  print: function(text) { console.log(text); },
  printErr: function(text) { console.warn(text); },
  onRuntimeInitialized: function() {
    Module.callMain([]);
    message.textContent = 'Drop or choose a module.';
    document.body.dataset.ready = '1';
    requestAnimationFrame(update);
  },
};

function say(text, refused) {
  message.textContent = text;
  message.className = refused ? 'refused' : '';
}

// Copies the file into the player and has the loader take it; false (and the reason on the
// page) when it is refused.
function load() {
  var pointer = Module._web_player_buffer(fileBytes.length);
  if (!pointer) {
    say(fileName + ' is refused: too large for a MOD module (8 MiB at most).', true);
    return false;
  }
  Module.HEAPU8.set(fileBytes, pointer);
  if (!Module._web_player_load()) {
    say(fileName + ' is refused: ' + Module.UTF8ToString(Module._web_player_error()) + '.', true);
    return false;
  }
  element('title').textContent = Module.UTF8ToString(Module._web_player_title()) || '(no title)';
  element('channels').textContent = Module._web_player_channels();
  return true;
}

function play() {
  if (Module._web_player_state() === Stopped && !load()) return;
  if (!Module._web_player_play()) { say('The sound output cannot be opened.', true); return; }
  say('Playing ' + fileName + '.');
}

function take(file) {
  if (!file) return;
  fileName = file.name;
  file.arrayBuffer().then(function(buffer) {
    Module._web_player_stop();
    fileBytes = new Uint8Array(buffer);
    ['title', 'channels', 'order', 'pattern', 'row', 'time'].forEach(function(id) { element(id).textContent = '-'; });
    play();
  });
}

function clock(ms) {
  var seconds = Math.floor(ms / 1000);
  return Math.floor(seconds / 60) + ':' + (seconds % 60 < 10 ? '0' : '') + seconds % 60;
}

function update() {
  var state = Module._web_player_state();
  document.body.dataset.state = ['stopped', 'playing', 'paused'][state];
  buttons.play.disabled = !fileBytes || state === Playing;
  buttons.pause.disabled = state !== Playing;
  buttons.stop.disabled = state === Stopped;
  if (state !== Stopped) {
    var place = Module._web_player_place() >> 2;
    element('order').textContent = Module.HEAP32[place] + ' / ' + Module._web_player_orders();
    element('pattern').textContent = Module.HEAP32[place + 1];
    element('row').textContent = Module.HEAP32[place + 2];
    element('time').textContent = clock(Module.HEAP32[place + 3]) + ' / ' + clock(Module._web_player_length_ms());
  }
  requestAnimationFrame(update);
}

buttons.play.addEventListener('click', play);
buttons.pause.addEventListener('click', function() { Module._web_player_pause(); say('Paused.'); });
buttons.stop.addEventListener('click', function() { Module._web_player_stop(); say('Stopped.'); });
element('choose').addEventListener('change', function(event) { take(event.target.files[0]); });
var drop = element('drop');
drop.addEventListener('dragover', function(event) { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', function() { drop.classList.remove('over'); });
drop.addEventListener('drop', function(event) {
  event.preventDefault();
  drop.classList.remove('over');
  take(event.dataTransfer.files[0]);
});
