// The library page: the books of /api/library as cards, sorted and filtered
// here, rendered a page of cards at a time; each book's own page
// ("?book=ID"); the books last read; and a
// search of the text of every book through /api/search, as ranked pages of
// JSON with snippets, or as the older stream of lines grouped by book.
// Book texts are only ever set as text, never as markup.
import {applyTexts, language, languageSwitch, t} from './i18n.js';
import {fetchJson, readLines, searchAnswer} from './net.js';
import {recentPlaces} from './places.js';
import {applyTheme, loadSettings} from './settings.js';

const $ = (id) => document.getElementById(id);
const CARDS_PER_PAGE = 120;
let books = [];
let sortedBooks = [];  // books in the order chosen: sorted once, not on every key typed in the filter
let shownBooks = [];   // of them, those the filter lets through
let rendered = 0;
let bookIds = new Set();

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

function sizeText(bytes) {
  if (bytes >= 1 << 20) return (bytes / (1 << 20)).toFixed(1) + ' MB';
  return Math.max(1, Math.round(bytes / 1024)) + ' KB';
}

const fileName = (b) => String(b.file || '').split('/').pop();
const titleOf = (b) => b.title || fileName(b) || t('noTitle');

const dateText = (b) => b.modified ? new Date(b.modified).toLocaleDateString(language()) : '';
const bookPageOf = (b) => '?book=' + encodeURIComponent(b.id);

// Its picture, or a cover the server draws from its title and author.
function coverOf(b, className) {
  const cover = el('img', className);
  cover.alt = '';
  cover.loading = 'lazy';
  cover.src = 'books/' + b.id + (b.cover && !b.damage ? '/cover.png' : '/cover.svg');
  return cover;
}

function link(href, text, className, download) {
  const a = el('a', className, text);
  a.href = href;
  if (download) a.setAttribute('download', '');
  return a;
}

// A card: the cover and the details lead to the book's page, the title to its reader.
function bookItem(b) {
  const li = el('li');
  li.dataset.id = b.id;
  const cover = link(bookPageOf(b), '', 'cover-link');
  cover.tabIndex = -1;  // the details link below says the same to a keyboard and a screen reader
  cover.setAttribute('aria-hidden', 'true');
  cover.append(coverOf(b, 'cover'));
  const card = el('div', 'card');
  card.append(b.damage ? el('span', 'name', titleOf(b)) : link('books/' + b.id + '/', titleOf(b), 'name'),
    el('div', 'author', b.author || ''), el('div', 'facts file', fileName(b)),
    el('div', 'facts size', [sizeText(b.size), dateText(b)].filter((x) => x).join(' · ')));
  if (b.damage) card.append(el('div', 'damage', t('damaged')));
  const actions = el('div', 'actions');
  actions.append(link(bookPageOf(b), t('details'), 'details'));
  if (b.damage) actions.append(link('books/' + b.id + '/book.exe', t('download'), '', true));
  card.append(actions);
  li.append(cover, card);
  return li;
}

// --- a book's own page -----------------------------------------------------------

// Where this browser left the book, when it was read here.
function placeIn(id) {
  return recentPlaces().find((place) => bookIdOf(place.viewer) === id) || null;
}

// "?book=ID": the book's page over the list (kept, with its place, for the way back).
function showBook(id) {
  const b = books.find((x) => x.id === id);
  const view = $('book-view');
  const key = language() + (b ? JSON.stringify(b) : id);
  if (view.dataset.key === key) return;
  const fresh = view.dataset.id !== id;
  view.dataset.key = key;
  view.dataset.id = id;
  const back = link('./', t('back'), 'back');
  back.addEventListener('click', (e) => {
    e.preventDefault();
    if (history.state && history.state.fromList) history.back(); else go('./');
  });
  const title = el('h2', '', b ? titleOf(b) : t('noSuchBook'));
  title.id = 'book-title';
  title.tabIndex = -1;
  document.title = b ? titleOf(b) : t('library');
  if (!b) {
    view.replaceChildren(back, title);
    return;
  }
  const base = 'books/' + b.id + '/';
  const facts = el('dl', 'book-facts');
  for (const [word, value] of [['author', b.author], ['file', b.file], ['size', sizeText(b.size)], ['date', dateText(b)],
    ['language', b.language ? t(b.language) : '']]) {
    if (value) facts.append(el('dt', '', t(word)), el('dd', '', value));
  }
  const actions = el('div', 'actions');
  if (b.damage) {
    actions.append(link(base + 'book.exe', t('download'), '', true));
  } else {
    const place = placeIn(b.id);
    if (place) actions.append(link(base + '#' + place.path, t('continueAt', place.chapter || place.pageTitle || place.path), 'continue'));
    actions.append(link(base, t('read')), link(base + 'book.exe', t('download'), '', true),
      link(base + 'book.epub', t('epub'), '', true));
  }
  const info = el('div', 'book-info');
  info.append(title, facts);
  if (b.damage) info.append(el('p', 'damage', t('damaged')));
  info.append(actions);
  const head = el('div', 'book-head');
  head.append(coverOf(b, 'big-cover'), info);
  view.replaceChildren(back, head);
  if (!b.damage) showInside(view, base, key);
  if (fresh) {
    scrollTo(0, 0);
    title.focus({preventScroll: true});
  }
}

