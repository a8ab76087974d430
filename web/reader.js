// The web reader: the book's toolbar, contents and search around its pages,
// which load in a frame of the same origin from /ebook/NAME. Book texts come
// as JSON and are only ever set as text, never as markup.
'use strict';

const PAGE_PREFIX = '/ebook/';
const $ = (id) => document.getElementById(id);
const frame = $('page');
let book = null;
let contents = [];      // flat nodes in tree order: {text, href, depth, li, expanded}
let selected = -1;      // index into contents
let hits = [];          // highlighted hits in the page
let hitIndex = -1;
let pendingQuery = '';  // highlighted when the next page has loaded
let searchAbort = null;
let closed = false;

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

// The page's path below /ebook/ as it is written in the address bar.
function framePath() {
  try {
    const loc = frame.contentWindow.location;
    if (loc.pathname.startsWith(PAGE_PREFIX)) return loc.pathname.slice(PAGE_PREFIX.length) + loc.search;
  } catch (e) { /* a page of another origin: not ours to read */ }
  return null;
}

function openPage(href) {
  if (closed) return;
  frame.src = PAGE_PREFIX + href;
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
  3: () => { try { frame.contentWindow.location.reload(); } catch (e) { openPage(framePath() || book.home); } },
  4: () => openPage(book.home),
  5: () => { try { frame.contentWindow.stop(); } catch (e) { /* nothing loads */ } },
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
  try { frame.contentWindow.print(); } catch (e) { window.print(); }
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

async function searchAll(query) {
  if (searchAbort) searchAbort.abort();
  const abort = new AbortController();
  searchAbort = abort;
  const results = $('results');
  results.textContent = '';
  $('search-status').textContent = '正在搜索...';
  let response;
  for (let attempt = 0; ; ++attempt) {
    try {
      response = await fetch('/api/search?q=' + encodeURIComponent(query), {signal: abort.signal});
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
    if (chunk.done) break;
    buffered += decoder.decode(chunk.value, {stream: true});
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
      if ('status' in line) {
        $('search-status').textContent =
            line.status + (line.note ? ' — ' + line.note : '') + (line.error ? ' — ' + line.error : '');
      } else {
        const li = document.createElement('li');
        const a = document.createElement('a');
        a.href = PAGE_PREFIX + line.href;
        a.textContent = line.title || line.name;
        a.addEventListener('click', (e) => {
          e.preventDefault();
          pendingQuery = query;
          openPage(line.href);
        });
        li.append(a);
        results.append(li);
      }
    }
  }
}

// Every hit of the query in the page, Latin letters in either case, marked.
function highlight(query) {
  clearHighlights();
  const doc = frame.contentDocument;
  if (!doc || !doc.body || !query.trim()) return;
  const needle = query.trim().toLowerCase();
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentNode.closest('script,style,mark.ebook-hit') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  const texts = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n);
  for (const text of texts) {
    const lower = text.data.replace(/[A-Z]/g, (c) => c.toLowerCase());
    let from = 0;
    let node = text;
    let at;
    while ((at = lower.indexOf(needle, from)) >= 0) {
      const hitNode = node.splitText(at - (lower.length - node.data.length));
      const rest = hitNode.splitText(needle.length);
      const mark = doc.createElement('mark');
      mark.className = 'ebook-hit';
      mark.style.background = '#ffe14d';
      hitNode.replaceWith(mark);
      mark.append(hitNode);
      hits.push(mark);
      node = rest;
      from = at + needle.length;
    }
  }
  $('hitbar').hidden = hits.length === 0 && !query;
  hitIndex = -1;
  moveHit(1);
}

function clearHighlights() {
  for (const mark of hits) {
    if (mark.isConnected) mark.replaceWith(...mark.childNodes);
  }
  hits = [];
  hitIndex = -1;
  $('hitbar').hidden = true;
}

function moveHit(step) {
  $('hitbar').hidden = false;
  if (!hits.length) {
    $('hit-count').textContent = '0';
    return;
  }
  if (hitIndex >= 0) hits[hitIndex].style.outline = '';
  hitIndex = (hitIndex + step + hits.length) % hits.length;
  const mark = hits[hitIndex];
  mark.style.outline = '2px solid #e05000';
  mark.scrollIntoView({block: 'center'});
  $('hit-count').textContent = (hitIndex + 1) + ' / ' + hits.length;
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
  const response = await fetch('/api/command?address=' + encodeURIComponent(address.slice(address.indexOf('#DO#'))));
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

// Links of the page: command links never load; the rest load in the frame.
function watchPage() {
  const doc = frame.contentDocument;
  if (!doc) return;
  doc.addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a[href]');
    if (!a) return;
    const raw = a.getAttribute('href');
    if (raw.includes('#DO#') || a.href.includes('#DO#')) {
      e.preventDefault();
      runCommand(raw.includes('#DO#') ? raw : a.href);
    } else if (a.target && a.target !== '_self') {
      a.target = '_self';  // the book's pages stay in the viewer
    }
  }, true);
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('side').hidden) hidePanel();
  });
}

function pageLoaded() {
  if (closed) return;
  const path = framePath();
  hits = [];
  $('hitbar').hidden = true;
  if (path === null) return;
  // The address bar names the page, so a copied address reopens it.
  history.replaceState(null, '', '#' + path);
  try { document.title = frame.contentDocument.title || book.title; } catch (e) { document.title = book.title; }
  if (book.bookmark) localStorage.setItem(bookmarkKey(), path);
  watchPage();
  if (pendingQuery) {
    highlight(pendingQuery);
    pendingQuery = '';
  }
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
  book = await (await fetch('/api/book')).json();
  contents = await (await fetch('/api/contents')).json();
  applyTexts();
  buildToolbar();
  buildContents();

  $('side-close').addEventListener('click', hidePanel);
  $('find-all').addEventListener('submit', (e) => { e.preventDefault(); searchAll($('find-all-text').value); });
  $('find-page').addEventListener('submit', (e) => { e.preventDefault(); highlight($('find-page-text').value); });
  $('hit-next').addEventListener('click', () => moveHit(1));
  $('hit-prev').addEventListener('click', () => moveHit(-1));
  $('hit-clear').addEventListener('click', clearHighlights);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('side').hidden && !$('message').open) hidePanel();
  });
  frame.addEventListener('load', pageLoaded);
  window.addEventListener('hashchange', () => {
    const path = location.hash.slice(1);
    if (path && path !== framePath()) openPage(path);
  });

  if (book.hasData) openPage(startPage());
  if (book.start) showMessage(book.title, book.start);
}

start();
