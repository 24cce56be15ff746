// Mute and Volume, on both pages: they act on the sound output's gain (Module.outputGain, which
// the SDL layer puts between the sound and the speakers), never on what the mixer makes.
var OutputVolume = (function() {
  var muteButton = document.getElementById('mute');
  var volumeSlider = document.getElementById('volume');
  function apply() {
    var gain = window.Module && Module.outputGain;
    if (gain) gain.gain.value = muteButton.getAttribute('aria-pressed') === 'true' ? 0 : volumeSlider.value / 100;
  }
  muteButton.addEventListener('click', function() {
    var muted = muteButton.getAttribute('aria-pressed') !== 'true';
    muteButton.setAttribute('aria-pressed', String(muted));
    muteButton.textContent = muted ? 'Unmute' : 'Mute';
    apply();
  });
  volumeSlider.addEventListener('input', apply);
  return { apply: apply };
})();
