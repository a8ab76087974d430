// Where a reader left each book: the page and the place in it, kept in this
// browser only, keyed by the book's fingerprint (never by its address: two
// books served one after the other on one port are two books).
const PREFIX = 'ebook-place:';
const MOST = 200;

export function placeOf(fingerprint) {
  if (!fingerprint) return null;
  try {
    const place = JSON.parse(localStorage.getItem(PREFIX + fingerprint) || 'null');
    if (!place || typeof place.path !== 'string') return null;
    const f = Number(place.fraction);
    return {...place, fraction: f >= 0 && f <= 1 ? f : 0};
  } catch (e) {
    return null;
  }
}

// place: {path, fraction, chapter, title, viewer (the reader's address), at}
export function keepPlace(fingerprint, place) {
  if (!fingerprint) return;
  try {
    localStorage.setItem(PREFIX + fingerprint, JSON.stringify({...place, at: Date.now()}));
    const all = recentPlaces();
    for (const old of all.slice(MOST)) localStorage.removeItem(PREFIX + old.fingerprint);
  } catch (e) { /* full or private: not kept */ }
}

// Every kept place, the latest first.
export function recentPlaces() {
  const all = [];
  for (let i = 0; i < localStorage.length; ++i) {
    const key = localStorage.key(i);
    if (!key || !key.startsWith(PREFIX)) continue;
    const place = placeOf(key.slice(PREFIX.length));
    if (place) all.push({...place, fingerprint: key.slice(PREFIX.length)});
  }
  return all.sort((a, b) => (b.at || 0) - (a.at || 0));
}
