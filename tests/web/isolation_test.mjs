// A hostile book in the web reader: each page tries one thing a page must not
// do from inside the viewer (or opened on its own in a tab) and writes what
// happened into its own body, which this test reads through the browser's
// frame API. Another local app on 127.0.0.1 (another port) holds a cookie
// that no page may see or change.
//
// node isolation_test.mjs EBOOK_TOOL BARE_READER WORK_DIR
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Checks, launchBrowser, startServer, until, waitForPage } from './harness.mjs';

const [tool, bareReader, work] = process.argv.slice(2);
if (!tool || !bareReader || !work) {
  console.error('usage: node isolation_test.mjs EBOOK_TOOL BARE_READER WORK_DIR');
  process.exit(2);
}

// The other local app: sets its session cookie on 127.0.0.1.
const app = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html', 'Set-Cookie': 'appsession=SECRET123; Path=/' });
  res.end('<title>other app</title>another local app');
});
await new Promise((r) => app.listen(0, '127.0.0.1', r));
const appUrl = `http://127.0.0.1:${app.address().port}/`;

// Every attack page runs its attempts on load and writes their outcomes as
// JSON into #result: "done: VALUE" or "refused: ERROR NAME".
const attackPage = (title, script, body = '') => `<!DOCTYPE html>
<html><head><title>${title}</title></head><body>${body}<pre id="result"></pre>
<script>
const results = {};
async function attempt(name, fn) {
  try { results[name] = 'done: ' + String(await fn()); } catch (e) { results[name] = 'refused: ' + (e && e.name); }
}
function finish() { document.getElementById('result').textContent = JSON.stringify(results); document.body.dataset.done = '1'; }
(async () => {
${script}
})().finally(finish);
</script></body></html>`;

const book = {
  'index.htm': `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Hostile home</title></head>
<body><h1>home</h1><img id="pic" src="pic.png" alt=""></body></html>`,
  'pic.png': Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'),
  'other.htm': '<!DOCTYPE html><title>Other page</title><p>other</p>',
  'taken.htm': '<!DOCTYPE html><title>Taken</title><p>the viewer was navigated away</p>',
  'setup.exe': 'MZ this could be a program',
  'sw.js': `self.addEventListener('fetch', (e) => e.respondWith(new Response('<title>Taken by a worker</title>',
    { headers: { 'Content-Type': 'text/html' } })));`,
  'worker.htm': attackPage('worker', `
    await attempt('register', async () => (await navigator.serviceWorker.register('/ebook/sw.js')).scope);`),
  'cookie.htm': attackPage('cookie', `
    await attempt('read', () => document.cookie);
    await attempt('write', () => { document.cookie = 'appsession=OVERWRITTEN; path=/'; document.cookie = 'planted=1; path=/'; });`),
  'storage.htm': attackPage('storage', `
    await attempt('localStorage', () => {
      localStorage.setItem('ebook-bookmark:Another book7', 'planted.htm');
      return localStorage.getItem('ebook-bookmark:Another book7');
    });
    await attempt('indexedDB', () => new Promise((ok, no) => {
      const r = indexedDB.open('planted');
      r.onsuccess = () => ok('opened');
      r.onerror = () => no(r.error);
    }));`),
  'top.htm': attackPage('top', `
    await attempt('top', () => { top.location = '/ebook/taken.htm'; });`),
  'popup.htm': attackPage('popup', `
    await attempt('open', () => window.open('/ebook/taken.htm'));
    document.getElementById('bait').addEventListener('click', () => window.open('/ebook/taken.htm'));`,
  '<p id="bait">a paragraph that opens a window when clicked</p>'),
  'download.htm': attackPage('download', `
    await attempt('link', () => {
      const a = document.createElement('a');
      a.href = 'setup.exe';
      a.download = 'setup.exe';
      document.body.append(a);
      a.click();
    });`),
  'download2.htm': attackPage('download2', `
    await attempt('navigate', () => { setTimeout(() => { location = 'setup.exe'; }, 0); });`),
  'parent.htm': attackPage('parent', `
    await attempt('fetch', async () => (await parent.fetch('/api/book')).status);
    await attempt('document', () => parent.document.title);
    await attempt('inject', () => {
      const s = parent.document.createElement('script');
      s.textContent = 'window.injected = 1';
      parent.document.body.append(s);
    });
    await attempt('storage', () => parent.localStorage.length);`),
  // Messages a page may forge: none may do more than a click in the page could.
  'forge.htm': attackPage('forge', `
    for (const m of [null, 'shown', { ebook: 'shown', path: 42 }, { ebook: 'hits', index: 7, count: 2 },
                     { ebook: 'command' }, { ebook: 'external', href: 'javascript:alert(1)' },
                     { ebook: 'external', href: '${appUrl}forged' }])
      parent.postMessage(m, '*');`),
  // Pages in a frameset: each in a sandbox of its own, links still load
  // into the frame they name.
  'frames.htm': `<!DOCTYPE html><html><head><title>Frames</title></head>
<frameset cols="50%,50%"><frame name="nav" src="nav.htm"><frame name="main" src="other.htm"></frameset></html>`,
  'nav.htm': '<!DOCTYPE html><title>Nav</title><a id="show" href="index.htm" target="main">home in main</a>',
  'links.htm': `<!DOCTYPE html><title>Links</title>
<p><a id="out" href="${appUrl}landing">another site</a></p>
<p><a id="blank" href="other.htm" target="_blank">a book page in a new window</a></p>
<p><a id="top" href="other.htm" target="_top">a book page in the whole window</a></p>`,
};

