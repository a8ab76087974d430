// How long the library page takes to show its first cards, measured in
// chromium: from the navigation's start to the page's "library-cards" mark
// (the first cards are in the page) and "library-cards-drawn" (the frame
// after them), each run in a new browser profile (nothing cached), at a
// phone's size and a desktop's. Also the list's answer: its size and when it
// had come. Prints one line per size with the median and the slowest run.
//
// node first_screen.mjs URL [RUNS]
import { launchBrowser, until } from './harness.mjs';

const [url, runs = '5'] = process.argv.slice(2);
if (!url) {
  console.error('usage: node first_screen.mjs URL [RUNS]');
  process.exit(2);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const [width, height] of [[360, 740], [1280, 800]]) {
  const rows = [];
  for (let i = 0; i < Number(runs); ++i) {
    const browser = await launchBrowser({ locale: 'zh-CN' });
    try {
      const page = browser.context.pages()[0] || await browser.context.newPage();
      await page.setViewportSize({ width, height });
      await page.goto(url);
      await until(page, () => performance.getEntriesByName('library-cards-drawn').length > 0);
      rows.push(await page.evaluate(() => {
        const at = (name) => performance.getEntriesByName(name)[0].startTime;
        const list = performance.getEntriesByType('resource').find((r) => /\/api\/library$/.test(r.name));
        return { cards: at('library-cards'), drawn: at('library-cards-drawn'), listed: list.responseEnd,
          bytes: list.decodedBodySize, books: document.querySelectorAll('#books > li').length,
          status: document.getElementById('status').textContent };
      }));
    } finally {
      await browser.close();
    }
  }
  const ms = (key) => `${Math.round(median(rows.map((r) => r[key])))} ms (slowest ${Math.round(Math.max(...rows.map((r) => r[key])))})`;
  console.log(`${width}x${height}, ${rows.length} runs: list answered ${ms('listed')}, first cards ${ms('cards')},` +
    ` drawn ${ms('drawn')}; the list ${rows[0].bytes} bytes, ${rows[0].books} cards drawn of "${rows[0].status}"`);
}
