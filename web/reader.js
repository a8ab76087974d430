// The web reader: the book's toolbar, contents and search around its pages,
// which load from book.pages + NAME ("/book/KEY/NAME") in a sandboxed frame:
// each page has an origin of its own, and the viewer never looks into it.
// The script the server puts at the head of every page (page_bridge.js)
// tells the viewer what it shows and what was clicked, and does what the
// viewer asks (highlights, print, reload, stop); its messages are checked and
// only ever shown as text. Book texts come as JSON and are only ever set as
// text, never as markup.
'use strict';

const $ = (id) => document.getElementById(id);
const frame = $('page');
let book = null;
let contents = [];      // flat nodes in tree order: {text, href, depth, li, expanded}
let selected = -1;      // index into contents
let pendingQuery = '';  // highlighted when the next page has loaded
let searchAbort = null;
let closed = false;
let requestedPath = null;  // the page the viewer last asked the frame for
let shownPath = null;      // the page in the frame, as its bridge or the viewer has it
let bridged = false;       // whether the page in the frame has the bridge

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

function openPage(href) {
  if (closed) return;
  requestedPath = href;
  frame.src = book.pages + href;
}

// Asks the page's bridge; false when the page has none.
function tellPage(message) {
  if (!bridged || !frame.contentWindow) return false;
  frame.contentWindow.postMessage(message, '*');
  return true;
}

function bookmarkKey() { return 'ebook-bookmark:' + book.title + book.number; }