// What the book itself says: its about text, and the first entries of its
// contents, each leading to its page in the reader.
const OUTLINE_MOST = 100;
async function showInside(view, base, key) {
  let about, outline;
  try {
    [about, outline] = await Promise.all([fetchJson(base + 'api/book'), fetchJson(base + 'api/contents')]);
  } catch (e) {
    return;  // the book is busy: its reader shows all this
  }
  if (view.dataset.key !== key) return;
  if (about && typeof about.about === 'string' && about.about) view.append(el('p', 'about', about.about));
  if (!Array.isArray(outline) || !outline.length) return;
  const list = el('ol', 'outline');
  for (const node of outline.slice(0, OUTLINE_MOST)) {
    const li = el('li');
    li.style.paddingLeft = Math.min(Number(node.depth) || 0, 6) + 'em';
    li.append(typeof node.href === 'string' ? link(base + '#' + node.href, node.text) : el('span', '', node.text));
    list.append(li);
  }
  view.append(el('h3', '', t('contents')), list);
  if (outline.length > OUTLINE_MOST) view.append(el('p', 'facts', t('moreEntries', outline.length - OUTLINE_MOST)));
}

// The page the address asks for: a book's, or the list (back where it was left).
function route() {
  const id = new URLSearchParams(location.search).get('book');
  $('list-head').hidden = $('list-view').hidden = id !== null;
  $('book-view').hidden = id === null;
  if (id !== null) {
    if (listText) showBook(id);
    return;
  }
  const left = $('book-view').dataset.id;
  $('book-view').dataset.key = $('book-view').dataset.id = '';
  document.title = t('library');
  if (history.state && typeof history.state.scroll === 'number') scrollTo(0, history.state.scroll);
  if (left) $('books').querySelector('li[data-id="' + CSS.escape(left) + '"] .details')?.focus({preventScroll: true});
}

// To another page of the library without loading it again; the list's place kept for the way back.
function go(href) {
  history.replaceState({...history.state, scroll: scrollY}, '');
  history.pushState({fromList: !new URLSearchParams(location.search).has('book')}, '', href);
  route();
}