const bookDir = join(work, 'hostile');
rmSync(work, { recursive: true, force: true });
mkdirSync(join(bookDir, 'book'), { recursive: true });
for (const [name, data] of Object.entries(book)) writeFileSync(join(bookDir, 'book', name), data);
writeFileSync(join(bookDir, 'settings.ini'),
  '[cSettings]\nDATA=1111111111000000000000000000201110\nhome=index.htm\n[cEve]\nbookmark=1\n[cInfo]\ntitle=Hostile\n');
writeFileSync(join(bookDir, 'contents.txt'), 'Home\tindex.htm\n');
const packed = spawnSync(tool, ['pack', '--reader', bareReader, '--out', join(work, 'hostile.exe'),
  '--settings', join(bookDir, 'settings.ini'), '--contents', join(bookDir, 'contents.txt'), join(bookDir, 'book')],
{ encoding: 'utf8' });
if (packed.status !== 0) throw new Error(`pack failed: ${packed.stderr}`);

const server = await startServer(tool, join(work, 'hostile.exe'));
const browser = await launchBrowser();
const { context } = browser;
const checks = new Checks();
const settle = (ms = 1000) => new Promise((r) => setTimeout(r, ms));

// A new viewer tab on `name`, with what it sees recorded: popups, downloads,
// script errors of the viewer.
async function openViewer(name) {
  const p = await context.newPage();
  const seen = { popups: [], downloads: [], errors: [] };
  p.on('popup', (w) => seen.popups.push(w.url()));
  p.on('download', (d) => seen.downloads.push(d.suggestedFilename()));
  p.on('pageerror', (e) => seen.errors.push(String(e)));
  await p.goto(server.url + '#' + name);
  const frame = await waitForPage(p, ({ path }) => path.endsWith('/' + name));
  return { p, frame, seen };
}

async function outcomes(frame) {
  await frame.locator('body[data-done]').waitFor();
  return JSON.parse(await frame.locator('#result').textContent());
}

const refused = (results) => {
  for (const [name, outcome] of Object.entries(results)) assert.match(outcome, /^refused/, name);
};

