// The web reader in a real browser: Debian's chromium driven by playwright-core.
// Serves the sample book with ebook-tool serve on a free loopback port.
//
// node reader_test.mjs EBOOK_TOOL BOOK            run the checks
// node reader_test.mjs EBOOK_TOOL BOOK --shot PNG  leave a screenshot of the home
//                                                   page with the contents open
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Checks, pageFrame, axeViolations, contrast, keepShot, launchBrowser, startServer, until, waitForPage } from './harness.mjs';

const [tool, bookPath, mode, shotPath] = process.argv.slice(2);
if (!tool || !bookPath) {
  console.error('usage: node reader_test.mjs EBOOK_TOOL BOOK [--shot PNG]');
  process.exit(2);
}

const server = await startServer(tool, bookPath);
let browser = null;
const checks = new Checks();
const check = (name, fn) => checks.add(name, fn);

try {
  browser = await launchBrowser({ locale: 'zh-CN' });
  const { context } = browser;
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The page is in a frame of another origin: read through the browser.
  const frame = () => page.frameLocator('#page');
  const framePath = async () => new URL((await waitForPage(page, () => true)).url()).pathname;
  const pageTitle = (p, text) => waitForPage(p, ({ title }) => title.includes(text));
  const pagePath = (p, re) => waitForPage(p, ({ path }) => new RegExp(re, 'i').test(path));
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

    check('the EPUB button downloads the book as an EPUB named after its title', async () => {
      const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
      assert.equal(download.suggestedFilename(), '春江花月夜.epub');
      const bytes = readFileSync(await download.path());
      assert.equal(bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
      assert.equal(bytes.subarray(30, 58).toString('latin1'), 'mimetypeapplication/epub+zip');
      assert.match(page.url(), /#index\.htm$/i, 'the reader stays where it was');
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
      await page.locator('#search-status', { hasText: '个页面' }).waitFor();
      const titles = await page.locator('#results a').allInnerTexts();
      assert.ok(titles.includes('春江花月夜'), titles.join());
      assert.match(await page.locator('#search-status').innerText(), new RegExp(`^找到 ${titles.length} 个页面`));
      await page.locator('#results a', { hasText: '春江花月夜' }).click();
      await frame().locator('mark.ebook-hit').first().waitFor();
      const marks = await frame().locator('mark.ebook-hit').count();
      assert.ok(marks >= 2, `${marks} hits`);
      // The count is the bridge's answer to each move: wait for it to come.
      const counted = (want) => until(page, (w) => document.getElementById('hit-count').textContent === w, want);
      await counted(`1 / ${marks}`);
      await page.locator('#hit-next').click();
      await counted(`2 / ${marks}`);
      await page.locator('#hit-prev').click();
      await counted(`1 / ${marks}`);
      await page.locator('#hit-prev').click();
      await counted(`${marks} / ${marks}`);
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
      await until(page, () => location.hash === '#chapter2.htm');  // the viewer has taken the page in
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

    check('Print, Reload and Escape reach the page in its frame', async () => {
      const p = await context.newPage();
      await p.addInitScript(() => { window.print = () => { window.printed = (window.printed || 0) + 1; }; });
      await p.goto(server.url + '#chapter1.htm');
      await p.locator('#message-ok').click();
      let shown = await pageTitle(p, '第一章');
      await p.locator('#button-7').click();
      await until(shown, () => window.printed === 1);
      await shown.evaluate(() => { window.before = 1; });
      await p.locator('#button-3').click();
      shown = await waitForPage(p, ({ title }) => title.includes('第一章'));
      await until(shown, () => window.before === undefined);
      await p.locator('#button-10').click();
      await shown.locator('h2').click();
      await p.keyboard.press('Escape');
      await p.locator('#side').waitFor({ state: 'hidden' });
      await p.close();
    });

    check('a text entry has no bridge: it shows, and the address names the page asked for', async () => {
      const p = await context.newPage();
      await p.goto(server.url + '#index.htm');
      await p.locator('#message-ok').click();
      await pageTitle(p, '春江花月夜');
      await p.locator('#button-10').click();
      await p.locator('#tree .node', { hasText: '注释' }).click();
      await pagePath(p, 'notes\\.txt$');
      await until(p, () => location.hash === '#notes.txt');
      await p.close();
    });

    check('thousands of results are listed a batch at a time, the status line last', async () => {
      const p = await context.newPage();
      const total = 20000;
      const lines = [];
      for (let i = 0; i < total; ++i) lines.push(JSON.stringify({ name: `P${i}.HTM`, href: `P${i}.HTM`, title: `page ${i}` }));
      lines.push(JSON.stringify({ status: `${total} pages` }));
      await p.route('**/api/search?**', (route) => route.fulfill({
        status: 200, contentType: 'application/x-ndjson; charset=utf-8', body: lines.join('\n') + '\n' }));
      await p.goto(server.url + '#index.htm');
      await p.locator('#message-ok').click();
      await p.locator('#button-6').click();
      await p.locator('#find-all-text').fill('many');
      await p.locator('#find-all-text').press('Enter');
      const counts = [];
      for (let i = 0; i < 300; ++i) {
        const [n, status] = await p.evaluate(() => [document.querySelectorAll('#results li').length,
          document.getElementById('search-status').textContent]);
        counts.push(n);
        if (status === `找到 ${total} 个页面`) break;
      }
      assert.ok(counts.some((n) => n > 0 && n < total), `the list grew by batches: ${counts.join(' ')}`);
      assert.equal(counts[counts.length - 1], total, 'every result listed once the status is shown');
      assert.equal(await p.locator('#results li').last().innerText(), `page ${total - 1}`);
      await p.close();
    });

    check('EXIT# closes the book with its closing message', async () => {
      await page.locator('#button-4').click();
      await frame().locator('a', { hasText: '第二章' }).click();
      await frame().locator('a', { hasText: '关闭阅读器' }).click();
      await page.locator('#closed').waitFor();
      assert.equal(await page.locator('#closed-text').innerText(), '谢谢阅读！');
      assert.equal(await page.locator('#page').isHidden(), true);
    });

    check('a 360-pixel-wide phone screen: nothing wider than the screen, the contents a drawer over the page', async () => {
      const p = await context.newPage();
      await p.setViewportSize({ width: 360, height: 740 });
      await p.goto(server.url + '#index.htm');
      await p.locator('#message-ok').click();
      await pageTitle(p, '春江花月夜');
      const width = await p.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 360, `page is ${width} pixels wide`);
      // Every control in reach is at least 44 by 44 pixels.
      const small = await p.locator('#toolbar > button:visible, #pager button').evaluateAll((bs) => bs
        .map((b) => [b.id, b.getBoundingClientRect()]).filter(([, r]) => r.width < 44 || r.height < 44).map(([id]) => id));
      assert.deepEqual(small, []);
      // The book's own buttons wait behind the menu.
      assert.equal(await p.locator('#button-7').isVisible(), false);
      await p.locator('#more').click();
      assert.equal(await p.locator('#button-7').isVisible(), true);
      await p.keyboard.press('Escape');
      assert.equal(await p.locator('#button-7').isVisible(), false);
      await p.locator('#open-contents').click();
      const box = await p.locator('#side').boundingBox();
      // A drawer that leaves a strip of the page to tap.
      assert.ok(box.width >= 300 && box.width <= 320, `panel ${box.width} wide`);
      await p.locator('#tree .node', { hasText: '后记' }).click();
      await pageTitle(p, '后记');
      await p.locator('#side').waitFor({ state: 'hidden' });  // closed once a chapter is chosen
      const frameBox = await p.locator('#page').boundingBox();
      assert.ok(frameBox.width >= 340, `page frame ${frameBox.width} wide`);
      // Escape and a tap outside close it too.
      await p.locator('#open-contents').click();
      await p.keyboard.press('Escape');
      await p.locator('#side').waitFor({ state: 'hidden' });
      // The page is a frame of another origin: until the browser has drawn the
      // scrim over it, it routes a tap there to the frame. The locator's click
      // waits for the scrim to be drawn and to be what the point hits.
      await p.locator('#open-contents').click();
      const drawer = await p.locator('#side').boundingBox();
      const scrim = await p.locator('#scrim').boundingBox();
      const tap = { x: drawer.x + drawer.width + (scrim.x + scrim.width - drawer.x - drawer.width) / 2, y: 400 };
      await p.locator('#scrim').click({ position: { x: tap.x - scrim.x, y: tap.y - scrim.y } });
      await p.locator('#side').waitFor({ state: 'hidden' });
      // A search hit chosen closes the drawer and shows its page.
      await p.locator('#open-search').click();
      await p.locator('#find-all-text').fill('春江');
      await p.locator('#find-all-text').press('Enter');
      await p.locator('#results a', { hasText: '春江花月夜' }).click();
      await p.locator('#side').waitFor({ state: 'hidden' });
      await until(p, () => !document.getElementById('hitbar').hidden);
      await p.close();
    });

    check('next and previous chapter by button and key, the position shown, the contents marked', async () => {
      const p = await context.newPage();
      await p.goto(server.url + '#index.htm');
      await p.locator('#message-ok').click();
      await pageTitle(p, '春江花月夜');
      const where = () => p.locator('#where').innerText();
      const marked = () => p.locator('#tree li.selected').innerText();
      assert.equal(await where(), '第 1 章，共 5 章');
      await p.locator('#next-chapter').click();
      await pageTitle(p, '第一章');
      await until(p, () => document.getElementById('where').textContent === '第 2 章，共 5 章');
      await p.locator('#tool-next').click();
      await pageTitle(p, '第二章');
      // A key in the page itself: the bridge passes on what the page does not use.
      await (await pageFrame(p)).locator('body').press('ArrowLeft');
      await pageTitle(p, '第一章');
      await p.locator('#title').focus();
      await p.keyboard.press('ArrowRight');
      await pageTitle(p, '第二章');
      await until(p, () => document.getElementById('where').textContent === '第 3 章，共 5 章');
      assert.match(await marked(), /第二章/);
      assert.ok(Number(await p.locator('#progress').getAttribute('aria-valuenow')) >= 40);
      // A link in the page, back, and a deep link: the contents follow.
      await p.locator('#tool-prev').click();
      await pageTitle(p, '第一章');
      await (await pageFrame(p)).locator('a', { hasText: '下一章' }).click();
      await pageTitle(p, '第二章');
      await until(p, () => /第二章/.test(document.querySelector('#tree li.selected').textContent));
      await p.goBack();
      await pageTitle(p, '第一章');
      await until(p, () => /第一章/.test(document.querySelector('#tree li.selected').textContent));
      const deep = await context.newPage();
      await deep.goto(server.url + '#chapter1.htm');
      await deep.locator('#message-ok').click();
      await pageTitle(deep, '第一章');
      await until(deep, () => /第一章/.test(document.querySelector('#tree li.selected')?.textContent || ''));
      await deep.close();
      await p.close();
    });

    check('the font size grows the text, and the dark theme keeps a coloured page readable', async () => {
      const p = await context.newPage();
      await p.goto(server.url + '#chapter1.htm');
      await p.locator('#message-ok').click();
      const shown = await pageTitle(p, '第一章');
      const height = () => shown.evaluate(() => document.querySelector('h1, h2, p').getBoundingClientRect().height);
      const before = await height();
      await p.locator('#open-settings').click();
      for (let i = 0; i < 3; ++i) await p.locator('#font-larger').click();
      await until(shown, (h) => document.querySelector('h1, h2, p').getBoundingClientRect().height > h * 1.3, before);
      // A page's own colours (BGCOLOR, FONT COLOR), as old books set them.
      await shown.evaluate(() => {
        document.body.setAttribute('bgcolor', '#ffffff');
        document.body.insertAdjacentHTML('beforeend', '<table bgcolor="#fffff0"><tr><td><font color="#000080">' +
          '蓝色的字</font> <font color="black">黑色的字</font></td></tr></table><p style="color:#333">灰色的字</p>');
      });
      await p.locator('label', { hasText: '夜间' }).click();
      await until(p, () => document.documentElement.dataset.theme === 'dark');
      await until(shown, () => getComputedStyle(document.body).backgroundColor === 'rgb(22, 22, 24)');
      const pairs = await shown.evaluate(() => {
        const background = (el) => {
          for (; el; el = el.parentElement) {
            const c = getComputedStyle(el).backgroundColor;
            if (c !== 'rgba(0, 0, 0, 0)' && c !== 'transparent') return c;
          }
          return getComputedStyle(document.documentElement).backgroundColor;
        };
        return [...document.body.querySelectorAll('font, p, h1, h2, td')]
          .filter((el) => el.textContent.trim()).map((el) => [el.textContent.trim().slice(0, 8), getComputedStyle(el).color, background(el)]);
      });
      for (const [text, fg, bg] of pairs) {
        const ratio = contrast(fg, bg);
        assert.ok(ratio >= 4.5, `"${text}": ${fg} on ${bg} is ${ratio.toFixed(2)}:1`);
      }
      // Kept for every book in this browser.
      const again = await context.newPage();
      await again.goto(server.url + '#chapter2.htm');
      await again.locator('#message-ok').click();
      await until(again, () => document.documentElement.dataset.theme === 'dark');
      await again.close();
      await p.locator('label', { hasText: '跟随系统' }).click();
      await p.locator('#font-smaller').click();
      await p.locator('#font-smaller').click();
      await p.locator('#font-smaller').click();
      await p.close();
    });

    check('the place is kept under the book\'s fingerprint, and a forged page address is not believed', async () => {
      const p = await context.newPage();
      await p.goto(server.url + '#chapter2.htm');
      await p.locator('#message-ok').click();
      const shown = await pageTitle(p, '第二章');
      const { fingerprint } = await p.evaluate(() => fetch('api/book').then((r) => r.json()));
      assert.match(fingerprint, /^[0-9a-f]{24}-\d+$/);
      await until(p, (key) => /chapter2/.test(localStorage.getItem(key) || ''), 'ebook-place:' + fingerprint);
      assert.equal(await p.evaluate(() => Object.keys(localStorage).some((k) => /bookmark/.test(k))), false);
      for (const path of ['../../elsewhere.htm', '//evil.example/x', 'http://evil.example/', '%2e%2e/x.htm', '/abs.htm']) {
        await shown.evaluate((forged) => parent.postMessage({ ebook: 'shown', path: forged, title: 'forged' }, '*'), path);
      }
      await p.waitForTimeout(300);
      assert.match(p.url(), /#chapter2\.htm$/i);
      assert.notEqual(await p.title(), 'forged');
      assert.match(await p.evaluate((key) => localStorage.getItem(key), 'ebook-place:' + fingerprint), /chapter2/);
      await p.close();
    });

    // The first chapter made long enough to scroll (the book's own bytes, ASCII lines added at their end).
    const longChapter = async (route) => {
      const response = await route.fetch();
      const lines = Array.from({ length: 150 }, (_, i) => `<p>Line ${i} of a long chapter.</p>`).join('');
      const body = (await response.body()).toString('latin1').replace(/<\/body>/i, lines + '</body>');
      await route.fulfill({ response, body: Buffer.from(body, 'latin1') });
    };
    const scrolledTo = (frame) => frame.evaluate(() => {
      const root = document.scrollingElement;
      return root.scrollTop / Math.max(1, root.scrollHeight - root.clientHeight);
    });

    check('a sideways swipe turns the chapter; a vertical scroll, a slanting or a short move does not', async () => {
      const p = await context.newPage();
      await p.setViewportSize({ width: 360, height: 740 });
      await p.route('**/chapter1.htm', longChapter);
      await p.goto(server.url + '#chapter1.htm');
      await p.locator('#message-ok').click();
      const shown = await pageTitle(p, '第一章');
      // Real touches, through the browser's input (as a finger on the screen).
      const cdp = await context.newCDPSession(p);
      const box = await p.locator('#page').boundingBox();
      const drag = async (dx, dy) => {
        const [x, y] = [box.x + box.width / 2 - dx / 2, box.y + box.height / 2 - dy / 2];
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
        for (let i = 1; i <= 8; ++i) {
          await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x + dx * i / 8, y: y + dy * i / 8 }] });
        }
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      };
      const asked = () => p.locator('#page').getAttribute('src');  // set the moment the viewer turns the page
      for (const [dx, dy] of [[30, -300], [-120, -150], [-50, 0]]) await drag(dx, dy);
      assert.ok(await scrolledTo(shown) > 0, 'the vertical drag scrolled the page');
      await p.waitForTimeout(500);
      assert.match(await asked(), /chapter1\.htm$/i);
      await drag(-200, 12);
      await pageTitle(p, '第二章');
      await until(p, () => document.getElementById('where').textContent === '第 3 章，共 5 章');
      await drag(200, -12);
      await pageTitle(p, '第一章');
      await until(p, () => document.getElementById('where').textContent === '第 2 章，共 5 章');
      await p.close();
    });

    check('the place within the page is kept: the book reopens there by its bookmark, its address and the offer', async () => {
      const p = await context.newPage();
      await p.route('**/chapter1.htm', longChapter);
      await p.goto(server.url + '#chapter1.htm');
      await p.locator('#message-ok').click();
      const shown = await pageTitle(p, '第一章');
      const { fingerprint } = await p.evaluate(() => fetch('api/book').then((r) => r.json()));
      const key = 'ebook-place:' + fingerprint;
      const keptNear = (page, want) => until(page, ([k, w]) => {
        const place = JSON.parse(localStorage.getItem(k) || 'null');
        return place && /chapter1/i.test(place.path) && Math.abs(place.fraction - w) < 0.03;
      }, [key, want]);
      await shown.evaluate(() => { const r = document.scrollingElement; r.scrollTop = 0.6 * (r.scrollHeight - r.clientHeight); });
      await keptNear(p, 0.6);
      await p.close();
      // A book without the reader's bookmark offers the place instead of going there.
      const noBookmark = async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, json: { ...(await response.json()), bookmark: false } });
      };
      for (const [way, address] of [['bookmark', ''], ['address', '#chapter1.htm'], ['offer', '']]) {
        const again = await context.newPage();
        await again.route('**/chapter1.htm', longChapter);
        if (way === 'offer') await again.route('**/api/book', noBookmark);
        await again.goto(server.url + address);
        await again.locator('#message-ok').click();
        if (way === 'offer') {
          await pageTitle(again, '春江花月夜');
          assert.match(await again.locator('#resume-go').innerText(), /^继续阅读：第一章/);
          await again.locator('#resume-go').click();
        }
        const frame = await pageTitle(again, '第一章');
        await until(frame, () => {
          const r = document.scrollingElement;
          return r.scrollHeight > r.clientHeight * 2 && Math.abs(r.scrollTop / (r.scrollHeight - r.clientHeight) - 0.6) < 0.03;
        });
        assert.ok(Number(await again.locator('#progress').getAttribute('aria-valuenow')) >= 30, way);
        await keptNear(again, 0.6);  // kept as it reopened, before it is scrolled again
        await again.close();
      }
    });

    check('?find= in the address highlights each of its words in the page shown', async () => {
      const p = await context.newPage();
      await p.goto(server.url + '?find=' + encodeURIComponent('春江  明月') + '#chapter1.htm');
      await p.locator('#message-ok').click();
      const shown = await pageTitle(p, '第一章');
      await until(p, () => !document.getElementById('hitbar').hidden);
      const marked = await shown.locator('mark.ebook-hit').allInnerTexts();
      assert.ok(marked.includes('春江') && marked.includes('明月'), marked.join());
      assert.equal(await p.locator('#hit-count').innerText(), `1 / ${marked.length}`);
      await p.close();
    });

    check('the interface speaks the browser\'s language, and the switch changes it', async () => {
      const p = await context.newPage();
      await p.goto(server.url + '#index.htm');
      await p.locator('#message-ok').click();
      assert.equal(await p.locator('#open-search').getAttribute('aria-label'), '搜索');
      assert.equal(await p.evaluate(() => document.documentElement.lang), 'zh-CN');
      await p.locator('#open-settings').click();
      await p.locator('#language').selectOption('en');
      assert.equal(await p.locator('#open-search').getAttribute('aria-label'), 'Search');
      assert.equal(await p.locator('#where').innerText(), 'Chapter 1 of 5');
      await p.locator('#language').selectOption('zh-CN');
      await p.close();
    });

    for (const [width, height] of [[360, 740], [1280, 800]]) {
      for (const theme of ['light', 'dark']) {
        check(`axe finds no WCAG 2 A/AA fault at ${width}x${height} in the ${theme} theme`, async () => {
          const p = await context.newPage();
          await p.setViewportSize({ width, height });
          await p.emulateMedia({ colorScheme: theme });
          await p.goto(server.url + '#chapter1.htm');
          await p.locator('#message-ok').click();
          await pageTitle(p, '第一章');
          await until(p, (t) => document.documentElement.dataset.theme === t, theme);
          // The wide screen with the contents beside the page (the book asks for them at the start).
          if (width > 760 && await p.locator('#side').isHidden()) await p.locator('#open-contents').click();
          await p.waitForTimeout(300);
          await keepShot(p, `reader-${width}x${height}-${theme}.png`);
          assert.deepEqual(await axeViolations(p), []);
          await p.close();
        });
      }
    }

    await checks.run();
    if (errors.length) {
      checks.failed++;
      console.log(`FAIL script errors in the viewer: ${errors.join('; ')}`);
    }
    console.log(checks.failed ? `${checks.failed} failed` : 'all browser checks passed');
  }
} finally {
  if (browser) await browser.close();
  server.child.kill('SIGINT');
}
process.exit(checks.failed ? 1 : 0);
