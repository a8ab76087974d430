// One book of the round trips in the web reader, as a person first meets it:
// its first page shows its text, a link in it opens the next page, its
// pictures load, and a search for a word of a later page finds that page.
//
// node roundtrip_reader.mjs EBOOK_TOOL BOOK FIRST_TEXT WORD [--picture]
//   FIRST_TEXT  words the first page shows (blanks are not compared)
//   --picture   the first two pages must hold a picture between them
import assert from 'node:assert/strict';
import { Checks, launchBrowser, pageFrame, startServer, until, waitForPage } from './harness.mjs';

const [tool, bookPath, firstText, word, picture] = process.argv.slice(2);
if (!tool || !bookPath || !firstText || !word) {
  console.error('usage: node roundtrip_reader.mjs EBOOK_TOOL BOOK FIRST_TEXT WORD [--picture]');
  process.exit(2);
}

const server = await startServer(tool, bookPath);
let browser = null;
const checks = new Checks();
const check = (name, fn) => checks.add(name, fn);
const squeeze = (text) => text.replace(/\s+/g, '');

try {
  browser = await launchBrowser({ locale: 'zh-CN' });
  const page = browser.context.pages()[0] || await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const frame = () => page.frameLocator('#page');
  // The text of the page shown, once it has some.
  const shownText = async () => {
    await frame().locator('body').waitFor();
    for (let i = 0; i < 150; ++i) {
      const text = squeeze(await frame().locator('body').innerText());
      if (text) return text;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the page shows no text');
  };
  // Every picture of the page shown: its address and whether it loaded.
  const pictures = async () => {
    const shown = await pageFrame(page);
    await until(shown, () => [...document.images].every((i) => i.complete));
    return shown.evaluate(() => [...document.images].map((i) => [i.src, i.naturalWidth > 0]));
  };
  const seen = [];
  let firstPath = '';

  check('the first page shows its text', async () => {
    await page.goto(server.url);
    // A book may greet its reader first.
    for (let i = 0; i < 20 && !(await page.locator('#message[open]').count()); ++i) {
      if ((await pageFrame(page)) && (await frame().locator('body').count())) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    if (await page.locator('#message[open]').count()) await page.locator('#message-ok').click();
    const text = await shownText();
    assert.ok(text.includes(squeeze(firstText)), `the first page shows ${text.slice(0, 200)}`);
    firstPath = new URL((await waitForPage(page, () => true)).url()).pathname;
    seen.push(...(await pictures()));
  });

  check('a link of the first page (or, with none, the contents\' next line) opens the next page', async () => {
    // The first link to another page of the book (not a fragment, not a command).
    const shown = await pageFrame(page);
    const index = await shown.evaluate(() => [...document.querySelectorAll('a[href]')].findIndex((a) => {
      const target = new URL(a.href, location.href);
      return target.origin === location.origin && target.pathname !== location.pathname;
    }));
    if (index >= 0) {
      await frame().locator('a[href]').nth(index).click();
    } else {
      console.log('     the first page links to no other page: the next chapter of the contents');
      await page.locator('#next-chapter').click();
    }
    const next = await waitForPage(page, ({ path }) => path !== firstPath);
    assert.notEqual(new URL(next.url()).pathname, firstPath);
    await shownText();
    seen.push(...(await pictures()));
  });

  check('the pictures load', async () => {
    if (picture === '--picture') assert.ok(seen.length > 0, 'the first two pages show no picture');
    const broken = seen.filter(([, loaded]) => !loaded).map(([src]) => src);
    assert.deepEqual(broken, [], 'pictures that did not load');
  });

  check(`a search for ${word} finds a page`, async () => {
    await page.locator('#button-6').click();
    await page.locator('#find-all-text').fill(word);
    await page.locator('#find-all-text').press('Enter');
    // Found or not, the status says so; a failed search says that too.
    await until(page, () => /个页面|没有找到|搜索失败/.test(document.getElementById('search-status').textContent));
    const status = await page.locator('#search-status').innerText();
    const results = await page.locator('#results a').count();
    assert.ok(/^找到 [1-9]/.test(status) && results >= 1, `${status}: ${results} results`);
  });

  check('no script error', async () => assert.deepEqual(errors, []));
  await checks.run();
} catch (e) {
  checks.failed++;
  console.log(`FAIL ${e.message}`);
} finally {
  if (browser) await browser.close();
  server.child.kill('SIGINT');
}
process.exit(checks.failed ? 1 : 0);
