// The show page over a throttled link in headless Chromium: the bytes that came over the wire
// for everything the page fetched (DevTools' encodedDataLength) and the time from navigation
// to a ready Start button, for two servers of the same kind of site, in alternating runs.
//   node tests/web/measure_transfer.js RUNS SITE_A SERVER_A SITE_B SERVER_B
// SERVER is "plain" (Python's http.server, as the site was served before) or "site"
// (scripts/serve-web.py). The link: 10 Mbit/s down, 20 ms latency, no cache.
'use strict';
const path = require('path');
const { Browser, serve } = require('./browser.js');

async function once(url) {
  const browser = await Browser.launch({ autoplay: true });
  try {
    const page = await browser.newPage();
    await page.send('Network.setCacheDisabled', { cacheDisabled: true });
    await page.send('Network.emulateNetworkConditions', { offline: false, latency: 20, downloadThroughput: 10e6 / 8, uploadThroughput: 10e6 / 8 });
    let wire = 0;
    const encodings = {};
    const names = new Map();
    browser.on((m) => {
      if (m.sessionId !== page.sessionId) return;
      if (m.method === 'Network.responseReceived') {
        names.set(m.params.requestId, path.basename(new URL(m.params.response.url).pathname));
        const h = m.params.response.headers;
        encodings[names.get(m.params.requestId)] = h['Content-Encoding'] || h['content-encoding'] || 'identity';
      }
      if (m.method === 'Network.loadingFinished') wire += m.params.encodedDataLength;
    });
    const begun = Date.now();
    await page.send('Page.navigate', { url: url + 'index.html' });
    await page.waitFor('document.body && document.body.dataset.ready', 60000, 'Start to be ready');
    const ms = Date.now() - begun;
    return { ms, wire, encodings };
  } finally {
    await browser.close();
  }
}

(async () => {
  const [runs, siteA, serverA, siteB, serverB] = process.argv.slice(2);
  const servers = [];
  for (const [site, kind] of [[siteA, serverA], [siteB, serverB]])
    servers.push(await serve(path.resolve(site), { plain: kind === 'plain' }));
  const results = [[], []];
  try {
    for (let r = 0; r < Number(runs); ++r)
      for (const k of r % 2 ? [1, 0] : [0, 1]) results[k].push(await once(servers[k].url));
  } finally {
    servers.forEach((s) => s.stop());
  }
  const median = (v) => { const s = v.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
  results.forEach((rs, k) => {
    const ms = rs.map((r) => r.ms);
    console.log(`${k ? 'B' : 'A'} (${[serverA, serverB][k]}): Start ready in median ${median(ms)} ms (${Math.min(...ms)}-${Math.max(...ms)}), ` +
                `${median(rs.map((r) => r.wire))} bytes over the wire; encodings ${JSON.stringify(rs[0].encodings)}`);
  });
  const ratio = (f) => (median(results[1].map(f)) / median(results[0].map(f))).toFixed(3);
  console.log(`B / A: time ${ratio((r) => r.ms)}, bytes ${ratio((r) => r.wire)}`);
})().catch((e) => { console.error(e); process.exit(1); });
