// The web reader: the book's toolbar, contents and search around its pages,
// which load from book.pages + NAME ("/book/KEY/NAME") in a sandboxed frame:
// each page has an origin of its own, and the viewer never looks into it.
// The script the server puts at the head of every page (page_bridge.js)
// tells the viewer what it shows and what was clicked, and does what the
// viewer asks (highlights, the reading settings, print, reload, stop); its
// messages are checked and only ever shown as text. Book texts come as JSON
// and are only ever set as text, never as markup.
import {applyTexts, languageSwitch, t} from './i18n.js';
import {fetchJson, readLines, searchAnswer} from './net.js';
import {keepPlace, placeOf} from './places.js';
import {FONT_STEPS, SPACINGS, THEMES, WIDTHS, applyTheme, loadSettings, lookOf, saveSettings} from './settings.js';

const $ = (id) => document.getElementById(id);
const frame = $('page');
const narrow = window.matchMedia('(max-width: 760px)');
let book = null;
let contents = [];      // flat nodes in tree order: {text, href, depth, li, expanded}
let selected = -1;      // index into contents
let chapters = [];      // indices into contents of the first node of each page, in contents order
let pendingQuery = '';  // highlighted when the next page has loaded
let pendingFraction = null;  // where in the next page to scroll to
let searchAbort = null;
let closed = false;
let requestedPath = null;  // the page the viewer last asked the frame for
let shownPath = null;      // the page in the frame, as its bridge or the viewer has it
let bridged = false;       // whether the page in the frame has the bridge
let settings = loadSettings();
let fraction = 0;          // how far down the page shown the reader is
let offerPending = false;  // the place left is offered: the first page shown does not replace it

// --- messages ---------------------------------------------------------------

function showMessage(title, body) {
  const dialog = $('message');
  $('message-title').textContent = title;
  const target = $('message-body');
  target.textContent = '';
  if (body instanceof Node) target.append(body); else target.textContent = body;
  if (dialog.open) dialog.close();
  dialog.showModal();
  $('message-ok').focus();
}

// --- page addresses ---------------------------------------------------------

// A query to highlight is set after this, for the page it opens.
function openPage(href) {
  if (closed) return;
  pendingQuery = '';
  requestedPath = href;
  frame.src = book.pages + href;
}

// Asks the page's bridge; false when the page has none.
function tellPage(message) {
  if (!bridged || !frame.contentWindow) return false;
  frame.contentWindow.postMessage(message, '*');
  return true;
}

