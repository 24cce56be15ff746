// How busy the show page keeps Chromium's main thread, without the tests' own recording in the
// page: 6 s of the running show, Chromium's TaskDuration and ScriptDuration over wall time, and
// the page's own figures for drawing and presenting a frame. A figure, not a test.
//   node tests/web/measure_busy.js SITE_DIR [RUNS]
'use strict';
const { Browser, serve } = require('./browser.js');

async function once(url) {
  const browser = await Browser.launch({ autoplay: true });
  try {
    const page = await browser.newPage();
    await page.goto(url + 'index.html');
    await page.waitFor('document.body.dataset.ready', 20000, 'the show to load');
    await page.click('#start');
    await page.waitFor('Module.audioClock && Module.audioClock.buffers > 20', 5000, 'the show to run');
    await page.send('Performance.enable');
    const m0 = await page.send('Performance.getMetrics');
    await new Promise((r) => setTimeout(r, 6000));
    const m1 = await page.send('Performance.getMetrics');
    const value = (m, name) => m.metrics.find((x) => x.name === name).value;
    const share = (name) => (value(m1, name) - value(m0, name)) / (value(m1, 'Timestamp') - value(m0, 'Timestamp'));
    const present = await page.eval('Module._web_show_present_cost_ms()');
    return { busy: share('TaskDuration'), scripts: share('ScriptDuration'), present };
  } finally {
    await browser.close();
  }
}

(async () => {
  const site = process.argv[2];
  const runs = Number(process.argv[3] || 3);
  const server = await serve(site);
  try {
    for (let i = 0; i < runs; ++i) {
      const r = await once(server.url);
      console.log(`main thread busy ${(100 * r.busy).toFixed(2)} % (scripts ${(100 * r.scripts).toFixed(2)} %), present ${r.present.toFixed(2)} ms a frame`);
    }
  } finally {
    server.stop();
  }
})().catch((error) => { console.error(error); process.exit(1); });
