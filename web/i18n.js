// Every word of the reader's and the library's interface, one table per
// language. Simplified Chinese when the browser prefers Chinese, English
// otherwise, unless the reader chose one (kept in this browser).
const TEXTS = {
  'zh-CN': {
    library: '书库', back: '返回书库', contents: '目录', search: '搜索', settings: '阅读设置', more: '更多',
    close: '关闭', prevChapter: '上一章', nextChapter: '下一章', epub: '下载 EPUB', fullTitle: '显示完整书名',
    chapterOf: (n, total) => `第 ${n} 章，共 ${total} 章`, notInContents: '不在目录中',
    searching: '正在搜索...', pagesFound: (n) => n ? `找到 ${n} 个页面` : '没有找到', searchFailed: (s) => `搜索失败（${s}）`,
    fontSize: '字号', smaller: '缩小字号', larger: '放大字号', theme: '主题', light: '明亮', sepia: '护眼', dark: '夜间',
    system: '跟随系统', lineSpacing: '行距', lineWidth: '行宽', pageOwn: '按书页', narrow: '窄', medium: '中', wide: '宽', full: '不限',
    language: '语言', continueAt: (t) => `继续阅读：${t}`, dismiss: '不用了', hitPrev: '上一处', hitNext: '下一处',
    hitClear: '清除高亮', ok: '确定', page: '书页', author: '作者', number: '编号', position: '阅读进度',
    filterLabel: '按书名或作者筛选', filter: '筛选', searchLabel: '搜索全部书的正文', searchAll: '搜索全部书',
    books: (n) => `${n} 本书`, booksOf: (n, total) => `${n} 本书（共 ${total} 本）`, reading: '（正在读取书籍...）',
    unreachable: '无法连接书库。', sortBy: '排序', byTitle: '书名（拼音）', byAuthor: '作者', byDate: '加入日期',
    byRead: '最近阅读', continueReading: '继续阅读', results: '搜索结果', closeResults: '关闭搜索结果',
    resultsPage: (p, pages) => `第 ${p} / ${pages} 页`, prevPage: '上一页', nextPage: '下一页',
    foundIn: (n, total) => `找到 ${total} 处，${n} 本书未建索引`, showMore: '显示更多', read: '阅读',
    download: '下载本书 (.exe)', details: '详情', damaged: '这本书的文件已损坏，无法打开。', file: '文件',
    size: '大小', date: '日期', opds: 'OPDS 书目', booksList: '书籍', noTitle: '（无书名）', zh: '中文', en: '英文',
    noSuchBook: '书库里没有这本书。', moreEntries: (n) => `……还有 ${n} 项`,
  },
  en: {
    library: 'Library', back: 'Back to the library', contents: 'Contents', search: 'Search', settings: 'Reading settings',
    more: 'More', close: 'Close', prevChapter: 'Previous chapter', nextChapter: 'Next chapter', epub: 'Download EPUB',
    fullTitle: 'Show the whole title', chapterOf: (n, total) => `Chapter ${n} of ${total}`,
    notInContents: 'Not in the contents', searching: 'Searching...',
    pagesFound: (n) => n ? `${n} ${n === 1 ? 'page' : 'pages'} found` : 'Nothing found',
    searchFailed: (s) => `The search failed (${s})`, fontSize: 'Font size', smaller: 'Smaller text',
    larger: 'Larger text', theme: 'Theme', light: 'Light', sepia: 'Sepia', dark: 'Dark', system: 'As the system',
    lineSpacing: 'Line spacing', lineWidth: 'Line width', pageOwn: 'As the page', narrow: 'Narrow', medium: 'Medium', wide: 'Wide',
    full: 'Full', language: 'Language', continueAt: (t) => `Continue at ${t}`, dismiss: 'No, thanks',
    hitPrev: 'Previous hit', hitNext: 'Next hit', hitClear: 'Clear the highlights', ok: 'OK', page: 'Page',
    author: 'Author', number: 'Number', position: 'Reading position', filterLabel: 'Filter titles and authors',
    filter: 'Filter', searchLabel: 'Search the text of every book', searchAll: 'Search all books',
    books: (n) => `${n} ${n === 1 ? 'book' : 'books'}`, booksOf: (n, total) => `${n} of ${total} books`,
    reading: ' (reading the books...)', unreachable: 'The library cannot be reached.', sortBy: 'Sort by',
    byTitle: 'Title (pinyin)', byAuthor: 'Author', byDate: 'Date added', byRead: 'Last read',
    continueReading: 'Continue reading', results: 'Search results', closeResults: 'Close the results',
    resultsPage: (p, pages) => `Page ${p} of ${pages}`, prevPage: 'Previous page', nextPage: 'Next page',
    foundIn: (n, total) => `${total} found; ${n} ${n === 1 ? 'book is' : 'books are'} not indexed yet`,
    showMore: 'Show more', read: 'Read', download: 'Download the book (.exe)', details: 'Details',
    damaged: 'The file of this book is damaged: it cannot be opened.', file: 'File', size: 'Size', date: 'Date',
    opds: 'OPDS catalog', booksList: 'Books', noTitle: '(no title)',
    zh: 'Chinese', en: 'English', noSuchBook: 'This book is not in the library.',
    moreEntries: (n) => `… and ${n} more`,
  },
};

export const LANGUAGES = [['zh-CN', '中文'], ['en', 'English']];
const KEY = 'ebook-language';

function stored() {
  try { return localStorage.getItem(KEY); } catch (e) { return null; }
}

export function language() {
  const chosen = stored();
  if (chosen && TEXTS[chosen]) return chosen;
  const wanted = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || 'en'];
  return /^zh\b/i.test(wanted[0] || '') ? 'zh-CN' : 'en';
}

export function setLanguage(lang) {
  try { localStorage.setItem(KEY, lang); } catch (e) { /* private mode: this visit only */ }
}

// The text for `key`, with its numbers put in.
export function t(key, ...args) {
  const entry = TEXTS[language()][key];
  return typeof entry === 'function' ? entry(...args) : entry;
}

// Elements name their words: data-t (text), data-t-label (aria-label and
// title), data-t-placeholder.
export function applyTexts(root = document) {
  document.documentElement.lang = language();
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-t-label]')) {
    el.setAttribute('aria-label', t(el.dataset.tLabel));
    el.title = t(el.dataset.tLabel);
  }
  for (const el of root.querySelectorAll('[data-t-placeholder]')) el.placeholder = t(el.dataset.tPlaceholder);
}

// A <select> of the languages that switches the interface (reloads the
// words through `onChange`).
export function languageSwitch(select, onChange) {
  select.replaceChildren(...LANGUAGES.map(([code, name]) => {
    const option = document.createElement('option');
    option.value = code;
    option.textContent = name;
    option.lang = code;
    return option;
  }));
  select.value = language();
  select.addEventListener('change', () => {
    setLanguage(select.value);
    applyTexts();
    onChange();
  });
}
