// The library page in a real browser: a folder of two books served by
// ebook-tool serve. The list, its filter, a book opened and the way back, a
// search across both books whose result opens its page with the hits shown,
// a phone's width and the keyboard.
//
// node library_test.mjs EBOOK_TOOL FOLDER
import assert from 'node:assert/strict';
import { Checks, launchBrowser, startServer, until, waitForPage } from './harness.mjs';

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

  check('no script errors', async () => assert.deepEqual(errors, []));
  await checks.run();
} finally {
  if (browser) await browser.close();
  server.child.kill('SIGINT');
}
process.exit(checks.failed ? 1 : 0);
