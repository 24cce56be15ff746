// The show page: loads the show's WebAssembly, starts it from the start button (a user
// gesture, which browsers ask for before sound may play) and says when it has ended.
'use strict';
var startButton = document.getElementById('start');
var fullscreenButton = document.getElementById('fullscreen');
var message = document.getElementById('message');
var screen = document.getElementById('screen');

var Module = {
  canvas: screen,
  // The show writes every pixel of the picture area each frame: the browser's SDL need not
  // read the canvas back when the surface is locked.
  screenIsReadOnly: true,
  print: function(text) { console.log(text); },
  printErr: function(text) { console.warn(text); },
  onRuntimeInitialized: function() {
    startButton.textContent = 'Start';
    startButton.disabled = false;
    document.body.dataset.ready = '1';
  },
  onShowEnded: function(text) {
    message.textContent = text + ' Reload the page to watch it again.';
    fullscreenButton.disabled = true;
    if (document.fullscreenElement) document.exitFullscreen();
    document.body.dataset.ended = '1';
  },
  onAbort: function(what) {
    message.textContent = 'The show stopped with an error: ' + what;
  },
};

startButton.addEventListener('click', function() {
  startButton.disabled = true;
  startButton.blur();
  fullscreenButton.disabled = false;
  message.textContent = 'Keys: Return, Space, Up, Down, F1 to F4. Escape or a click on the picture ends the show.';
  Module.callMain([]);
});

fullscreenButton.addEventListener('click', function() {
  fullscreenButton.blur();
  if (screen.requestFullscreen) screen.requestFullscreen();
});