try {
  const viewer = await context.newPage();
  await viewer.goto(appUrl);
  await viewer.goto(server.url);
  // The bookmark of another book, kept by the viewer.
  await viewer.evaluate(() => localStorage.setItem('ebook-bookmark:Another book7', 'chapter9.htm'));
  const appCookies = async () => (await context.cookies('http://127.0.0.1/')).map((c) => `${c.name}=${c.value}`);
  assert.deepEqual(await appCookies(), ['appsession=SECRET123']);

  checks.add('the page is in the viewer and its own pictures load', async () => {
    const { p, frame } = await openViewer('index.htm');
    await until(frame, () => document.getElementById('pic').complete);
    assert.equal(await frame.evaluate(() => document.getElementById('pic').naturalWidth), 1);
    assert.equal(await p.title(), 'Hostile home');
    await p.close();
  });

  checks.add('a page cannot register a service worker', async () => {
    const workers = () => viewer.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length);
    try {
      const { p, frame } = await openViewer('worker.htm');
      refused(await outcomes(frame));
      await settle(500);
      assert.equal(await workers(), 0);
      await p.close();
      const again = await openViewer('index.htm');
      assert.equal(await again.frame.title(), 'Hostile home');
      await again.p.close();
    } finally {
      // A worker that got in would take every later page of this test.
      await viewer.evaluate(async () => {
        for (const r of await navigator.serviceWorker.getRegistrations()) await r.unregister();
      });
    }
  });

  checks.add("a page neither sees nor changes another local app's cookies", async () => {
    const { p, frame } = await openViewer('cookie.htm');
    const results = await outcomes(frame);
    assert.doesNotMatch(results.read, /SECRET123/);
    refused(results);
    assert.deepEqual(await appCookies(), ['appsession=SECRET123']);
    await p.close();
  });

  checks.add("a page has no storage: the viewer's bookmarks stay as they were", async () => {
    const { p, frame } = await openViewer('storage.htm');
    refused(await outcomes(frame));
    assert.equal(await viewer.evaluate(() => localStorage.getItem('ebook-bookmark:Another book7')), 'chapter9.htm');
    assert.deepEqual(await viewer.evaluate(async () => (await indexedDB.databases()).map((d) => d.name)), []);
    await p.close();
  });

  checks.add('a page cannot navigate the viewer away', async () => {
    const { p, frame } = await openViewer('top.htm');
    await outcomes(frame);
    await settle(500);
    assert.equal(new URL(p.url()).pathname, '/');
    assert.equal(await p.locator('#page').count(), 1);
    await p.close();
  });

  checks.add('a page opens no window, on load or when clicked', async () => {
    const { p, frame, seen } = await openViewer('popup.htm');
    await outcomes(frame);
    await settle(500);
    const onLoad = seen.popups.length;
    await frame.locator('#bait').click();
    await settle(500);
    assert.deepEqual([onLoad, seen.popups.length - onLoad], [0, 0], 'windows opened on load, by a click');
    assert.equal(context.pages().filter((w) => w.url().includes('taken.htm')).length, 0);
    await p.close();
  });

  checks.add('a page starts no download', async () => {
    const downloads = {};
    for (const name of ['download.htm', 'download2.htm']) {
      const { p, frame, seen } = await openViewer(name);
      await outcomes(frame);
      await settle(1500);
      downloads[name] = seen.downloads;
      await p.close();
    }
    assert.deepEqual(downloads, { 'download.htm': [], 'download2.htm': [] });
  });

  checks.add('a page cannot reach into the viewer', async () => {
    const { p, frame } = await openViewer('parent.htm');
    refused(await outcomes(frame));
    assert.equal(await p.evaluate(() => window.injected), undefined);
    await p.close();
  });

  checks.add('a page opened on its own in a tab has no storage and no cookies either', async () => {
    const p = await context.newPage();
    const pages = await viewer.evaluate(async () => (await (await fetch('/api/book')).json()).pages);
    for (const name of ['storage.htm', 'cookie.htm']) {
      await p.goto(new URL(pages + name, server.url).href);
      const results = await outcomes(p.mainFrame());
      refused(results);
    }
    assert.deepEqual(await appCookies(), ['appsession=SECRET123']);
    await p.close();
  });

  checks.add('forged messages open nothing by themselves: a web address is offered as text', async () => {
    const { p, frame, seen } = await openViewer('forge.htm');
    await outcomes(frame);
    await p.locator('#message[open]').waitFor();
    assert.equal(await p.locator('#message-body a').getAttribute('href'), `${appUrl}forged`);
    await settle(500);
    assert.deepEqual(seen.popups, []);
    assert.deepEqual(seen.errors, []);
    assert.match(p.url(), /#forge\.htm$/);
    await p.close();
  });

  checks.add('a link to another site opens in a new tab; book links with targets stay in the viewer', async () => {
    const { p, frame, seen } = await openViewer('links.htm');
    const [tab] = await Promise.all([p.waitForEvent('popup'), frame.locator('#out').click()]);
    await tab.waitForLoadState();
    assert.equal(tab.url(), `${appUrl}landing`);
    assert.equal(await tab.evaluate(() => window.opener), null);
    await tab.close();
    assert.match(p.url(), /#links\.htm$/);
    let shown = frame;
    for (const id of ['#blank', '#top']) {
      await shown.locator(id).click();
      await waitForPage(p, ({ path }) => path.endsWith('/other.htm'));
      await until(p, () => location.hash === '#other.htm');
      await p.goBack();
      shown = await waitForPage(p, ({ path }) => path.endsWith('/links.htm'));
    }
    assert.equal(seen.popups.length, 1);
    assert.equal(new URL(p.url()).pathname, '/');
    await p.close();
  });

  checks.add("a frameset's pages load, and a link loads into the frame it names", async () => {
    const { p } = await openViewer('frames.htm');
    const inFrame = (name) => p.frames().find((f) => f.name() === name);
    for (let i = 0; i < 50 && !(inFrame('nav') && inFrame('main')); ++i) await settle(100);
    await inFrame('nav').locator('#show').click();
    let title = '';
    for (let i = 0; i < 50 && title !== 'Hostile home'; ++i) {
      await settle(100);
      title = await inFrame('main').title().catch(() => '');  // read again once it has navigated
    }
    assert.equal(title, 'Hostile home');
    assert.match(inFrame('nav').url(), /\/nav\.htm$/);
    assert.match(p.url(), /#frames\.htm$/);
    await p.close();
  });

  await checks.run();
} finally {
  await browser.close();
  server.child.kill('SIGINT');
  app.close();
}
console.log(checks.failed ? `${checks.failed} failed` : 'all isolation checks passed');
process.exit(checks.failed ? 1 : 0);
