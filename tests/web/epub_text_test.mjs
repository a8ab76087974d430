// The EPUB against the served book, in the same browser: for every page of
// the book, the text Chromium shows for the page as `ebook-tool serve` serves
// it equals the text it shows for the page's XHTML in the book's EPUB
// (document.body.innerText, whitespace folded). The EPUB is unpacked into a
// folder and its pages opened from there, so that both sides are rendered
// alike; the first difference is reported with the page's name.
//
// node epub_text_test.mjs EBOOK_TOOL BOOK WORK_DIR
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Checks, launchBrowser, startServer } from './harness.mjs';

const [tool, bookPath, work] = process.argv.slice(2);
if (!tool || !bookPath || !work) {
  console.error('usage: node epub_text_test.mjs EBOOK_TOOL BOOK WORK_DIR');
  process.exit(2);
}

function run(command, args) {
  const r = spawnSync(command, args, { encoding: 'utf8' });
  if (r.error) throw r.error;
  return r;
}

// The book's EPUB, unpacked by Python's zipfile; the documents of its spine,
// by their paths inside the container (ElementTree reads the package; its
// references are percent-escaped).
const epubPath = join(work, 'book.epub');
const made = run(tool, ['epub', bookPath, '--out', epubPath, '--force']);
assert.equal(made.status, 0, `ebook-tool epub: ${made.stdout}${made.stderr}`);
const unpacked = join(work, 'epub');
const spine = JSON.parse(run('python3', ['-c', `
import json, posixpath, sys, zipfile
from urllib.parse import unquote
import xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[2])
ns = {'c': 'urn:oasis:names:tc:opendocument:xmlns:container', 'o': 'http://www.idpf.org/2007/opf'}
opf = ET.fromstring(z.read('META-INF/container.xml')).find('.//c:rootfile', ns).get('full-path')
package = ET.fromstring(z.read(opf))
items = {i.get('id'): i for i in package.find('o:manifest', ns)}
base = posixpath.dirname(opf)
print(json.dumps([posixpath.join(base, unquote(items[r.get('idref')].get('href'))) for r in package.find('o:spine', ns)]))
`, epubPath, unpacked]).stdout);

// The book's pages as the reader's enumeration names them, and where each
// is in the EPUB: its name under the package's folder, as .xhtml.
const listed = run(tool, ['list', bookPath]);
assert.equal(listed.status, 0, listed.stderr);
const pages = listed.stdout.split('\n').filter((n) => /\.(html?|txt)$/i.test(n));
const inEpub = (name) => 'EPUB/' + name.replace(/\.[^./]*$/, '.xhtml');

const fold = (text) => text.replace(/\s+/g, ' ').trim();
function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) ++i;
  return `at character ${i}:\n  served: …${a.slice(Math.max(0, i - 30), i + 50)}\n  epub:   …${b.slice(Math.max(0, i - 30), i + 50)}`;
}

const server = await startServer(tool, bookPath);
let browser = null;
const checks = new Checks();
try {
  browser = await launchBrowser();
  const page = browser.context.pages()[0] || await browser.context.newPage();
  const book = await (await page.request.get(server.url + 'api/book')).json();
  const shownText = async (url) => {
    await page.goto(url);
    return fold(await page.evaluate(() => document.body ? document.body.innerText : ''));
  };

  checks.add('every page of the book is in the EPUB\'s reading order', async () => {
    assert.ok(pages.length >= 3, `pages listed: ${pages.join(', ')}`);
    for (const name of pages) assert.ok(spine.includes(inEpub(name)), `${name}: no ${inEpub(name)} in ${spine.join(', ')}`);
  });
  for (const name of pages) {
    checks.add(`${name}: the same text served and in the EPUB`, async () => {
      const served = await shownText(new URL(book.pages + encodeURI(name), server.url).href);
      const epub = await shownText(pathToFileURL(join(unpacked, inEpub(name))).href);
      assert.ok(served.length > 0, 'the served page shows no text');
      if (served !== epub) assert.fail(`${name}: the texts differ ${firstDifference(served, epub)}`);
    });
  }
  await checks.run();
  console.log(checks.failed ? `${checks.failed} failed` : 'every page shows the same text in the EPUB');
} finally {
  if (browser) await browser.close();
  server.child.kill('SIGINT');
}
process.exit(checks.failed ? 1 : 0);
