// From the click on Start to the show's first frame in headless Chromium, against a bare page
// that on a click opens an audio context, starts a 2048-sample buffer and draws one 640x480
// picture on the next animation frame; alternating runs, each in a fresh browser. The show's
// time is split at its marks: main called, the first sound buffer queued, the first frame.
//   node tests/web/measure_first_frame.js SITE RUNS
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Browser, serve } = require('./browser.js');

const Bare = `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>bare</title></head><body>
<button type="button" id="start">Start</button><canvas id="screen" width="640" height="480"></canvas>
<script>
document.getElementById('start').addEventListener('click', function() {
  var clicked = performance.now();
  var context = new AudioContext();
  var buffer = context.createBuffer(1, 2048, 44100);
  var source = context.createBufferSource();
  source.buffer = buffer; source.connect(context.destination); source.start(context.currentTime);
  var canvas = document.getElementById('screen').getContext('2d');
  requestAnimationFrame(function() {
    var image = new ImageData(640, 480);
    for (var i = 0; i < image.data.length; i += 4) { image.data[i] = i & 255; image.data[i + 3] = 255; }
    canvas.putImageData(image, 0, 0);
    window.firstFrame = performance.now() - clicked;
  });
});
</script></body></html>`;

async function bare(url) {
  const browser = await Browser.launch({ autoplay: true });
  try {
    const page = await browser.newPage();
    await page.goto(url + 'bare.html');
    await page.click('#start');
    await page.waitFor('window.firstFrame !== undefined', 5000, 'the bare page\'s frame');
    return { first: await page.eval('firstFrame') };
  } finally {
    await browser.close();
  }
}

async function show(url) {
  const browser = await Browser.launch({ autoplay: true });
  try {
    const page = await browser.newPage();
    await page.goto(url + 'index.html');
    await page.waitFor('document.body.dataset.ready', 20000, 'the show to load');
    await page.eval(`(() => {
      window.marks = {};
      document.getElementById('start').addEventListener('click', () => { marks.clicked = performance.now(); }, true);
      const main = Module.callMain;
      Module.callMain = (args) => { marks.mainIn = performance.now(); const r = main(args); marks.mainOut = performance.now(); return r; };
      Module.onAudioBuffer = () => { if (marks.buffer === undefined) marks.buffer = performance.now(); };
      Module.onFrame = () => { if (marks.frame === undefined) marks.frame = performance.now(); };
    })()`);
    await page.click('#start');
    await page.waitFor('window.marks.frame !== undefined', 5000, 'the first frame');
    const m = await page.eval('marks');
    return { first: m.frame - m.clicked, main: m.mainOut - m.clicked, buffer: m.buffer - m.clicked };
  } finally {
    await browser.close();
  }
}

(async () => {
  const [site, runs] = process.argv.slice(2);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'web-first-frame-'));
  for (const name of fs.readdirSync(site)) fs.copyFileSync(path.join(site, name), path.join(folder, name));
  fs.writeFileSync(path.join(folder, 'bare.html'), Bare);
  const server = await serve(folder);
  const results = { show: [], bare: [] };
  try {
    for (let r = 0; r < Number(runs); ++r)
      for (const kind of r % 2 ? ['bare', 'show'] : ['show', 'bare']) results[kind].push(await (kind === 'show' ? show : bare)(server.url));
  } finally {
    server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const median = (v) => { const s = v.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
  const figure = (v) => `${median(v).toFixed(0)} ms (${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)})`;
  console.log(`bare page: click to first frame ${figure(results.bare.map((r) => r.first))}`);
  console.log(`show: click to main returned ${figure(results.show.map((r) => r.main))}, to the first sound buffer ${figure(results.show.map((r) => r.buffer))}, ` +
              `to the first frame ${figure(results.show.map((r) => r.first))}`);
})().catch((e) => { console.error(e); process.exit(1); });
