// What the browser tests share: a book served by ebook-tool serve on a free
// loopback port, Debian's chromium with a new profile, polling, and a list of
// named checks that all run and are reported one by one.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export function startServer(tool, bookPath) {
  return new Promise((resolve, reject) => {
    // Its cache (a library's full-text indexes) in a folder of the test's own.
    const cache = mkdtempSync(join(tmpdir(), 'ebook-web-cache-'));
    const env = { ...process.env, XDG_CACHE_HOME: cache };
    const child = spawn(tool, ['serve', bookPath, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'], env });
    child.on('exit', () => rmSync(cache, { recursive: true, force: true }));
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
// `locale` is the browser's language (the interface follows it).
export async function launchBrowser({ locale = 'en-US' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'ebook-web-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    locale,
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

// axe-core's WCAG 2 A and AA rules over the shell of `page` (the book's own
// pages in their frames are the book's, not the shell's); the violations, as
// "rule: where" lines.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export async function axeViolations(page) {
  // Evaluated through the browser's debugger, which the viewer's policy does not govern.
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, iframes: false });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return violations;
}

// Screenshots kept as the build's artefacts (EBOOK_WEB_SHOTS, else none).
export async function keepShot(page, name) {
  const dir = process.env.EBOOK_WEB_SHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  await page.screenshot({ path });
  console.log(`     screenshot: ${path}`);
  return path;
}

// WCAG's contrast ratio of two "rgb(r, g, b)" colours.
export function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
