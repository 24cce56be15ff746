// Debian's Chromium, headless, driven over the DevTools protocol through a pipe (file
// descriptors 3 and 4, one JSON message per NUL-terminated record), and the site's own server
// (scripts/serve-web.py) for the pages. No outside packages.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const ChromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

const SiteServer = path.join(__dirname, '..', '..', 'scripts', 'serve-web.py');

// Serves `folder` on 127.0.0.1 at a free port as scripts/run-web.sh serves the site (options.plain:
// with Python's plain static server instead, which knows no compression and no caching rules);
// resolves to { url, stop }.
function serve(folder, options = {}) {
  return new Promise((resolve, reject) => {
    const args = options.plain ? ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'] : ['-u', SiteServer, '0', path.resolve(folder)];
    const server = spawn('python3', args, { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the static server did not start: ' + seen)), 10000);
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const found = /port (\d+)/.exec(seen);
      if (found) {
        clearTimeout(timer);
        resolve({ url: `http://127.0.0.1:${found[1]}/`, stop: () => server.kill() });
      }
    });
    server.stderr.on('data', () => {});  // one log line per request
    server.on('exit', (code) => reject(new Error('the static server exited with ' + code)));
  });
}

class Browser {
  // options.autoplay: let sound start without a user gesture.
  static async launch(options = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-profile-'));
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows', '--disable-dev-shm-usage',
      `--user-data-dir=${profile}`, '--remote-debugging-pipe', '--window-size=800,700',
    ];
    // Chromium's sandbox cannot run as root (CI runs as root); otherwise it stays on.
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    if (options.autoplay) args.push('--autoplay-policy=no-user-gesture-required');
    // options.background: a hidden page is treated as browsers treat it (timers slowed).
    if (options.background)
      for (const flag of ['--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                          '--disable-backgrounding-occluded-windows'])
        args.splice(args.indexOf(flag), 1);
    // options.args: more switches; options.env: more environment (such as a HOME of its own).
    args.push(...(options.args || []), 'about:blank');
    const child = spawn(ChromiumPath, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
                                             env: { ...process.env, ...(options.env || {}) } });
    const browser = new Browser(child, profile);
    await browser.send('Target.setDiscoverTargets', { discover: true });
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.pages = [];
    this.stderr = '';
    child.stderr.on('data', (chunk) => { this.stderr = (this.stderr + chunk).slice(-4000); });
    let buffered = Buffer.alloc(0);
    child.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      let end;
      while ((end = buffered.indexOf(0)) >= 0) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        this.dispatch(message);
      }
    });
    child.on('exit', () => {
      for (const { reject } of this.pending.values()) reject(new Error('chromium exited: ' + this.stderr));
      this.pending.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    for (const listener of this.listeners.slice()) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  on(listener) { this.listeners.push(listener); }
  off(listener) { this.listeners = this.listeners.filter((l) => l !== listener); }

  async newPage() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId);
    page.targetId = targetId;
    this.pages.push(page);
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    await page.send('Network.enable');
    return page;
  }

  async close() {
    try { await this.send('Browser.close'); } catch (e) { /* already gone */ }
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) return resolve();
      const timer = setTimeout(() => { this.child.kill('SIGKILL'); resolve(); }, 5000);
      this.child.on('exit', () => { clearTimeout(timer); resolve(); });
    });
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.console = [];
    this.errors = [];
    this.requests = [];  // every URL the page asked for
    browser.on((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Runtime.consoleAPICalled')
        this.console.push(message.params.args.map((a) => a.value !== undefined ? a.value : a.description).join(' '));
      if (message.method === 'Runtime.exceptionThrown') this.errors.push(message.params.exceptionDetails);
      if (message.method === 'Network.requestWillBeSent') this.requests.push(message.params.request.url);
    });
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  // Resolves once the page has loaded.
  async goto(url) {
    const loaded = new Promise((resolve) => {
      const listener = (message) => {
        if (message.sessionId === this.sessionId && message.method === 'Page.loadEventFired') {
          this.browser.off(listener);
          resolve();
        }
      };
      this.browser.on(listener);
    });
    await this.send('Page.navigate', { url });
    await loaded;
  }

  // The value of a JavaScript expression in the page (promises awaited); options.userGesture
  // runs it as if the user had just clicked.
  async eval(expression, options = {}) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true,
                                                        userGesture: !!options.userGesture });
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      throw new Error('in the page: ' + (details.exception ? details.exception.description : details.text));
    }
    return result.result.value;
  }

  // Waits until the expression is true; throws after `timeoutMs`.
  async waitFor(expression, timeoutMs, what) {
    const begun = Date.now();
    for (;;) {
      if (await this.eval(`!!(${expression})`)) return;
      if (Date.now() - begun > timeoutMs) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what || expression}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // A real click (a user gesture for the browser) at the middle of the element.
  async click(selector) {
    const box = await this.eval(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
                                        return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  }

  // A key press as the keyboard gives it (keyCode as the DOM names it).
  async key(name, keyCode) {
    for (const type of ['rawKeyDown', 'keyUp'])
      await this.send('Input.dispatchKeyEvent', { type, key: name, code: name, windowsVirtualKeyCode: keyCode,
                                                   nativeVirtualKeyCode: keyCode });
  }
}

// A PNG as Chromium's screenshots write it (8-bit RGB or RGBA, not interlaced), decoded to
// { width, height, rgba }.
function decode_png(bytes) {
  const zlib = require('zlib');
  let at = 8, width = 0, height = 0, channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6))
        throw new Error('a PNG that is not 8-bit RGB or RGBA without interlace');
      channels = body[9] === 6 ? 4 : 3;
    }
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rgba = new Uint8Array(width * height * 4);
  let previous = new Uint8Array(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Uint8Array.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      }
      line[i] = (line[i] + add) & 0xFF;
    }
    for (let x = 0; x < width; ++x) {
      for (let k = 0; k < 3; ++k) rgba[(y * width + x) * 4 + k] = line[x * channels + k];
      rgba[(y * width + x) * 4 + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    previous = line;
  }
  return { width, height, rgba };
}