function startPage() {
  if (location.hash.length > 1) return location.hash.slice(1);
  if (book.bookmark) {
    const stored = localStorage.getItem(bookmarkKey());
    if (stored) return stored;
  }
  return book.home;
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

function buildToolbar() {
  const bar = $('toolbar');
  if (book.hideToolbar) bar.hidden = true;
  if (book.toolbarBottom) $('app').classList.add('toolbar-bottom');
  if (book.background) bar.style.background = book.background;
  if (book.textColor) bar.style.color = book.textColor;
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
    if (!b.caption) button.setAttribute('aria-label', ['', 'back', 'forward', 'reload', 'home', 'stop', 'search',
      'print', 'about', 'exit', 'contents'][b.button]);
    button.addEventListener('click', ACTIONS[b.button]);
    $('buttons').append(button);
  }
  if (book.logoMode !== '2') {
    $('logo').hidden = false;
    $('logo').addEventListener('click', () => { if (book.logoURL) showOpenRequest(book.logoURL); });
  }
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
  for (const [label, value] of [['作者', book.author], ['Email', book.email], ['Web', book.web],
    ['编号', book.number], ['', book.about]]) {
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
  $('side').hidden = true;
  $('closed').hidden = false;
  $('closed-text').textContent = book.close || book.title;
  for (const b of $('buttons').querySelectorAll('button')) b.disabled = true;
}

// --- side panel -------------------------------------------------------------

function showPanel(which) {
  if (closed) return;
  $('side').hidden = false;
  $('contents').hidden = which !== 'contents';
  $('search').hidden = which !== 'search';
  const caption = book.buttons.find((b) => b.button === (which === 'contents' ? 10 : 6));
  $('side-title').textContent = caption ? caption.caption : '';
  if (which === 'search') $('find-all-text').focus();
  else (contents[Math.max(selected, 0)] || {}).button?.focus();
}

function hidePanel() {
  $('side').hidden = true;
  frame.focus();
}

// The tree as a flat list: each node's row is indented by its depth, and a
// node's descendants are the rows after it with a greater depth. A hostile
// book's tree may be very deep; rows never nest.
function buildContents() {
  const tree = $('tree');
  contents.forEach((node, i) => {
    const li = document.createElement('li');
    li.setAttribute('role', 'treeitem');
    li.setAttribute('aria-level', String(node.depth + 1));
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
    button.addEventListener('click', () => selectNode(i, true));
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

function selectNode(i, toggle) {
  if (i < 0 || i >= contents.length) return;
  if (selected >= 0) {
    contents[selected].li.classList.remove('selected');
    contents[selected].button.tabIndex = -1;
    contents[selected].li.setAttribute('aria-selected', 'false');
  }
  selected = i;
  const node = contents[i];
  expandAncestors(i);
  if (toggle && node.hasChildren) setExpanded(i, !node.expanded);
  node.li.classList.add('selected');
  node.li.setAttribute('aria-selected', 'true');
  node.button.tabIndex = 0;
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
  e.preventDefault();
}

// --- search -----------------------------------------------------------------

// Results go into the list a batch per animation frame, in the order they
// came, the status line last: thousands of results never hold the viewer up.
const RESULTS_PER_FRAME = 500;
let renderQueue = [];
let renderAt = 0;
let renderScheduled = false;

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
          item.status + (item.note ? ' — ' + item.note : '') + (item.error ? ' — ' + item.error : '');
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
  resultsQuery = query;
  $('results').textContent = '';
  $('search-status').textContent = '正在搜索...';
  let response;
  for (let attempt = 0; ; ++attempt) {
    try {
      response = await fetch('api/search?q=' + encodeURIComponent(query), {signal: abort.signal});
    } catch (e) {
      return;  // a newer search took over
    }
    if (response.status !== 503 || attempt >= 20) break;
    await new Promise((r) => setTimeout(r, 250));
    if (abort.signal.aborted) return;
  }
  if (!response.ok) {
    $('search-status').textContent = await response.text().then(() => String(response.status));
    return;
  }
  // Results are shown as the lines come.
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  for (;;) {
    let chunk;
    try { chunk = await reader.read(); } catch (e) { return; }
    if (chunk.done || abort.signal.aborted) break;
    buffered += decoder.decode(chunk.value, {stream: true});
    const lines = buffered.split('\n');
    buffered = lines.pop();
    for (const line of lines) if (line) queueResult(JSON.parse(line));
  }
}

function resultClicked(e) {
  const a = e.target.closest('a[data-href]');
  if (!a) return;
  e.preventDefault();
  pendingQuery = resultsQuery;
  openPage(a.dataset.href);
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
  const response = await fetch('api/command?address=' + encodeURIComponent(address.slice(address.indexOf('#DO#'))));
  const command = await response.json();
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
// reopens it, and the bookmark keeps it.
function pageShown(path, title) {
  shownPath = path;
  history.replaceState(null, '', '#' + path);
  document.title = title || book.title;
  if (book.bookmark) localStorage.setItem(bookmarkKey(), path);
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
      if (!isText(m.path, 4096) || !isText(m.title, 1024)) return;
      bridged = true;
      ++pagesShown;
      $('hitbar').hidden = true;
      pageShown(m.path, m.title);
      if (pendingQuery) {
        highlight(pendingQuery);
        pendingQuery = '';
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
      break;
    case 'hits':
      if (Number.isInteger(m.count) && Number.isInteger(m.index) && m.count >= 0 &&
          m.index >= (m.count ? 0 : -1) && m.index < Math.max(m.count, 1)) showHits(m.index, m.count);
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
    bridged = false;
    pendingQuery = '';
    $('hitbar').hidden = true;
    if (requestedPath !== null) pageShown(requestedPath, '');
  }, 150);
}

// --- start ------------------------------------------------------------------

function applyTexts() {
  $('title').textContent = book.title;
  document.title = book.title;
  const texts = book.search;
  $('search-text-1').textContent = texts[0];
  $('search-text-2').textContent = texts[1];
  $('search-text-3').textContent = texts[2];
  $('search-text-4').textContent = texts[3];
  $('side-close').setAttribute('aria-label', texts[4]);
  $('side-close').title = texts[4];
  const searchButton = book.buttons.find((b) => b.button === 6);
  $('find-all-go').textContent = searchButton && searchButton.caption ? searchButton.caption : texts[1];
}

async function start() {
  book = await (await fetch('api/book')).json();
  contents = await (await fetch('api/contents')).json();
  applyTexts();
  buildToolbar();
  buildContents();
  if (book.library) {
    const back = $('library');
    back.href = book.library;
    back.hidden = false;
  }

  $('side-close').addEventListener('click', hidePanel);
  $('find-all').addEventListener('submit', (e) => { e.preventDefault(); searchAll($('find-all-text').value); });
  $('find-page').addEventListener('submit', (e) => { e.preventDefault(); highlight($('find-page-text').value); });
  $('hit-next').addEventListener('click', () => moveHit(1));
  $('hit-prev').addEventListener('click', () => moveHit(-1));
  $('hit-clear').addEventListener('click', clearHighlights);
  $('results').addEventListener('click', resultClicked);
  window.addEventListener('message', pageMessage);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('side').hidden && !$('message').open) hidePanel();
  });
  frame.addEventListener('load', pageLoaded);
  window.addEventListener('hashchange', () => {
    const path = location.hash.slice(1);
    if (path && path !== shownPath) openPage(path);
  });

  // Opened from a search of the library: the first page shows the hits.
  const find = new URLSearchParams(location.search).get('find');
  if (find && location.hash.length > 1) pendingQuery = find;
  if (book.hasData) openPage(startPage());
  // The book asks for its contents beside its first page, as the reader opens it.
  if (book.contentsAtStart && book.contents) showPanel('contents');
  if (book.start) showMessage(book.title, book.start);
}

start();