// A page's name below the pages' prefix, as a page may claim to show: a
// relative path that stays inside the book (no scheme, no "//", no ".."),
// else null.
function pagePathOf(path) {
  if (!path || /^[a-z][a-z0-9+.-]*:/i.test(path) || /^[/\\]/.test(path) || path.includes('\\')) return null;
  let decoded;
  try { decoded = decodeURIComponent(path.split(/[?#]/)[0]); } catch (e) { return null; }
  if (decoded.startsWith('/') || decoded.includes('\\') || decoded.includes('//')) return null;
  if (decoded.split('/').some((part) => part === '..' || part === '.')) return null;
  return path;
}

// The same page whatever the escaping, case or fragment.
function samePage(path) {
  const name = String(path).split('#')[0];
  try { return decodeURIComponent(name).toLowerCase(); } catch (e) { return name.toLowerCase(); }
}

function startPage() {
  const place = placeOf(book.fingerprint);
  if (location.hash.length > 1) {
    // The page left (the library's "continue" link, the page reloaded): the place in it too.
    if (place && samePage(place.path) === samePage(location.hash.slice(1))) pendingFraction = place.fraction;
    return location.hash.slice(1);
  }
  if (book.bookmark && place) {
    pendingFraction = place.fraction;
    return place.path;
  }
  return book.home;
}

// Opened again without a page in the address: offer the place left.
function offerPlace() {
  const place = placeOf(book.fingerprint);
  if (location.hash.length > 1 || book.bookmark || !place || samePage(place.path) === samePage(book.home)) return;
  $('resume-go').textContent = t('continueAt', place.chapter || place.pageTitle || place.path);
  $('resume').hidden = false;
  offerPending = true;
  $('resume-go').onclick = () => {
    $('resume').hidden = true;
    offerPending = false;
    pendingFraction = place.fraction;
    openPage(place.path);
  };
}

// --- toolbar ----------------------------------------------------------------

const ACTIONS = {
  1: () => book.stepContents ? stepContents(-1) : history.back(),
  2: () => book.stepContents ? stepContents(1) : history.forward(),
  3: () => { if (!tellPage({ebook: 'reload'})) openPage(shownPath || book.home); },
  4: () => openPage(book.home),
  5: () => tellPage({ebook: 'stop'}),
  6: () => showPanel('search'),
  7: () => printPage(),
  8: () => showAbout(),
  9: () => closeBook(),
  10: () => showPanel('contents'),
};
const BUTTON_WORDS = ['', 'back', 'forward', 'reload', 'home', 'stop', 'search', 'print', 'about', 'exit', 'contents'];

function buildToolbar() {
  const bar = $('toolbar');
  if (book.hideToolbar) bar.hidden = true;
  if (book.toolbarBottom) $('app').classList.add('toolbar-bottom');
  for (const b of book.buttons) {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'button-' + b.button;
    const img = document.createElement('img');
    img.addEventListener('load', () => clearGlyphBackground(img), {once: true});
    img.src = b.picture;
    img.alt = '';
    const caption = document.createElement('span');
    caption.textContent = b.caption;
    button.append(img, caption);
    if (!b.caption) button.setAttribute('aria-label', BUTTON_WORDS[b.button]);
    button.addEventListener('click', () => {
      closeMenu();
      ACTIONS[b.button]();
    });
    $('buttons').append(button);
  }
  if (book.logoMode !== '2') {
    $('logo').hidden = false;
    $('logo').setAttribute('aria-label', book.title);
    $('logo').addEventListener('click', () => { if (book.logoURL) showOpenRequest(book.logoURL); });
  }
  $('more').addEventListener('click', () => {
    const open = !$('menu').classList.contains('open');
    $('menu').classList.toggle('open', open);
    $('more').setAttribute('aria-expanded', String(open));
    if (open) $('menu').querySelector('button, a')?.focus();
  });
  document.addEventListener('click', (e) => {
    if (!e.target.closest('#menu, #more')) closeMenu();
  });
}

function closeMenu() {
  $('menu').classList.remove('open');
  $('more').setAttribute('aria-expanded', 'false');
}

// Toolbar pictures are bitmaps whose bottom-left pixel's colour stands for
// the background, as on the reader's buttons.
function clearGlyphBackground(img) {
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  if (!canvas.width || !canvas.height) return;
  const g = canvas.getContext('2d');
  g.drawImage(img, 0, 0);
  const image = g.getImageData(0, 0, canvas.width, canvas.height);
  const px = image.data;
  const k = (canvas.height - 1) * canvas.width * 4;
  const [r, gr, b] = [px[k], px[k + 1], px[k + 2]];
  for (let i = 0; i < px.length; i += 4) {
    if (px[i] === r && px[i + 1] === gr && px[i + 2] === b) px[i + 3] = 0;
  }
  g.putImageData(image, 0, 0);
  img.src = canvas.toDataURL();
}

function printPage() {
  if (!tellPage({ebook: 'print'})) window.print();
}

function showAbout() {
  const list = document.createElement('dl');
  for (const [label, value] of [[t('author'), book.author], ['Email', book.email], ['Web', book.web],
    [t('number'), book.number], ['', book.about]]) {
    if (!value) continue;
    const dt = document.createElement('dt');
    dt.textContent = label;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }
  showMessage(book.title, list);
}

function closeBook() {
  closed = true;
  frame.src = 'about:blank';
  frame.hidden = true;
  $('hitbar').hidden = true;
  $('pager').hidden = true;
  hidePanel();
  $('closed').hidden = false;
  $('closed-text').textContent = book.close || book.title;
  for (const b of document.querySelectorAll('#toolbar button')) b.disabled = true;
}

// --- side panel -------------------------------------------------------------

const PANEL_TITLES = {contents: 10, search: 6};

function showPanel(which) {
  if (closed) return;
  closeMenu();
  $('side').hidden = false;
  $('scrim').hidden = !narrow.matches;
  for (const name of ['contents', 'search', 'comfort']) $(name).hidden = which !== name;
  $('open-settings').setAttribute('aria-expanded', String(which === 'comfort'));
  const own = book.buttons.find((b) => b.button === PANEL_TITLES[which]);
  $('side-title').textContent = own && own.caption ? own.caption : t(which === 'comfort' ? 'settings' : which);
  if (which === 'search') $('find-all-text').focus();
  else if (which === 'contents') {
    const node = contents[Math.max(selected, 0)];
    if (node) {
      node.button.focus();
      node.button.scrollIntoView({block: 'nearest'});
    }
  } else $('font-larger').focus();
}

function togglePanel(which) {
  if (!$('side').hidden && !$(which).hidden) hidePanel(); else showPanel(which);
}

function hidePanel() {
  $('side').hidden = true;
  $('scrim').hidden = true;
  $('open-settings').setAttribute('aria-expanded', 'false');
  if (!closed) frame.focus();
}

// On a narrow screen the drawer gives the page back once a page is chosen.
function doneWithDrawer() {
  if (narrow.matches) hidePanel();
}

// The tree as a flat list: each node's row is indented by its depth, and a
// node's descendants are the rows after it with a greater depth. A hostile
// book's tree may be very deep; rows never nest.
function buildContents() {
  const tree = $('tree');
  const seen = new Set();
  contents.forEach((node, i) => {
    const li = document.createElement('li');
    li.setAttribute('role', 'treeitem');
    li.setAttribute('aria-level', String(node.depth + 1));
    li.setAttribute('aria-selected', 'false');
    li.hidden = node.depth > 0;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'node';
    button.style.paddingLeft = (2 + Math.min(node.depth, 30) * 16) + 'px';
    button.tabIndex = i === 0 ? 0 : -1;
    const icon = document.createElement('span');
    const text = document.createElement('span');
    text.textContent = node.text;
    button.append(icon, text);
    button.addEventListener('click', () => {
      selectNode(i, true);
      if (node.href !== null) doneWithDrawer();
    });
    button.addEventListener('keydown', (e) => treeKey(e, i));
    li.append(button);
    tree.append(li);
    node.li = li;
    node.icon = icon;
    node.button = button;
    node.expanded = false;
    node.hasChildren = i + 1 < contents.length && contents[i + 1].depth > node.depth;
    if (node.hasChildren) li.setAttribute('aria-expanded', 'false');
    paintIcon(node);
    if (node.href !== null && !seen.has(samePage(node.href))) {
      seen.add(samePage(node.href));
      chapters.push(i);
    }
  });
}

// The reader's pictures: a top-level node is a closed or open book, any other
// node a page.
function paintIcon(node) {
  node.icon.className = 'icon ' + (node.depth > 0 ? 'page' : node.expanded ? 'open-book' : 'closed-book');
}

function setExpanded(i, expanded) {
  const node = contents[i];
  if (!node.hasChildren) return;
  node.expanded = expanded;
  node.li.setAttribute('aria-expanded', String(expanded));
  paintIcon(node);
  // Show the direct rows of expanded ancestors only.
  const stack = [];
  for (let k = i + 1; k < contents.length && contents[k].depth > node.depth; ++k) {
    const child = contents[k];
    while (stack.length && stack[stack.length - 1].depth >= child.depth) stack.pop();
    const parentOpen = stack.length ? stack[stack.length - 1].open : expanded;
    child.li.hidden = !parentOpen;
    stack.push({depth: child.depth, open: parentOpen && child.expanded});
  }
}

function expandAncestors(i) {
  let depth = contents[i].depth;
  for (let k = i - 1; k >= 0 && depth > 0; --k) {
    if (contents[k].depth < depth) {
      depth = contents[k].depth;
      if (!contents[k].expanded) setExpanded(k, true);
    }
  }
}

// Marks node i as the one shown, its ancestors open and its row in view.
function markNode(i) {
  if (selected >= 0 && selected !== i) {
    contents[selected].li.classList.remove('selected');
    contents[selected].button.tabIndex = -1;
    contents[selected].li.setAttribute('aria-selected', 'false');
  }
  selected = i;
  const node = contents[i];
  expandAncestors(i);
  node.li.classList.add('selected');
  node.li.setAttribute('aria-selected', 'true');
  node.button.tabIndex = 0;
  if (!$('side').hidden) node.button.scrollIntoView({block: 'nearest'});
}

function selectNode(i, toggle) {
  if (i < 0 || i >= contents.length) return;
  markNode(i);
  const node = contents[i];
  if (toggle && node.hasChildren) setExpanded(i, !node.expanded);
  if (node.href !== null) openPage(node.href);
}

function stepContents(step) {
  const next = selected < 0 ? 0 : selected + step;
  if (next < 0 || next >= contents.length) return;
  selectNode(next, false);
}

function visibleRows() {
  return contents.map((n, i) => i).filter((i) => !contents[i].li.hidden);
}

function treeKey(e, i) {
  const rows = visibleRows();
  const at = rows.indexOf(i);
  const focus = (k) => { contents[k].button.tabIndex = 0; contents[k].button.focus(); };
  switch (e.key) {
    case 'ArrowDown': if (at + 1 < rows.length) focus(rows[at + 1]); break;
    case 'ArrowUp': if (at > 0) focus(rows[at - 1]); break;
    case 'ArrowRight': setExpanded(i, true); break;
    case 'ArrowLeft': setExpanded(i, false); break;
    case 'Home': focus(rows[0]); break;
    case 'End': focus(rows[rows.length - 1]); break;
    default: return;
  }
  e.stopPropagation();
  e.preventDefault();
}

// --- chapters ---------------------------------------------------------------

// Which of the chapters the page shown is: the one whose page it is, else
// the last one marked (a page reached from a chapter's links); -1 for none.
function chapterAt() {
  if (shownPath !== null) {
    const name = samePage(shownPath);
    const at = chapters.findIndex((i) => samePage(contents[i].href) === name);
    if (at >= 0) return at;
  }
  if (selected < 0) return -1;
  let at = -1;
  for (let k = 0; k < chapters.length && chapters[k] <= selected; ++k) at = k;
  return at;
}

function stepChapter(step) {
  if (closed || !chapters.length) return;
  const at = chapterAt();
  const next = at < 0 ? (step > 0 ? 0 : -1) : at + step;
  if (next < 0 || next >= chapters.length) return;
  selectNode(chapters[next], false);
}

function showPosition() {
  const at = chapterAt();
  const known = shownPath !== null && at >= 0 && samePage(contents[chapters[at]].href) === samePage(shownPath);
  $('where').textContent = !chapters.length ? '' : known ? t('chapterOf', at + 1, chapters.length) : t('notInContents');
  const done = chapters.length && at >= 0 ? Math.min(100, ((at + (known ? fraction : 0)) / chapters.length) * 100) : 0;
  $('progress-fill').style.width = done.toFixed(1) + '%';
  $('progress').setAttribute('aria-valuenow', String(Math.round(done)));
  for (const id of ['prev-chapter', 'tool-prev']) $(id).disabled = at <= 0;
  for (const id of ['next-chapter', 'tool-next']) $(id).disabled = !chapters.length || at >= chapters.length - 1;
}

// The chapter shown marked in the contents, however the page was reached.
function markShown() {
  if (shownPath === null) return;
  const name = samePage(shownPath);
  if (selected < 0 || samePage(contents[selected].href ?? '') !== name) {
    const i = contents.findIndex((node) => node.href !== null && samePage(node.href) === name);
    if (i >= 0) markNode(i);
  }
  showPosition();
}

function chapterTitle() {
  const at = chapterAt();
  return at >= 0 ? contents[chapters[at]].text : '';
}

function keepReading() {
  if (shownPath === null || offerPending) return;
  keepPlace(book.fingerprint, {path: shownPath, fraction, chapter: chapterTitle(), pageTitle: document.title,
    title: book.title, viewer: location.pathname});
}

// --- search -----------------------------------------------------------------

// Results go into the list a batch per animation frame, in the order they
// came, the status line last: thousands of results never hold the viewer up.
const RESULTS_PER_FRAME = 500;
let renderQueue = [];
let renderAt = 0;
let renderScheduled = false;
let found = 0;

function queueResult(item) {
  renderQueue.push(item);
  if (!renderScheduled) {
    renderScheduled = true;
    requestAnimationFrame(renderResults);
  }
}

function renderResults() {
  renderScheduled = false;
  const fragment = document.createDocumentFragment();
  const end = Math.min(renderQueue.length, renderAt + RESULTS_PER_FRAME);
  for (; renderAt < end; ++renderAt) {
    const item = renderQueue[renderAt];
    if ('status' in item) {
      $('search-status').textContent =
          t('pagesFound', found) + (item.note ? ' — ' + item.note : '') + (item.error ? ' — ' + item.error : '');
      continue;
    }
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = book.pages + item.href;
    a.dataset.href = item.href;
    a.textContent = item.title || item.name;
    li.append(a);
    fragment.append(li);
  }
  $('results').append(fragment);
  if (renderAt < renderQueue.length) {
    renderScheduled = true;
    requestAnimationFrame(renderResults);
  } else {
    renderQueue = [];
    renderAt = 0;
  }
}

let resultsQuery = '';

async function searchAll(query) {
  if (searchAbort) searchAbort.abort();
  const abort = new AbortController();
  searchAbort = abort;
  renderQueue = [];
  renderAt = 0;
  found = 0;
  resultsQuery = query;
  $('results').textContent = '';
  $('search-status').textContent = t('searching');
  const response = await searchAnswer('api/search?q=' + encodeURIComponent(query), abort.signal,
    (why) => { $('search-status').textContent = t('searchFailed', why); });
  if (!response) return;
  // Results are shown as the lines come.
  await readLines(response, abort.signal, (item) => {
    if (!('status' in item)) ++found;
    queueResult(item);
  });
}

function resultClicked(e) {
  const a = e.target.closest('a[data-href]');
  if (!a) return;
  e.preventDefault();
  openPage(a.dataset.href);
  pendingQuery = resultsQuery;
  doneWithDrawer();
}

// The hits are marked by the page's bridge, which answers with where it is.
function highlight(query) {
  if (!query.trim()) {
    clearHighlights();
    return;
  }
  tellPage({ebook: 'highlight', query});
}

function clearHighlights() {
  tellPage({ebook: 'clear'});
  $('hitbar').hidden = true;
}

function moveHit(step) {
  tellPage({ebook: 'move', step});
}

function showHits(index, count) {
  $('hitbar').hidden = false;
  $('hit-count').textContent = count ? (index + 1) + ' / ' + count : '0';
}

// --- reading settings -------------------------------------------------------

function applySettings() {
  saveSettings(settings);
  applyTheme(settings);
  $('font-size').textContent = FONT_STEPS[settings.font] + '%';
  $('font-smaller').disabled = settings.font === 0;
  $('font-larger').disabled = settings.font === FONT_STEPS.length - 1;
  for (const input of $('theme-choice').querySelectorAll('input')) input.checked = input.value === settings.theme;
  tellPage(lookOf(settings));
}

function option(value, text) {
  const o = document.createElement('option');
  o.value = String(value);
  o.textContent = text;
  return o;
}

function buildSettings() {
  const legend = $('theme-choice').querySelector('legend');
  $('theme-choice').replaceChildren(legend, ...THEMES.map((theme) => {
    const label = document.createElement('label');
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = 'theme';
    input.value = theme;
    input.id = 'theme-' + theme;
    input.addEventListener('change', () => {
      settings.theme = theme;
      applySettings();
    });
    const word = document.createElement('span');
    word.textContent = t(theme);
    label.append(input, word);
    return label;
  }));
  $('spacing').replaceChildren(...SPACINGS.map((s, i) => option(i, s ? String(s) : t('pageOwn'))));
  $('width').replaceChildren(...WIDTHS.map((w, i) => option(i, t(['full', 'wide', 'medium', 'narrow'][i]))));
  $('spacing').value = String(settings.spacing);
  $('width').value = String(settings.width);
  applySettings();
}

// --- page commands ----------------------------------------------------------

function showOpenRequest(target) {
  const body = document.createElement('div');
  const text = document.createElement('p');
  text.textContent = target;
  body.append(text);
  if (/^https?:\/\//i.test(target)) {
    const link = document.createElement('a');
    link.href = target;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    link.textContent = target;
    text.textContent = '';
    text.append(link);
  }
  showMessage(book.title, body);
}

async function runCommand(address) {
  const command = await fetchJson('api/command?address=' + encodeURIComponent(address.slice(address.indexOf('#DO#'))));
  if (!command) return;
  switch (command.command) {
    case 'show': showMessage(book.title, command.argument); break;
    case 'open': showOpenRequest(command.argument); break;
    case 'exit': closeBook(); break;
    case 'find': showPanel('search'); break;
    case 'toc': showPanel('contents'); break;
    case 'print': printPage(); break;
    default: break;  // nothing runs for other words
  }
}

// A link to another site, clicked in the page: a click there is a click in
// the viewer too (and focuses the frame), so it opens in a new tab. Without
// both, as when the viewer has just been opened from the address bar (which
// counts as a click in it) and a page's script only pretends a click, the
// address is offered as a link instead.
function openExternal(href) {
  if (navigator.userActivation && navigator.userActivation.isActive && document.activeElement === frame) {
    window.open(href, '_blank', 'noopener,noreferrer');
  } else {
    showOpenRequest(href);
  }
}

// The page the frame shows: the address bar names it, so a copied address
// reopens it, the contents mark it, and the place is kept.
function pageShown(path, title, at = 0) {
  shownPath = path;
  fraction = at;
  history.replaceState(null, '', location.pathname + location.search + '#' + path);
  document.title = title || book.title;
  if (samePage(path) !== samePage(book.home)) {
    $('resume').hidden = true;
    offerPending = false;
  }
  markShown();
  keepReading();
}

const isText = (value, max) => typeof value === 'string' && value.length <= max && !/[\u0000-\u001f]/.test(value);

// Messages of the page's bridge. Anything else, or from anywhere else, is
// dropped; whatever a page sends is at most what a click in it could do.
function pageMessage(e) {
  if (closed || e.source !== frame.contentWindow) return;
  const m = e.data;
  if (!m || typeof m !== 'object' || typeof m.ebook !== 'string') return;
  switch (m.ebook) {
    case 'shown':
      if (!isText(m.path, 4096) || !isText(m.title, 1024) || pagePathOf(m.path) === null) return;
      bridged = true;
      ++pagesShown;
      $('hitbar').hidden = true;
      tellPage(lookOf(settings));
      // Kept at once where it is about to be scrolled to: closed before the page says where it is, the place stays.
      pageShown(m.path, m.title, pendingFraction ?? 0);
      if (pendingQuery) {
        highlight(pendingQuery);
        pendingQuery = '';
      }
      if (pendingFraction !== null) {
        tellPage({ebook: 'scroll', fraction: pendingFraction});
        pendingFraction = null;
      }
      break;
    case 'command':
      if (isText(m.address, 4096) && m.address.includes('#DO#')) runCommand(m.address);
      break;
    case 'external':
      if (isText(m.href, 4096) && /^https?:\/\//i.test(m.href)) openExternal(m.href);
      break;
    case 'escape':
      if (!$('side').hidden && !$('message').open) hidePanel();
      closeMenu();
      break;
    case 'hits':
      if (Number.isInteger(m.count) && Number.isInteger(m.index) && m.count >= 0 &&
          m.index >= (m.count ? 0 : -1) && m.index < Math.max(m.count, 1)) showHits(m.index, m.count);
      break;
    case 'place':
      if (typeof m.fraction === 'number' && m.fraction >= 0 && m.fraction <= 1) {
        fraction = m.fraction;
        showPosition();
        keepReading();
      }
      break;
    case 'step':
      if ((m.step === 1 || m.step === -1) && !$('message').open) stepChapter(m.step);
      break;
    default: break;
  }
}

// The frame has loaded a page. One with the bridge has said what it is (its
// message comes about when the frame's load event does, before or just
// after); one without (a text entry) is taken to be the page the viewer
// asked for, once no word has come for a moment. Each load takes one
// message, in order, so pages that follow each other quickly are told apart.
let pagesShown = 0;    // messages of bridges so far
let pagesMatched = 0;  // of them, those taken by a load

function pageLoaded() {
  setTimeout(() => {
    if (closed) return;
    if (pagesShown > pagesMatched) {
      ++pagesMatched;
      return;
    }
    // (A bridge's word that comes late still finds the query to highlight.)
    bridged = false;
    $('hitbar').hidden = true;
    if (requestedPath !== null) pageShown(requestedPath, '');
  }, 150);
}

// ← and → turn chapters when nothing else takes them.
function viewerKey(e) {
  if (e.key === 'Escape') {
    closeMenu();
    if (!$('side').hidden && !$('message').open) hidePanel();
    return;
  }
  if ((e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') || e.defaultPrevented || e.altKey || e.ctrlKey ||
      e.metaKey || e.shiftKey || $('message').open) return;
  if (e.target.closest && e.target.closest('input, select, textarea, #tree, [contenteditable]')) return;
  e.preventDefault();
  stepChapter(e.key === 'ArrowRight' ? 1 : -1);
}

// --- start ------------------------------------------------------------------

function applyBookTexts() {
  applyTexts();
  $('title').textContent = book.title || t('noTitle');
  $('title').title = book.title;
  document.title = book.title || t('noTitle');
  const texts = book.search;
  $('search-text-1').textContent = texts[0];
  $('search-text-2').textContent = texts[1];
  $('search-text-3').textContent = texts[2];
  $('search-text-4').textContent = texts[3];
  const searchButton = book.buttons.find((b) => b.button === 6);
  $('find-all-go').textContent = searchButton && searchButton.caption ? searchButton.caption : texts[1];
  showPosition();
}

async function start() {
  applyTheme(settings, () => applySettings());
  [book, contents] = await Promise.all([fetchJson('api/book'), fetchJson('api/contents')]);
  applyBookTexts();
  buildToolbar();
  buildContents();
  buildSettings();
  languageSwitch($('language'), () => {
    applyBookTexts();
    buildSettings();
  });
  if (book.library) {
    const back = $('library');
    back.href = book.library;
    back.hidden = false;
  }
  if (!book.contents || !contents.length) $('open-contents').hidden = true;

  $('open-contents').addEventListener('click', () => togglePanel('contents'));
  $('open-search').addEventListener('click', () => togglePanel('search'));
  $('open-settings').addEventListener('click', () => togglePanel('comfort'));
  $('title').addEventListener('click', showAbout);
  $('scrim').addEventListener('click', hidePanel);
  $('side-close').addEventListener('click', hidePanel);
  for (const [id, step] of [['prev-chapter', -1], ['next-chapter', 1], ['tool-prev', -1], ['tool-next', 1]]) {
    $(id).addEventListener('click', () => stepChapter(step));
  }
  $('font-smaller').addEventListener('click', () => { settings.font = Math.max(0, settings.font - 1); applySettings(); });
  $('font-larger').addEventListener('click', () => {
    settings.font = Math.min(FONT_STEPS.length - 1, settings.font + 1);
    applySettings();
  });
  $('spacing').addEventListener('change', () => { settings.spacing = Number($('spacing').value); applySettings(); });
  $('width').addEventListener('change', () => { settings.width = Number($('width').value); applySettings(); });
  $('resume-no').addEventListener('click', () => {
    $('resume').hidden = true;
    offerPending = false;
    keepReading();
  });
  $('find-all').addEventListener('submit', (e) => { e.preventDefault(); searchAll($('find-all-text').value); });
  $('find-page').addEventListener('submit', (e) => { e.preventDefault(); highlight($('find-page-text').value); });
  $('hit-next').addEventListener('click', () => moveHit(1));
  $('hit-prev').addEventListener('click', () => moveHit(-1));
  $('hit-clear').addEventListener('click', clearHighlights);
  $('results').addEventListener('click', resultClicked);
  window.addEventListener('message', pageMessage);
  document.addEventListener('keydown', viewerKey);
  narrow.addEventListener('change', () => { $('scrim').hidden = $('side').hidden || !narrow.matches; });
  frame.addEventListener('load', pageLoaded);
  window.addEventListener('hashchange', () => {
    const path = location.hash.slice(1);
    if (path && path !== shownPath) openPage(path);
  });

  // Opened from a search of the library: the first page shows the hits.
  const find = new URLSearchParams(location.search).get('find');
  offerPlace();
  if (book.hasData) openPage(startPage());
  if (find) pendingQuery = find;
  // The book asks for its contents beside its first page, as the reader opens it.
  if (book.contentsAtStart && book.contents && !narrow.matches) showPanel('contents');
  if (book.start) showMessage(book.title, book.start);
}

start();