// A screenshot of the page's viewport (CSS pixels at the page's scale factor), decoded.
Page.prototype.screenshot = async function(file) {
  const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
  const bytes = Buffer.from(data, 'base64');
  if (file) fs.writeFileSync(file, bytes);
  return decode_png(bytes);
};

// axe-core's findings in the page, run from the copy that the test set-up installed from npm
// (AXE_CORE names its axe.min.js): [{ id, impact, help, nodes }].
Page.prototype.axe = async function() {
  const source = process.env.AXE_CORE;
  if (!source || !fs.existsSync(source)) throw new Error('axe-core not found (AXE_CORE=' + source + '): run scripts/test-web.sh');
  if (!(await this.eval('typeof axe !== "undefined"'))) await this.eval(fs.readFileSync(source, 'utf8') + '; 0');
  return this.eval(`axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) =>
    ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')) })))`);
};

// Only the findings that count against a page: serious and critical ones.
Page.prototype.serious_findings = async function() {
  return (await this.axe()).filter((v) => v.impact === 'serious' || v.impact === 'critical');
};

// A new page as a phone shows it: `width` x `height` CSS pixels at 3 device pixels each, with a
// touch screen.
Browser.prototype.newPhonePage = async function(width, height) {
  const page = await this.newPage();
  await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 3, mobile: true });
  await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  return page;
};

// What a test throws when the page does not do what it should: its message is the whole report
// (anything else thrown is reported with its stack).
class Failure extends Error {}
function check(condition, message) { if (!condition) throw new Failure(message); }

// Runs `tests` ({ name: async ({ browser, url, work }) => note }) in order, or only those named in
// `only` when it names any, each in a fresh Chromium against `site` served here, and exits with
// status 1 if any failed. A test also fails when a page fetched from anywhere but the server or
// threw. Each prints "ok      NAME (S s): NOTE" or "FAILED  NAME: WHY". `prefix` names the
// temporary work folder that the tests share, `prepare(work)` fills it before the first test,
// and `autoplay(name)` says whether that test's browser lets sound start without a gesture.
async function run_each(tests, { site, only, prefix, prepare = () => {}, autoplay = () => true }) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  let failed = 0;
  try {
    prepare(work);
    const server = await serve(site);
    try {
      for (const [name, test] of Object.entries(tests)) {
        if (only.length && !only.includes(name)) continue;
        const browser = await Browser.launch({ autoplay: autoplay(name) });
        const begun = Date.now();
        try {
          const note = await test({ browser, url: server.url, work });
          const outside = browser.pages.flatMap((page) => page.requests)
            .filter((u) => !u.startsWith(server.url) && !/^(data|blob|about):/.test(u));
          check(outside.length === 0, 'the page fetched from outside: ' + outside.join(', '));
          const thrown = browser.pages.flatMap((page) => page.errors);
          check(thrown.length === 0, 'the page threw: ' + thrown.map((e) => e.exception ? e.exception.description : e.text).join('; '));
          console.log(`ok      ${name} (${((Date.now() - begun) / 1000).toFixed(1)} s): ${note}`);
        } catch (error) {
          failed++;
          console.log(`FAILED  ${name}: ${error instanceof Failure ? error.message : error.stack}`);
        } finally {
          await browser.close();
        }
      }
    } finally {
      server.stop();
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

function run_tests(tests, options) {
  run_each(tests, options).catch((error) => { console.error(error); process.exit(1); });
}

module.exports = { Browser, serve, decode_png, Failure, check, run_tests };
