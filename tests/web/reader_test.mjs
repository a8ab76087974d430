// The web reader in a real browser: Debian's chromium driven by playwright-core.
// Serves the sample book with ebook-tool serve on a free loopback port.
//
// node reader_test.mjs EBOOK_TOOL BOOK            run the checks
// node reader_test.mjs EBOOK_TOOL BOOK --shot PNG  leave a screenshot of the home
//                                                   page with the contents open
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [tool, bookPath, mode, shotPath] = process.argv.slice(2);
if (!tool || !bookPath) {
  console.error('usage: node reader_test.mjs EBOOK_TOOL BOOK [--shot PNG]');
  process.exit(2);
}

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, ['serve', bookPath, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^serving (.*) at (http:\/\/127\.0\.0\.1:\d+\/)$/m);
      if (m) resolve({ child, title: m[1], url: m[2] });
    });
    child.on('exit', (code) => reject(new Error(`ebook-tool serve ended (${code}): ${out}`)));
    setTimeout(() => reject(new Error('ebook-tool serve printed no address')), 15000);
  });
}

const profile = mkdtempSync(join(tmpdir(), 'ebook-web-'));
const server = await startServer();
let context = null;

const checks = [];
const check = (name, fn) => checks.push([name, fn]);
let failed = 0;

try {
  // A new profile folder each run (playwright passes it as --user-data-dir).
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1000, height: 700 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-proxy-server'],
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const frame = () => page.frameLocator('#page');
  const framePath = () => page.evaluate(() => document.getElementById('page').contentWindow.location.pathname);
  // Waits until the page in the viewer's frame has a title holding `text`.
  // (Polled from here: waitForFunction evaluates strings, which the viewer's
  // policy forbids.)
  const until = async (p, fn, arg) => {
    for (let i = 0; i < 150; ++i) {
      if (await p.evaluate(fn, arg)) return;
      await p.waitForTimeout(100);
    }
    throw new Error(`timed out waiting for ${fn} (${arg})`);
  };
  const pageTitle = (p, text) => until(p, (t) => {
    const doc = document.getElementById('page').contentDocument;
    return !!doc && doc.readyState !== 'loading' && doc.title.includes(t);
  }, text);
  const pagePath = (p, re) => until(p, (source) =>
    new RegExp(source, 'i').test(document.getElementById('page').contentWindow.location.pathname), re);
  const dismiss = async () => {
    await page.locator('#message-ok').click();
    await page.locator('#message').waitFor({ state: 'hidden' });
  };

  if (mode === '--shot') {
    await page.goto(server.url);
    await page.locator('#message[open]').waitFor();
    await dismiss();
    await frame().locator('h1').waitFor();
    await page.locator('#button-10').click();
    await page.locator('#tree .node').first().click();
    await page.waitForTimeout(500);
    await page.screenshot({ path: shotPath });
    console.log(`screenshot of the web reader: ${shotPath}`);
  } else {
    check('the home page renders with its Chinese title, after the start message', async () => {
      await page.goto(server.url);
      await page.locator('#message[open]').waitFor();
      assert.match(await page.locator('#message-body').innerText(), /欢迎阅读/);
      await dismiss();
      assert.equal(await frame().locator('h1').innerText(), '春江花月夜');
      assert.equal(await page.locator('#title').innerText(), '春江花月夜');
      assert.equal(await page.title(), '春江花月夜');
      assert.match(page.url(), /#index\.htm$/i, 'the address names the page');
      // The toolbar in the reader's order: Back, Forward, Stop, Reload, Home, Contents, Search ...
      const ids = await page.locator('#buttons button').evaluateAll((bs) => bs.map((b) => b.id));
      assert.deepEqual(ids, [1, 2, 5, 3, 4, 10, 6, 7, 8, 9].map((n) => `button-${n}`));
      assert.equal(await page.locator('#button-1').innerText(), '后退');
    });

    check('a contents node opens its page', async () => {
      await page.locator('#button-10').click();
      await page.locator('#tree .node').first().click();  // the book: expands
      await page.locator('#tree .node', { hasText: '第一章' }).click();
      await pageTitle(page, '第一章');
      assert.match(await framePath(), /chapter1\.htm$/i);
      assert.match(page.url(), /#chapter1\.htm$/i);
    });

    check('Back and Forward', async () => {
      await frame().locator('a', { hasText: '下一章' }).click();
      await pageTitle(page, '第二章');
      const shown = (name) => until(page, (n) => location.hash.toLowerCase() === '#' + n, name);
      await shown('chapter2.htm');  // the viewer has taken the page in
      await page.locator('#button-1').click();
      await pagePath(page, 'chapter1\\.htm$');
      await shown('chapter1.htm');
      await page.locator('#button-2').click();
      await pagePath(page, 'chapter2\\.htm$');
      await shown('chapter2.htm');  // the address follows once the viewer has taken the page in
    });

    check('a search lists its results as the reader does and highlights the hits', async () => {
      await page.locator('#button-6').click();
      await page.locator('#find-all-text').fill('春江');
      await page.locator('#find-all-text').press('Enter');
      await page.locator('#search-status', { hasText: '页面找到' }).waitFor();
      const titles = await page.locator('#results a').allInnerTexts();
      assert.ok(titles.includes('春江花月夜'), titles.join());
      assert.match(await page.locator('#search-status').innerText(), new RegExp(`^${titles.length} 页面找到`));
      await page.locator('#results a', { hasText: '春江花月夜' }).click();
      await frame().locator('mark.ebook-hit').first().waitFor();
      const marks = await frame().locator('mark.ebook-hit').count();
      assert.ok(marks >= 2, `${marks} hits`);
      assert.equal(await page.locator('#hit-count').innerText(), `1 / ${marks}`);
      await page.locator('#hit-next').click();
      assert.equal(await page.locator('#hit-count').innerText(), `2 / ${marks}`);
      await page.locator('#hit-prev').click();
      await page.locator('#hit-prev').click();
      assert.equal(await page.locator('#hit-count').innerText(), `${marks} / ${marks}`);
      assert.match(await frame().locator('mark.ebook-hit').first().innerText(), /春江/);
    });

    check('a SHOW# link shows its message and loads nothing', async () => {
      await page.locator('#side-close').click();
      await page.locator('#button-4').click();  // Home
      await frame().locator('h1', { hasText: '春江花月夜' }).waitFor();
      const before = await framePath();
      let loads = 0;
      page.on('framenavigated', (f) => { if (f !== page.mainFrame()) loads++; });
      await frame().locator('a', { hasText: '显示一条消息' }).click();
      await page.locator('#message[open]').waitFor();
      assert.equal(await page.locator('#message-body').innerText(), 'HELLO WORLD');
      await dismiss();
      assert.equal(await framePath(), before);
      assert.equal(loads, 0);
    });

    check('FIND# and TOC1# open their panels', async () => {
      await frame().locator('a', { hasText: '打开目录' }).click();
      await page.locator('#contents').waitFor();
      await frame().locator('a', { hasText: '打开搜索面板' }).click();
      await page.locator('#search').waitFor();
      assert.equal(await page.locator('#contents').isHidden(), true);
    });

    check('the keyboard reaches the toolbar and the contents', async () => {
      await page.locator('#side-close').click();
      await page.locator('#button-10').focus();
      await page.keyboard.press('Enter');
      await page.locator('#contents').waitFor();
      await page.locator('#tree .node').first().focus();
      await page.keyboard.press('ArrowDown');
      const focused = await page.evaluate(() => document.activeElement.textContent);
      assert.match(focused, /第一章|后记/);
      await page.keyboard.press('Enter');
      await pagePath(page, '(chapter1|%E5%90%8E%E8%AE%B0)\\.htm$');
    });

    check('the bookmark reopens the last page', async () => {
      await page.locator('#side-close').click();
      await page.locator('#button-4').click();
      await frame().locator('a', { hasText: '第二章' }).click();
      await pagePath(page, 'chapter2\\.htm$');
      const again = await context.newPage();
      await again.goto(server.url);  // no page in the address
      await again.locator('#message-ok').click();
      await pageTitle(again, '第二章');
      assert.match(again.url(), /#chapter2\.htm$/i);
      await again.close();
    });

    check('a copied address reopens its page', async () => {
      const again = await context.newPage();
      await again.goto(server.url + '#%E5%90%8E%E8%AE%B0.htm');  // 后记.htm
      await again.locator('#message-ok').click();
      await pageTitle(again, '后记');
      await again.close();
    });

    check('EXIT# closes the book with its closing message', async () => {
      await page.locator('#button-4').click();
      await frame().locator('a', { hasText: '第二章' }).click();
      await frame().locator('a', { hasText: '关闭阅读器' }).click();
      await page.locator('#closed').waitFor();
      assert.equal(await page.locator('#closed-text').innerText(), '谢谢阅读！');
      assert.equal(await page.locator('#page').isHidden(), true);
    });

    check('a 360-pixel-wide phone screen: nothing wider than the screen, the panel over the page', async () => {
      const p = await context.newPage();
      await p.setViewportSize({ width: 360, height: 640 });
      await p.goto(server.url + '#index.htm');
      await p.locator('#message-ok').click();
      await pageTitle(p, '春江花月夜');
      const width = await p.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 360, `page is ${width} pixels wide`);
      await p.locator('#button-10').click();
      const box = await p.locator('#side').boundingBox();
      assert.ok(box.width >= 340 && box.width <= 360, `panel ${box.width} wide`);
      await p.locator('#tree .node').first().click();
      await p.locator('#side-close').click();
      const frameBox = await p.locator('#page').boundingBox();
      assert.ok(frameBox.width >= 340, `page frame ${frameBox.width} wide`);
      await p.close();
    });

    for (const [name, fn] of checks) {
      try {
        await fn();
        console.log(`ok   ${name}`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${name}\n     ${String(e.stack || e).split('\n').slice(0, 4).join('\n     ')}`);
      }
    }
    if (errors.length) {
      failed++;
      console.log(`FAIL script errors in the viewer: ${errors.join('; ')}`);
    }
    console.log(failed ? `${failed} failed` : 'all browser checks passed');
  }
} finally {
  if (context) await context.close();
  server.child.kill('SIGINT');
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