document.addEventListener('click', (e) => {
  const a = e.target.closest && e.target.closest('a[href^="?book="]');
  if (!a || e.button || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
  e.preventDefault();
  go(a.getAttribute('href'));
});

// --- order and filter ---------------------------------------------------------

const collator = new Intl.Collator('zh-u-co-pinyin', {numeric: true, sensitivity: 'base'});
const lastRead = () => {
  const at = new Map();
  for (const place of recentPlaces()) {
    const id = bookIdOf(place.viewer);
    if (id && !at.has(id)) at.set(id, place.at);
  }
  return at;
};
// Titles in letters first, as the list always had them, then Chinese titles
// in pinyin order (which alone would put the letters last). Each book's keys
// are worked out once per sort, not in each of its comparisons.
const HAN = /^[\u3400-\u9fff\uf900-\ufaff]/;
const byTitle = (x, y) => (x.titleHan - y.titleHan) || collator.compare(x.title, y.title) ||
  (x.authorHan - y.authorHan) || collator.compare(x.author, y.author);
const SORTS = {
  title: byTitle,
  author: (x, y) => (!x.author - !y.author) || (x.authorHan - y.authorHan) || collator.compare(x.author, y.author) ||
    byTitle(x, y),
  date: (x, y) => (y.book.modified || 0) - (x.book.modified || 0) || byTitle(x, y),
  read: (x, y) => y.read - x.read || byTitle(x, y),
};

function ordered(list) {
  const by = $('sort').value;
  const at = by === 'read' ? lastRead() : new Map();
  return list.map((book) => {
    const title = titleOf(book);
    const author = book.author || '';
    return {book, title, author, titleHan: HAN.test(title), authorHan: HAN.test(author), read: at.get(book.id) || 0};
  }).sort(SORTS[by]).map((keyed) => keyed.book);
}

function applyOrder() {
  sortedBooks = ordered(books);
  if (!performance.getEntriesByName('library-sorted').length) performance.mark('library-sorted');
  applyFilter();
}

function applyFilter() {
  const words = $('filter').value.toLowerCase().split(/\s+/).filter((w) => w);
  const matches = (b) => {
    const text = (titleOf(b) + '\n' + b.author + '\n' + b.file).toLowerCase();
    return words.every((w) => text.includes(w));
  };
  shownBooks = sortedBooks.filter(matches);
  rendered = 0;
  $('books').textContent = '';
  renderMore();
  $('status').textContent = (shownBooks.length === books.length ? t('books', books.length)
    : t('booksOf', shownBooks.length, books.length)) + (describing ? t('reading') : '');
}

// The next page of cards; more follow as the list's end scrolls into view.
function renderMore() {
  const end = Math.min(shownBooks.length, rendered + CARDS_PER_PAGE);
  const fragment = document.createDocumentFragment();
  for (; rendered < end; ++rendered) fragment.append(bookItem(shownBooks[rendered]));
  $('books').append(fragment);
  $('show-more').hidden = rendered >= shownBooks.length;
  if (rendered && !performance.getEntriesByName('library-cards').length) {
    // How long the first screen took: the cards in the page, then drawn.
    performance.mark('library-cards');
    requestAnimationFrame(() => setTimeout(() => performance.mark('library-cards-drawn')));
  }
}

const moreObserver = new IntersectionObserver((entries) => {
  if (entries.some((e) => e.isIntersecting) && rendered < shownBooks.length) renderMore();
}, {rootMargin: '600px'});

// --- the books last read -------------------------------------------------------

// The library's id of a reader at `viewer` ("/ROOT/books/ID/"), when it is one of this library's.
function bookIdOf(viewer) {
  const root = location.pathname.replace(/[^/]*$/, '');
  if (typeof viewer !== 'string' || !viewer.startsWith(root + 'books/')) return null;
  const id = viewer.slice(root.length + 6).split('/')[0];
  return bookIds.has(id) ? id : null;
}

function showRecent() {
  const list = [];
  for (const place of recentPlaces()) {
    const id = bookIdOf(place.viewer);
    if (!id || list.some((p) => p.id === id)) continue;
    list.push({id, place});
    if (list.length === 6) break;
  }
  $('recent-panel').hidden = !list.length;
  $('recent').replaceChildren(...list.map(({id, place}) => {
    const li = el('li');
    const a = el('a', '', place.title || titleOf(books.find((b) => b.id === id)));
    a.href = 'books/' + id + '/#' + place.path;
    if (place.chapter) a.append(el('div', 'facts', place.chapter));
    li.append(a);
    return li;
  }));
}

// --- the list -----------------------------------------------------------------

let describing = false;
let listText = '';

// The list as the server knows it now; asked again while books are being read.
async function loadBooks() {
  let text;
  try {
    // Unchanged, the server answers 304 and the browser gives the same text again.
    const response = await fetch('api/library');
    if (!response.ok) throw new Error(String(response.status));
    text = await response.text();
  } catch (e) {
    $('status').textContent = t('unreachable');
    setTimeout(loadBooks, 5000);
    return;
  }
  const list = text === listText ? null : JSON.parse(text);
  if (list && !listText) performance.mark('library-list');
  if (list) {
    listText = text;
    describing = list.describing;
    books = list.books;
    bookIds = new Set(books.map((b) => b.id));
    const focused = document.activeElement && document.activeElement.closest('#books li');
    const focusedId = focused ? focused.dataset.id : null;
    applyOrder();
    showRecent();
    route();
    if (focusedId) $('books').querySelector('li[data-id="' + focusedId + '"] a')?.focus();
  }
  setTimeout(loadBooks, describing ? 1000 : 5000);
}

// --- search across the books ----------------------------------------------------

let searchAbort = null;
let searchQuery = '';

async function searchAll(query, page = 1) {
  if (searchAbort) searchAbort.abort();
  if (!query.trim()) return;
  const abort = new AbortController();
  searchAbort = abort;
  searchQuery = query;
  $('results-panel').hidden = false;
  $('results').textContent = '';
  $('result-pages').hidden = true;
  $('search-status').textContent = t('searching');
  const response = await searchAnswer('api/search?q=' + encodeURIComponent(query) + (page > 1 ? '&page=' + page : ''),
    abort.signal, (why) => { $('search-status').textContent = t('searchFailed', why); });
  if (!response) return;
  if (/application\/json/.test(response.headers.get('Content-Type') || '')) {
    showRankedResults(await response.json(), query);
  } else {
    await showStreamedResults(response, abort.signal, query);
  }
}

// Results under their books' titles, in the order given.
function resultGroup(state, bookKey, bookTitle) {
  if (state.key !== bookKey) {
    state.key = bookKey;
    state.list = el('ol');
    $('results').append(el('h3', '', bookTitle), state.list);
  }
  return state.list;
}

function resultItem(href, title, snippet, remote) {
  const li = el('li');
  const a = el('a', '', title);
  a.href = href;
  if (remote) a.rel = 'noreferrer';
  li.append(a);
  if (Array.isArray(snippet) && snippet.length) {
    const p = el('p', 'snippet');
    for (const piece of snippet) {
      if (!Array.isArray(piece) || typeof piece[0] !== 'string') continue;
      p.append(piece[1] ? el('mark', '', piece[0]) : document.createTextNode(piece[0]));
    }
    li.append(p);
  }
  return li;
}

// A remote library's address as the server gives it: http, a host and a
// port, a path of plain characters.
const remoteAddress = /^http:\/\/(\[[0-9a-f:.]+\]|[a-z0-9.-]+):[0-9]{1,5}(\/[a-z0-9._~-]+)*$/i;

// A result's link: a page of this library (a relative address), or a page
// of one of the remote libraries the server searches, which it marks with
// that library's address (`shard`), under that address. Null for anything
// else: no other site is linked from the results.
function resultHref(r) {
  if (typeof r.href !== 'string' || /[\\\s]/.test(r.href)) return null;
  if (r.shard === undefined) return /^[a-z][a-z0-9+.-]*:|^\/\//i.test(r.href) ? null : r.href;
  if (typeof r.shard !== 'string' || !remoteAddress.test(r.shard) || !r.href.startsWith(r.shard + '/')) return null;
  const url = new URL(r.href), shard = new URL(r.shard);
  return url.origin === shard.origin && !url.username && !url.password ? r.href : null;
}

// The ranked answer: {page, pageSize, total, estimated, notIndexed, results};
// a remote library's results say which (`shard`), shown beside the title.
function showRankedResults(answer, query) {
  const state = {};
  for (const r of answer.results || []) {
    const href = resultHref(r);
    if (!href) continue;
    const title = r.bookTitle || r.book;
    const remote = typeof r.shard === 'string';
    const group = remote ? resultGroup(state, r.shard + ' ' + r.book, title + ' — ' + new URL(r.shard).host)
      : resultGroup(state, r.book, title);
    group.append(resultItem(href, r.title || r.entry, r.snippet, remote));
  }
  const total = Number(answer.total) || 0;
  let status = t('pagesFound', total);
  if (answer.notIndexed) status += ' — ' + t('foundIn', answer.notIndexed, total);
  $('search-status').textContent = status;
  const pages = Math.max(1, Math.ceil(total / (answer.pageSize || 20)));
  const page = Number(answer.page) || 1;
  $('result-pages').hidden = pages < 2;
  $('page-at').textContent = t('resultsPage', page, pages);
  $('page-prev').disabled = page <= 1;
  $('page-next').disabled = page >= pages;
  $('page-prev').onclick = () => searchAll(query, page - 1);
  $('page-next').onclick = () => searchAll(query, page + 1);
}

// The stream of lines: a {book, href, title} line opens a book's group, its
// pages follow, {done} ends it.
async function showStreamedResults(response, signal, query) {
  const state = {};
  let group = null;
  let found = 0;
  await readLines(response, signal, (item) => {
    if (item.book) {
      group = item;
    } else if (item.href && group) {
      const href = group.href + '?find=' + encodeURIComponent(query) + '#' + item.href;
      resultGroup(state, group.href, group.title).append(resultItem(href, item.title || item.name));
      ++found;
    } else if (item.done) {
      $('search-status').textContent = t('pagesFound', found);
    }
  });
}

// --- start ------------------------------------------------------------------------

function applyWords() {
  applyTexts();
  document.title = t('library');
  const by = $('sort').value || 'title';
  $('sort').replaceChildren(...[['title', 'byTitle'], ['author', 'byAuthor'], ['date', 'byDate'], ['read', 'byRead']]
    .map(([value, word]) => {
      const o = el('option', '', t(word));
      o.value = value;
      return o;
    }));
  $('sort').value = by;
}

applyTheme(loadSettings());
applyWords();
languageSwitch($('language'), () => {
  applyWords();
  applyOrder();
  route();
});
history.scrollRestoration = 'manual';
window.addEventListener('popstate', route);
route();
$('filter').addEventListener('input', applyFilter);
$('sort').addEventListener('change', applyOrder);
$('find-books').addEventListener('submit', (e) => e.preventDefault());
$('search-books').addEventListener('submit', (e) => { e.preventDefault(); searchAll($('query').value); });
$('results-close').addEventListener('click', () => {
  if (searchAbort) searchAbort.abort();
  $('results-panel').hidden = true;
  $('query').focus();
});
$('show-more').addEventListener('click', renderMore);
moreObserver.observe($('show-more'));
loadBooks();
