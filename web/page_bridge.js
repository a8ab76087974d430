// Sent at the head of every HTML page of the book. A page lives in a sandbox,
// an origin of its own, so the viewer around it cannot look in; this is the
// page's side of their talk. Messages go to the viewer (the parent window)
// with postMessage, and only the parent's messages are taken.
//
// To the viewer: {ebook: 'shown', path, title} when the page is there (path
// below the pages' prefix, with its query); {ebook: 'command', address} for a "#DO#"
// link; {ebook: 'external', href} for a link to another site; {ebook:
// 'escape'}; {ebook: 'hits', index, count} after a highlight or a move;
// {ebook: 'place', fraction} as the reader scrolls; {ebook: 'step', step}
// for a left or right key or swipe the page does not use.
// From the viewer: highlight {query}, move {step}, clear, print, reload,
// stop, look {size, theme, spacing, width} (the reading settings, as a style
// sheet of the viewer's making laid over the page's own: its bytes stay as
// they are), scroll {fraction}.
// A page inside a page talks to that page the same way: its command links,
// links to other sites and Escape are passed on, and {ebook: 'navigate',
// name, href} asks for a link into a frame of a page around it.
//
// Kept to ASCII: the page's bytes around it may be in any charset.
(function () {
  'use strict';
  var outer = window.parent;  // the viewer, or the page this one is in
  if (outer === window) return;  // a page opened on its own
  // Where pages are served: ".../book/KEY/" in the viewer, ".../ebook/" for
  // others, below where the book is served ("/", or "/books/ID/" in a library).
  var PREFIX = /^(?:[/][0-9A-Za-z._~-]+)*?[/](?:book[/][0-9a-f]{32}|ebook)[/]/;
  var hits = [];
  var hitIndex = -1;

  function send(message) { outer.postMessage(message, '*'); }

  document.addEventListener('DOMContentLoaded', function () {
    var prefix = PREFIX.exec(location.pathname);
    if (!prefix) return;
    send({ebook: 'shown', path: location.pathname.slice(prefix[0].length) + location.search, title: document.title});
  });

  // A link's target, or the page's <base target> when it has none.
  function targetOf(a) {
    var target = a.getAttribute('target');
    if (!target) {
      var base = document.querySelector('base[target]');
      target = base ? base.getAttribute('target') : '';
    }
    return target;
  }

  function hasFrameNamed(name) {
    var frames = document.querySelectorAll('iframe[name], frame[name]');
    for (var i = 0; i < frames.length; ++i) if (frames[i].getAttribute('name') === name) return true;
    return false;
  }

  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a || e.defaultPrevented) return;
    var raw = a.getAttribute('href') || '';
    var href = String(a.href);
    if (raw.indexOf('#DO#') >= 0 || href.indexOf('#DO#') >= 0) {
      e.preventDefault();
      send({ebook: 'command', address: raw.indexOf('#DO#') >= 0 ? raw : href});
      return;
    }
    var url;
    try { url = new URL(href); } catch (err) { return; }
    if ((url.protocol === 'http:' || url.protocol === 'https:') && url.host !== location.host) {
      e.preventDefault();  // the viewer opens it in a tab of its own
      send({ebook: 'external', href: url.href});
      return;
    }
    // Book pages stay in the viewer's frame: a new window, the parent or the
    // whole tab become this frame. A name of one of the page's own frames
    // still sends the link there. A sandboxed page may not load into the
    // frames of the pages around it (a frameset's other frames), so it asks
    // them to.
    var target = targetOf(a);
    if (!target || target.toLowerCase() === '_self' || hasFrameNamed(target)) return;
    if (target.charAt(0) !== '_' && outer !== window.top) {
      e.preventDefault();
      outer.postMessage({ebook: 'navigate', name: target, href: href}, '*');
    } else {
      a.setAttribute('target', '_self');
    }
  }, true);

  // A link of a page inside this one, for the frame named `name`: loaded
  // there when it is one of this page's frames, else passed further up; the
  // page in the viewer loads it itself, as a name nobody has would open a
  // new window.
  function navigateFor(name, href) {
    var url;
    try { url = new URL(href); } catch (err) { return; }
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.host !== location.host) return;
    if (hasFrameNamed(name)) window.open(url.href, name);
    else if (outer === window.top) location.href = url.href;
    else outer.postMessage({ebook: 'navigate', name: name, href: url.href}, '*');
  }

  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') send({ebook: 'escape'});
  });

  // Left and right turn the chapter when the page has no use for them: not
  // taken by its own script, not typed into a field, nothing to scroll
  // sideways. Runs on the window, after the page's own handlers.
  function sidewaysScroll() {
    var root = document.scrollingElement || document.documentElement;
    return root.scrollWidth > root.clientWidth + 1;
  }
  window.addEventListener('keydown', function (e) {
    if ((e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') || e.defaultPrevented || e.altKey || e.ctrlKey ||
        e.metaKey || e.shiftKey || sidewaysScroll()) return;
    var t = e.target;
    if (t && t.closest && t.closest('input, textarea, select, [contenteditable]')) return;
    send({ebook: 'step', step: e.key === 'ArrowRight' ? 1 : -1});
  });
  var touchX = null;
  var touchY = null;
  window.addEventListener('touchstart', function (e) {
    touchX = e.touches.length === 1 ? e.touches[0].clientX : null;
    touchY = e.touches.length === 1 ? e.touches[0].clientY : null;
  }, {passive: true});
  window.addEventListener('touchend', function (e) {
    if (touchX === null || e.changedTouches.length !== 1 || sidewaysScroll()) return;
    var dx = e.changedTouches[0].clientX - touchX;
    var dy = e.changedTouches[0].clientY - touchY;
    touchX = null;
    if (Math.abs(dx) > 80 && Math.abs(dy) < Math.abs(dx) / 2) send({ebook: 'step', step: dx < 0 ? 1 : -1});
  }, {passive: true});

  // How far down the page the reader is, told a moment after scrolling stops.
  var placeTimer = 0;
  function fraction() {
    var root = document.scrollingElement || document.documentElement;
    var room = root.scrollHeight - root.clientHeight;
    return room > 0 ? Math.min(1, Math.max(0, root.scrollTop / room)) : 0;
  }
  window.addEventListener('scroll', function () {
    clearTimeout(placeTimer);
    placeTimer = setTimeout(function () { send({ebook: 'place', fraction: fraction()}); }, 300);
  }, {passive: true});
  function scrollToFraction(f) {
    var root = document.scrollingElement || document.documentElement;
    root.scrollTop = f * (root.scrollHeight - root.clientHeight);
  }

  // The reading settings as a style sheet over the page's own. In the dark
  // and sepia themes every colour the page sets (BGCOLOR, FONT COLOR, its
  // CSS) gives way, so its text stays readable; the hits keep theirs.
  var THEMES = {
    sepia: {bg: '#f4ecd8', fg: '#3b2f22', link: '#6b3c0a'},
    dark: {bg: '#161618', fg: '#e6e6e6', link: '#8ab4f8'}
  };
  var lookSheet = null;
  function applyLook(m) {
    var css = '';
    if (m.size !== 100) css += 'html{zoom:' + (m.size / 100) + '}';
    var theme = THEMES[m.theme];
    if (theme) {
      css += 'html,body{background:' + theme.bg + ' !important;color:' + theme.fg + ' !important}' +
        'body *:not(mark){background-color:transparent !important;background-image:none !important;color:inherit !important;' +
        'border-color:' + theme.fg + ' !important;text-shadow:none !important}' +
        'a:link,a:visited,a:link *,a:visited *{color:' + theme.link + ' !important}' +
        'mark.ebook-hit{color:#000 !important}';
      if (m.theme === 'dark') css += 'html{color-scheme:dark}';
    }
    if (m.spacing) css += 'body,body *{line-height:' + m.spacing + ' !important}';
    if (m.width) css += 'body{max-width:' + m.width + 'em !important;margin-left:auto !important;margin-right:auto !important;padding:0 1em !important}';
    if (!lookSheet) {
      lookSheet = document.createElement('style');
      lookSheet.setAttribute('data-ebook', 'look');
    }
    lookSheet.textContent = css;
    var at = document.head || document.documentElement;
    if (lookSheet.parentNode !== at || at.lastChild !== lookSheet) at.appendChild(lookSheet);
    for (var i = 0; i < window.frames.length; ++i) window.frames[i].postMessage(m, '*');
  }

  // A page inside this page has a bridge too, talking to this page: what it
  // asks of the viewer is passed on.
  function isChildFrame(source) {
    for (var i = 0; i < window.frames.length; ++i) if (window.frames[i] === source) return true;
    return false;
  }

  window.addEventListener('message', function (e) {
    var m = e.data;
    if (!m || typeof m !== 'object' || typeof m.ebook !== 'string') return;
    if (e.source !== outer) {
      if (!isChildFrame(e.source)) return;
      if (m.ebook === 'navigate' && typeof m.name === 'string' && typeof m.href === 'string') {
        navigateFor(m.name, m.href);
        return;
      }
      if ((m.ebook === 'command' && typeof m.address === 'string') ||
          (m.ebook === 'external' && typeof m.href === 'string') || m.ebook === 'escape') {
        send(m.ebook === 'command' ? {ebook: 'command', address: m.address}
          : m.ebook === 'external' ? {ebook: 'external', href: m.href} : {ebook: 'escape'});
      }
      return;
    }
    switch (m.ebook) {
      case 'highlight': if (typeof m.query === 'string') highlight(m.query); break;
      case 'move': if (m.step === 1 || m.step === -1) moveHit(m.step); break;
      case 'clear': clearHighlights(); break;
      case 'print': window.print(); break;
      case 'reload': location.reload(); break;
      case 'stop': window.stop(); break;
      case 'look':
        if (typeof m.size === 'number' && m.size >= 50 && m.size <= 300 && typeof m.theme === 'string' &&
            typeof m.spacing === 'number' && m.spacing >= 0 && m.spacing <= 4 &&
            typeof m.width === 'number' && m.width >= 0 && m.width <= 200) {
          applyLook({ebook: 'look', size: m.size, theme: m.theme, spacing: m.spacing, width: m.width});
        }
        break;
      case 'scroll': if (typeof m.fraction === 'number' && m.fraction >= 0 && m.fraction <= 1) scrollToFraction(m.fraction); break;
      default: break;
    }
  });

  // Every hit of the query's words in the page, Latin letters in either
  // case, marked.
  function highlight(query) {
    clearHighlights();
    var words = query.trim().toLowerCase().split(/\s+/).filter(function (w) { return w; });
    if (!document.body || !words.length) {
      reportHits();
      return;
    }
    var pattern = new RegExp(words.map(function (w) { return w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }).join('|'), 'g');
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: function (n) {
        return n.parentNode.closest('script,style,mark.ebook-hit') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
      },
    });
    var texts = [];
    for (var n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n);
    texts.forEach(function (text) {
      var lower = text.data.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); });
      var node = text;
      var done = 0;  // characters of the text before `node`
      var found;
      pattern.lastIndex = 0;
      while ((found = pattern.exec(lower)) !== null) {
        var hitNode = node.splitText(found.index - done);
        var rest = hitNode.splitText(found[0].length);
        var mark = document.createElement('mark');
        mark.className = 'ebook-hit';
        mark.style.background = '#ffe14d';
        hitNode.parentNode.replaceChild(mark, hitNode);
        mark.appendChild(hitNode);
        hits.push(mark);
        node = rest;
        done = found.index + found[0].length;
      }
    });
    moveHit(1);
  }

  function clearHighlights() {
    hits.forEach(function (mark) {
      if (!mark.isConnected) return;
      while (mark.firstChild) mark.parentNode.insertBefore(mark.firstChild, mark);
      mark.parentNode.removeChild(mark);
    });
    hits = [];
    hitIndex = -1;
  }

  function moveHit(step) {
    if (hits.length) {
      if (hitIndex >= 0) hits[hitIndex].style.outline = '';
      hitIndex = (hitIndex + step + hits.length) % hits.length;
      var mark = hits[hitIndex];
      mark.style.outline = '2px solid #e05000';
      mark.scrollIntoView({block: 'center'});
    }
    reportHits();
  }

  function reportHits() { send({ebook: 'hits', index: hitIndex, count: hits.length}); }
})();
