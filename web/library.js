// The library page: the books of /api/library (sorted by title by the
// server), a filter over their titles and authors, and a search of the text
// of every book through /api/search, whose lines come grouped by book.
'use strict';

const $ = (id) => document.getElementById(id);
let books = [];

function sizeText(bytes) {
  if (bytes >= 1 << 20) return (bytes / (1 << 20)).toFixed(1) + ' MB';
  return Math.max(1, Math.round(bytes / 1024)) + ' KB';
}

function bookItem(b) {
  const li = document.createElement('li');
  li.dataset.id = b.id;
  li.dataset.text = (b.title + '\n' + b.author).toLowerCase();
  const img = document.createElement('img');
  img.className = 'cover';
  img.alt = '';
  img.loading = 'lazy';
  if (b.cover) img.src = 'books/' + b.id + '/cover.png';
  const card = document.createElement('div');
  card.className = 'card';
  let name;
  if (b.damage) {
    name = document.createElement('span');
    name.className = 'name';
  } else {
    name = document.createElement('a');
    name.href = 'books/' + b.id + '/';
  }
  name.textContent = b.title;
  const author = document.createElement('div');
  author.className = 'author';
  author.textContent = b.author;
  const size = document.createElement('div');
  size.className = 'size';
  size.textContent = sizeText(b.size);
  card.append(name, author, size);
  if (b.damage) {
    const damage = document.createElement('div');
    damage.className = 'damage';
    damage.textContent = 'Damaged: ' + b.damage;
    card.append(damage);
  }
  li.append(img, card);
  return li;
}

function applyFilter() {
  const words = $('filter').value.toLowerCase().split(/\s+/).filter((w) => w);
  let shown = 0;
  for (const li of $('books').children) {
    li.hidden = !words.every((w) => li.dataset.text.includes(w));
    if (!li.hidden) ++shown;
  }
  $('status').textContent = shown === books.length ? books.length + ' books' : shown + ' of ' + books.length + ' books';
}

// The list as the server knows it now; asked again while books are being read.
async function loadBooks() {
  let list;
  try {
    list = await (await fetch('api/library')).json();
  } catch (e) {
    $('status').textContent = 'The library cannot be reached.';
    return;
  }
  const changed = JSON.stringify(list.books) !== JSON.stringify(books);
  books = list.books;
  if (changed) {
    const focused = document.activeElement && document.activeElement.closest('#books li');
    const focusedId = focused ? focused.dataset.id : null;
    $('books').replaceChildren(...books.map(bookItem));
    if (focusedId) $('books').querySelector('li[data-id="' + focusedId + '"] a')?.focus();
    applyFilter();
  }
  if (list.describing) $('status').textContent += ' (reading the books...)';
  setTimeout(loadBooks, list.describing ? 1000 : 5000);
}

let searchAbort = null;

async function searchAll(query) {
  if (searchAbort) searchAbort.abort();
  if (!query.trim()) return;
  const abort = new AbortController();
  searchAbort = abort;
  $('results-panel').hidden = false;
  $('results').textContent = '';
  $('search-status').textContent = 'Searching...';
  let response;
  for (let attempt = 0; ; ++attempt) {
    try {
      response = await fetch('api/search?q=' + encodeURIComponent(query), {signal: abort.signal});
    } catch (e) {
      return;
    }
    if (response.status !== 503 || attempt >= 20) break;
    await new Promise((r) => setTimeout(r, 250));
    if (abort.signal.aborted) return;
  }
  if (!response.ok) {
    $('search-status').textContent = 'The search failed (' + response.status + ').';
    return;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  let group = null;
  let found = 0;
  const take = (line) => {
    const item = JSON.parse(line);
    if (item.book) {
      group = {href: item.href, title: item.title, list: null};
    } else if (item.href && group) {
      if (!group.list) {
        const h3 = document.createElement('h3');
        h3.textContent = group.title;
        group.list = document.createElement('ol');
        $('results').append(h3, group.list);
      }
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = group.href + '?find=' + encodeURIComponent(query) + '#' + item.href;
      a.textContent = item.title || item.name;
      li.append(a);
      group.list.append(li);
      ++found;
    } else if (item.done) {
      $('search-status').textContent = found ? found + ' pages found' : 'Nothing found';
    }
  };
  for (;;) {
    let chunk;
    try { chunk = await reader.read(); } catch (e) { return; }
    if (chunk.done || abort.signal.aborted) break;
    buffered += decoder.decode(chunk.value, {stream: true});
    const lines = buffered.split('\n');
    buffered = lines.pop();
    for (const line of lines) if (line) take(line);
  }
}

$('filter').addEventListener('input', applyFilter);
$('find-books').addEventListener('submit', (e) => e.preventDefault());
$('search-books').addEventListener('submit', (e) => { e.preventDefault(); searchAll($('query').value); });
$('results-close').addEventListener('click', () => {
  if (searchAbort) searchAbort.abort();
  $('results-panel').hidden = true;
  $('query').focus();
});
loadBooks();
