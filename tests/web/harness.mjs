// What the browser tests share: a book served by ebook-tool serve on a free
// loopback port, Debian's chromium with a new profile, polling, and a list of
// named checks that all run and are reported one by one.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export function startServer(tool, bookPath) {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, ['serve', bookPath, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^serving (.*) at (http:\/\/127\.0\.0\.1:\d+\/)$/m);
      if (m) resolve({ child, title: m[1], url: m[2] });
    });
    child.on('exit', (code) => reject(new Error(`ebook-tool serve ended (${code}): ${out}`)));
    process.on('exit', () => child.kill('SIGINT'));  // never left behind, whatever ends the test
    // No time limit of its own: the line comes or the server ends, however busy the machine.
  });
}

// A new profile folder each run (playwright passes it as --user-data-dir).
// The browser's own popup blocker stays on (playwright turns it off by
// default), so that a window opened without a click is refused as it is for
// a reader.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'ebook-web-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1000, height: 700 },
    ignoreDefaultArgs: ['--disable-popup-blocking'],
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-proxy-server'],
  });
  context.setDefaultTimeout(15000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Polls fn (evaluated in p, a page or a frame) until it returns something
// true. (Not waitForFunction: it evaluates strings, which the viewer's policy
// forbids.)
export async function until(p, fn, arg) {
  for (let i = 0; i < 150; ++i) {
    if (await p.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${fn} (${arg})`);
}

// The page frame of a viewer (the book page it shows), once it has one.
export async function pageFrame(page) {
  const handle = await page.locator('#page').elementHandle();
  return handle.contentFrame();
}

// The page shown in the viewer's frame, read through the browser: the
// viewer's script cannot look into the page, and neither can this test's
// code evaluated in the viewer.
export async function waitForPage(page, matches) {
  for (let i = 0; i < 150; ++i) {
    const frame = await pageFrame(page);
    if (frame) {
      try {
        const [url, title, state] = await frame.evaluate(() => [location.href, document.title, document.readyState]);
        if (state !== 'loading' && matches({ url, path: new URL(url).pathname, title })) return frame;
      } catch (e) { /* navigating: the old document went away */ }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for a page: ${matches}`);
}

export class Checks {
  constructor() { this.list = []; this.failed = 0; }
  add(name, fn) { this.list.push([name, fn]); }
  async run() {
    for (const [name, fn] of this.list) {
      try {
        await fn();
        console.log(`ok   ${name}`);
      } catch (e) {
        this.failed++;
        const where = String(e.stack || '').split('\n').find((l) => l.includes('_test.mjs')) || '';
        console.log(`FAIL ${name}\n     ${String(e.message || e).split('\n').slice(0, 12).join('\n     ')}\n${where}`);
      }
    }
  }
}
