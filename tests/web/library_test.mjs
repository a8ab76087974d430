// The library page in a real browser: a folder of two books served by
// ebook-tool serve. The list, its filter, a book opened and the way back, a
// search across both books whose result opens its page with the hits shown,
// a phone's width and the keyboard.
//
// node library_test.mjs EBOOK_TOOL FOLDER
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { Checks, axeViolations, keepShot, launchBrowser, startServer, until, waitForPage } from './harness.mjs';

const [tool, folder] = process.argv.slice(2);
if (!tool || !folder) {
  console.error('usage: node library_test.mjs EBOOK_TOOL FOLDER');
  process.exit(2);
}

const server = await startServer(tool, folder);
let browser = null;
const checks = new Checks();
const check = (name, fn) => checks.add(name, fn);

try {
  browser = await launchBrowser();
  const { context } = browser;
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const titles = () => page.locator('#books li:not([hidden]) .card > :first-child').allInnerTexts();
  const dismissStart = async () => {
    await page.locator('#message[open]').waitFor();
    await page.locator('#message-ok').click();
  };

  check('the library lists both books by title, with their authors and sizes', async () => {
    await page.goto(server.url);
    await until(page, () => document.querySelectorAll('#books li').length === 2);
    assert.deepEqual(await titles(), ['Autumn River', '春江花月夜']);
    assert.equal(await page.locator('#books li .author').first().innerText(), 'Second Author');
    assert.match(await page.locator('#books li .size').first().innerText(), /KB|MB/);
    assert.equal(server.title, '2 books');
  });

  check('the filter narrows the list by title or author, and widens it again', async () => {
    await page.locator('#filter').fill('张若');
    assert.deepEqual(await titles(), ['春江花月夜']);
    await page.locator('#filter').fill('autumn');
    assert.deepEqual(await titles(), ['Autumn River']);
    await page.locator('#filter').fill('');
    assert.equal((await titles()).length, 2);
  });

  check('a book opens from the list by keyboard and its library button leads back', async () => {
    await page.locator('#books a', { hasText: '春江花月夜' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/books\/[0-9a-f]{12}\/$/);
    await dismissStart();
    await waitForPage(page, ({ path }) => /\/books\/[0-9a-f]{12}\/book\/[0-9a-f]{32}\/index\.htm$/i.test(path));
    assert.equal(await page.title(), '春江花月夜');
    // Its settings ask for the contents beside the first page.
    assert.ok(await page.locator('#side').isVisible() && await page.locator('#contents').isVisible());
    const icon = await page.locator('link[rel=icon]').getAttribute('href');
    assert.equal(icon, 'picture/LOGO');
    await page.locator('#library').click();
    await page.waitForURL(server.url);
    await until(page, () => document.querySelectorAll('#books li').length === 2);
  });

  check('a book whose settings do not ask for its contents opens without them', async () => {
    await page.locator('#books a', { hasText: 'Autumn River' }).click();
    await dismissStart();
    await waitForPage(page, ({ path }) => /index\.htm$/i.test(path));
    assert.equal(await page.locator('#side').isHidden(), true);
    await page.locator('#library').click();
    await until(page, () => document.querySelectorAll('#books li').length === 2);
  });

  check('a search across the books lists pages of both, and a result opens with its hits shown', async () => {
    // The library's search answers JSON pages (the page's own list is the web reader's part).
    const answer = await page.evaluate(async () => (await fetch('api/search?q=' + encodeURIComponent('月'))).json());
    const titles = [...new Set(answer.results.map((r) => r.bookTitle))].sort();
    assert.deepEqual(titles, ['Autumn River', '春江花月夜']);
    const hit = answer.results.find((r) => r.bookTitle === '春江花月夜');
    await page.goto(new URL(hit.href, server.url).href);
    await dismissStart();
    await until(page, () => !document.getElementById('hitbar').hidden);
    assert.match(await page.locator('#hit-count').innerText(), /^1 \/ \d+$/);
    await page.goBack();
  });

  check('the page fits a 360-pixel-wide phone screen', async () => {
    await page.setViewportSize({ width: 360, height: 640 });
    await page.goto(server.url);
    await until(page, () => document.querySelectorAll('#books li').length === 2);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `the page is ${width} pixels wide`);
    const box = await page.locator('#books li').first().boundingBox();
    assert.ok(box.width <= 360 && box.width > 300, `a card is ${box.width} pixels wide`);
  });

  check('each card has a cover, its file name, size and date, and the book\'s page its downloads', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(server.url);
    await until(page, () => document.querySelectorAll('#books li').length === 2);
    await until(page, () => [...document.querySelectorAll('#books .cover')].every((img) => img.complete && img.naturalWidth > 0));
    const cards = await page.locator('#books > li').evaluateAll((lis) => lis.map((li) => ({
      cover: li.querySelector('.cover').src, file: li.querySelector('.file').textContent,
      size: li.querySelector('.size').textContent })));
    assert.deepEqual(cards.map((c) => c.file), ['two.exe', 'one.exe']);
    for (const c of cards) {  // the size, then the date the file was written (just now)
      assert.match(c.size, /KB · \S+/);
      assert.ok(c.size.includes(String(new Date().getFullYear())), c.size);
    }
    // A book without a picture gets a cover drawn from its title, its own.
    const ids = await page.locator('#books > li').evaluateAll((lis) => lis.map((li) => li.dataset.id));
    const svgs = await Promise.all(ids.map((id) => page.evaluate((u) => fetch(u).then((r) => r.text()), `books/${id}/cover.svg`)));
    assert.match(svgs[0], /<svg[^>]*>[^]*Autumn River/);
    assert.match(svgs[1], /春江花月夜/);
    assert.notEqual(svgs[0].match(/fill="hsl[^"]*"/)[0], svgs[1].match(/fill="hsl[^"]*"/)[0]);
  });

  check('a book\'s own page: reached from its card, at an address of its own, and back to the list', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(server.url);
    await until(page, () => document.querySelectorAll('#books li').length === 2);
    const id = await page.locator('#books > li').nth(1).getAttribute('data-id');
    await page.locator('#books > li').nth(1).locator('a.details').click();
    await page.waitForURL(new RegExp(`/\\?book=${id}$`));
    await page.locator('#book-view .outline a').first().waitFor();
    assert.equal(await page.locator('#books').isVisible(), false);
    assert.equal(await page.title(), '春江花月夜');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'book-title');
    const facts = await page.locator('.book-facts').innerText();
    for (const fact of ['张若虚', 'one.exe', 'KB', String(new Date().getFullYear()), 'Chinese']) assert.ok(facts.includes(fact), facts);
    assert.match(await page.locator('#book-view .about').innerText(), /示例电子书/);
    const hrefs = (sel) => page.locator(sel).evaluateAll((as) => as.map((a) => new URL(a.href).pathname + new URL(a.href).hash));
    assert.deepEqual(await hrefs('#book-view .actions a:not(.continue)'), ['/', '/book.exe', '/book.epub'].map((r) => `/books/${id}${r}`));
    // It was opened above: where it was left is offered first.
    assert.match((await hrefs('#book-view .actions a'))[0], new RegExp(`^/books/${id}/#index\\.htm$`, 'i'));
    // The contents lead into the reader at their pages.
    assert.ok((await hrefs('#book-view .outline a')).some((h) => h.toLowerCase() === `/books/${id}/#chapter1.htm`));
    assert.match(await page.locator('#book-view .big-cover').getAttribute('src'), /cover\.svg$/);
    // Back: the list again, and the address of the book's page opened afresh (as shared) shows it.
    await page.goBack();
    await until(page, () => !document.getElementById('list-view').hidden && document.getElementById('book-view').hidden);
    assert.equal(new URL(page.url()).search, '');
    await page.goForward();
    await page.locator('#book-title', { hasText: '春江花月夜' }).waitFor();
    const shared = await context.newPage();
    await shared.setViewportSize({ width: 360, height: 740 });
    await shared.goto(server.url + '?book=' + id);
    await shared.locator('#book-view .actions a', { hasText: 'EPUB' }).waitFor();
    const wide = await shared.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 360, `the page is ${wide} pixels wide`);
    await shared.locator('#book-view a.back').click();
    await shared.locator('#books li').first().waitFor();
    await shared.goto(server.url + '?book=000000000000');
    await shared.locator('#book-title', { hasText: 'not in the library' }).waitFor();
    await shared.close();
  });

  check('ten thousand books: cards come a page at a time, in pinyin order, an empty title shown by its file name', async () => {
    const p = await context.newPage();
    const many = [];
    const names = ['张三', '阿甘', '北京', 'Zeta', '春江'];
    for (let i = 0; i < 10000; ++i) {
      many.push({ id: (1e11 + i).toString(16), file: `b${i}.exe`, title: i === 5 ? '' : names[i % 5] + i, author: 'A',
        size: 1000, modified: 1.7e12, described: true, cover: false, damage: i === 7 ? 'bad record at 0x10: #1!# cut short' : null });
    }
    await p.route('**/api/library', (route) => route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ describing: false, books: many }) }));
    await p.goto(server.url);
    await until(p, () => document.querySelectorAll('#books li').length > 0);
    const rendered = await p.locator('#books > li').count();
    assert.ok(rendered < 1000, `${rendered} cards at first`);
    assert.match(await p.locator('#status').innerText(), /10000 books/);
    // Titles in letters first, then pinyin order (a, bei, chun, zhang), not the characters' code points.
    await p.locator('#filter').fill('111');
    const shown = await p.locator('#books > li .name').allInnerTexts();
    const groups = [...new Set(shown.map((n) => n.replace(/\d+$/, '')))];
    assert.deepEqual(groups, ['Zeta', '阿甘', '北京', '春江', '张三']);
    await p.locator('#filter').fill('b5.exe');
    assert.deepEqual(await p.locator('#books > li a.name').allInnerTexts(), ['b5.exe']);
    await p.locator('#filter').fill('b7.exe');
    assert.equal(await p.locator('#books > li .damage').innerText(), 'The file of this book is damaged: it cannot be opened.');
    assert.equal(await p.locator('#books > li').innerText().then((t) => t.includes('#1!#')), false);
    await p.locator('#books > li a.details').click();
    await p.locator('#book-view .damage').waitFor();
    assert.deepEqual(await p.locator('#book-view .actions a').evaluateAll((as) => as.map((a) => new URL(a.href).pathname)),
      [`/books/${many[7].id}/book.exe`]);
    assert.equal(await p.locator('#book-view').innerText().then((t) => t.includes('#1!#')), false);
    await p.goBack();
    await p.locator('#filter').fill('');
    await p.locator('#show-more').scrollIntoViewIfNeeded();
    await until(p, (n) => document.querySelectorAll('#books li').length > n, rendered);
    await p.close();
  });

  check('a ranked search answer: snippets as text, hits marked, pages of results', async () => {
    const p = await context.newPage();
    let asked = '';
    await p.route('**/api/search?**', (route) => {
      asked = new URL(route.request().url()).searchParams.get('page') || '1';
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
        query: '月', page: Number(asked), pageSize: 20, total: 45, estimated: false, exact: false, notIndexed: 1,
        results: [{ book: 'aa', bookTitle: '<b>书</b>', author: '', entry: 'A.HTM', title: '第一页',
          snippet: [['前面 <img src=x> ', false], ['月', true], [' 后面', false]], href: 'books/aa/?find=%E6%9C%88#A.HTM' }] }) });
    });
    await p.goto(server.url);
    await p.locator('#query').fill('月');
    await p.locator('#search-go').click();
    await p.locator('#results mark').waitFor();
    assert.equal(await p.locator('#results mark').innerText(), '月');
    assert.equal(await p.locator('#results h3').innerText(), '<b>书</b>');
    assert.equal(await p.locator('#results img').count(), 0);
    assert.match(await p.locator('#search-status').innerText(), /45 pages found/);
    assert.equal(await p.locator('#page-at').innerText(), 'Page 1 of 3');
    await p.locator('#page-next').click();
    await until(p, () => document.getElementById('page-at').textContent === 'Page 2 of 3');
    assert.equal(asked, '2');
    assert.match(await p.locator('#results a').getAttribute('href'), /^books\/aa\/\?find=/);
    await p.close();
  });

  check('remote libraries\' results link under the address the server marks them with, and nowhere else', async () => {
    const p = await context.newPage();
    const shard = 'http://10.0.0.2:8080';
    const result = (entry, more) => ({ book: 'bb', bookTitle: '远方', author: '', entry, title: entry,
      snippet: [['月', true]], ...more });
    await p.route('**/api/search?**', (route) => route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ query: '月', page: 1, pageSize: 20, total: 6, estimated: false, exact: false, notIndexed: 0,
        results: [
          result('LOCAL.HTM', { book: 'aa', bookTitle: '本地', href: 'books/aa/#LOCAL.HTM' }),
          result('REMOTE.HTM', { href: shard + '/books/bb/?find=%E6%9C%88#REMOTE.HTM', shard }),
          result('UNMARKED.HTM', { href: shard + '/books/bb/#UNMARKED.HTM' }),
          result('ELSEWHERE.HTM', { href: 'http://evil.example/x', shard }),
          result('USER.HTM', { href: shard + '@evil.example/x', shard }),
          result('SCRIPT.HTM', { href: 'javascript:alert(1)', shard: 'javascript:' }),
        ] }) }));
    await p.goto(server.url);
    await p.locator('#query').fill('月');
    await p.locator('#search-go').click();
    await p.locator('#results mark').first().waitFor();
    assert.deepEqual(await p.locator('#results a').evaluateAll((as) => as.map((a) => a.getAttribute('href'))),
      ['books/aa/#LOCAL.HTM', shard + '/books/bb/?find=%E6%9C%88#REMOTE.HTM']);
    assert.deepEqual(await p.locator('#results h3').allInnerTexts(), ['本地', '远方 — 10.0.0.2:8080']);
    assert.equal(await p.locator('#results a[rel="noreferrer"]').count(), 1);
    await p.close();
  });

  check('the books last read are offered to continue', async () => {
    await page.goto(server.url);
    await page.locator('#books a', { hasText: 'Autumn River' }).click();
    await dismissStart();
    await waitForPage(page, ({ path }) => /index\.htm$/i.test(path));
    await page.locator('#next-chapter').click();
    await waitForPage(page, ({ path }) => /chapter1\.htm$/i.test(path));
    await page.locator('#library').click();
    await page.locator('#recent a').first().waitFor();
    assert.match(await page.locator('#recent a').first().innerText(), /Autumn River/);
    assert.match(await page.locator('#recent a').first().getAttribute('href'), /^books\/[0-9a-f]+\/#chapter1\.htm$/i);
    // The book's own page offers the same place.
    await page.locator('#books > li', { hasText: 'Autumn River' }).locator('a.details').click();
    assert.match(await page.locator('#book-view a.continue').getAttribute('href'), /^books\/[0-9a-f]+\/#chapter1\.htm$/i);
    assert.match(await page.locator('#book-view a.continue').innerText(), /^Continue at /);
  });

  for (const [width, height] of [[360, 740], [1280, 800]]) {
    for (const theme of ['light', 'dark']) {
      check(`axe finds no WCAG 2 A/AA fault in the library and a book's page at ${width}x${height} in the ${theme} theme`, async () => {
        const p = await context.newPage();
        await p.setViewportSize({ width, height });
        await p.emulateMedia({ colorScheme: theme });
        await p.goto(server.url);
        await until(p, () => document.querySelectorAll('#books li').length === 2);
        await until(p, (t) => document.documentElement.dataset.theme === t, theme);
        const wide = await p.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(wide <= width, `the page is ${wide} pixels wide`);
        await keepShot(p, `library-${width}x${height}-${theme}.png`);
        assert.deepEqual(await axeViolations(p), []);
        await p.locator('#books a.details').first().click();
        await p.locator('#book-view .outline a').first().waitFor();
        await keepShot(p, `library-book-${width}x${height}-${theme}.png`);
        assert.deepEqual(await axeViolations(p), []);
        await p.close();
      });
    }
  }

  check('the list is tagged: unchanged it is a 304, a book added makes a new tag; no about texts in it', async () => {
    const ask = (tag) => page.evaluate(async (t) => {
      const r = await fetch('api/library', { cache: 'no-store', headers: t ? { 'If-None-Match': t } : {} });
      return { status: r.status, tag: r.headers.get('ETag'), text: await r.text() };
    }, tag);
    const first = await ask();
    assert.match(first.tag, /^"list-/);
    assert.ok(!first.text.includes('示例电子书'), 'the about text is the book\'s own');
    assert.equal((await ask(first.tag)).status, 304);
    copyFileSync(join(folder, 'one.exe'), join(folder, 'three.exe'));
    await until(page, (t) => fetch('api/library', { cache: 'no-store', headers: { 'If-None-Match': t } })
      .then((r) => r.status === 200), first.tag);
    const changed = await ask(first.tag);
    assert.notEqual(changed.tag, first.tag);
    assert.equal(JSON.parse(changed.text).books.length, 3);
  });

  check('no script errors', async () => assert.deepEqual(errors, []));
  await checks.run();
} finally {
  if (browser) await browser.close();
  server.child.kill('SIGINT');
}
process.exit(checks.failed ? 1 : 0);
