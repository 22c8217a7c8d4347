// The console page: one EventSource on /events; the gateway pushes a
// snapshot, then each second the readers and totals, the tags that changed
// and the tags that went absent.  Everything from the gateway is put into
// the page as text (textContent), never parsed as HTML: reader names and
// UIIs come from configuration files and from the air.
'use strict';

const state = { readers: [], rates: new Map(), tags: new Map(), rateHistory: 300, rssiHistory: 40,
                sort: { key: 'last', dir: -1 }, filter: '' };

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = String(text);
  return e;
}

function clockTime(ms) {
  return ms ? new Date(ms).toLocaleTimeString([], { hour12: false }) : '';
}

// A line chart on a canvas: values left to right, scaled to the largest.
function chart(values, width, height, color, fixedMax) {
  const c = document.createElement('canvas');
  const ratio = window.devicePixelRatio || 1;
  c.width = width * ratio; c.height = height * ratio;
  c.style.width = width + 'px'; c.style.height = height + 'px';
  const g = c.getContext('2d');
  g.scale(ratio, ratio);
  g.fillStyle = '#f3f5f8'; g.fillRect(0, 0, width, height);
  if (values.length > 0) {
    const max = fixedMax || Math.max(1, ...values);
    const step = values.length > 1 ? width / (values.length - 1) : 0;
    g.strokeStyle = color; g.lineWidth = 1.5; g.beginPath();
    values.forEach((v, i) => {
      const x = i * step, y = height - 1 - (Math.min(v, max) / max) * (height - 3);
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    });
    g.stroke();
  }
  return c;
}

function renderReaders() {
  const body = document.querySelector('#readers tbody');
  const rows = [];
  for (const r of state.readers) {
    const tr = el('tr', 'reader');
    tr.dataset.name = r.name;
    tr.append(el('td', 'name', r.name), el('td', 'link', r.link));
    const td = el('td', 'state-cell');
    td.append(el('span', 'state state-' + r.state, r.state));
    if (r.state === 'backing-off' && r.error) {
      const err = el('span', 'error', r.error);
      err.title = r.errorText || '';
      td.append(err);
    }
    const lost = el('td', 'num lost', String(r.lost || 0));
    if (r.lost > 0) lost.classList.add('alarm');
    tr.append(td, el('td', 'num rate', r.rate.toFixed(1)), lost);
    const hist = el('td', 'history');
    hist.append(chart(state.rates.get(r.name) || [], 240, 32, '#2b6cb0'));
    tr.append(hist);
    rows.push(tr);
  }
  body.replaceChildren(...rows);
}

function compare(a, b) {
  const k = state.sort.key;
  const x = a[k], y = b[k];
  const r = typeof x === 'string' ? x.localeCompare(y) : x - y;
  return r * state.sort.dir || a.key.localeCompare(b.key);
}

const maxRows = 500;

function renderTags() {
  const body = document.querySelector('#tags tbody');
  const prefix = state.filter.toUpperCase();
  const list = [...state.tags.values()].filter(t => t.uii.startsWith(prefix) ||
      (t.text !== undefined && state.filter !== '' && t.text.startsWith(state.filter)));
  list.sort(compare);
  const rows = [];
  for (const t of list.slice(0, maxRows)) {
    const tr = el('tr', t.present ? 'tag' : 'tag absent');
    tr.dataset.key = t.key;
    const uii = el('td', 'uii', t.uii === '' ? '(empty)' : t.uii);
    if (t.text !== undefined) uii.append(el('span', 'text', t.text));
    tr.append(uii, el('td', 'reader', t.reader), el('td', 'num antenna', t.antenna),
              el('td', 'num count', t.count), el('td', 'num rssi', t.rssi));
    const spark = el('td', 'spark');
    spark.append(chart(t.rssiHistory, 100, 18, '#b7791f', 255));
    tr.append(spark, el('td', 'first', clockTime(t.first)), el('td', 'last', clockTime(t.last)));
    rows.push(tr);
  }
  body.replaceChildren(...rows);
  document.getElementById('tag-count').textContent =
      list.length > maxRows ? `showing ${maxRows} of ${list.length}` : `${list.length} shown`;
}

function setTotals(t) {
  document.getElementById('total-tags').textContent = t.uniqueTags;
  document.getElementById('total-rate').textContent = t.rate.toFixed(1);
  document.getElementById('total-buffered').textContent = t.buffered;
  document.getElementById('total-oldest').textContent =
      t.buffered > 0 ? `${t.oldestAge.toFixed(1)} s` : '–';
  document.getElementById('total-spool').textContent = formatBytes(t.spoolBytes);
  const lost = document.getElementById('total-lost');
  lost.textContent = t.lost;
  lost.classList.toggle('alarm', t.lost > 0);
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  if (n < 1024 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MiB`;
  return `${(n / 1024 / 1024 / 1024).toFixed(2)} GiB`;
}

function setReaders(readers, appendRate) {
  state.readers = readers;
  for (const r of readers) {
    const h = state.rates.get(r.name) || [];
    if (appendRate) h.push(r.rate);
    while (h.length > state.rateHistory) h.shift();
    state.rates.set(r.name, h);
  }
  for (const name of [...state.rates.keys()])
    if (!readers.some(r => r.name === name)) state.rates.delete(name);
}

function connect() {
  const link = document.getElementById('link');
  const source = new EventSource('/events');
  source.onopen = () => { link.textContent = 'live'; link.className = 'link-up'; };
  // EventSource reconnects by itself (after the retry delay the browser
  // chooses); the page only shows that it is away.
  source.onerror = () => { link.textContent = 'reconnecting…'; link.className = 'link-down'; };
  source.addEventListener('snapshot', e => {
    const s = JSON.parse(e.data);
    state.rateHistory = s.rateHistory;
    state.rssiHistory = s.rssiHistory;
    state.rates = new Map(s.readers.map(r => [r.name, r.rates]));
    setReaders(s.readers, false);
    state.tags = new Map(s.tags.map(t => [t.key, t]));
    renderReaders(); renderTags();
  });
  source.addEventListener('readers', e => {
    setReaders(JSON.parse(e.data).readers, true);
    renderReaders();
  });
  source.addEventListener('tags', e => {
    // A change carries the RSSI values since the last one; the page keeps
    // the last rssiHistory of them.
    for (const t of JSON.parse(e.data).tags) {
      const old = state.tags.get(t.key);
      t.rssiHistory = (old ? old.rssiHistory : []).concat(t.rssiNew).slice(-state.rssiHistory);
      delete t.rssiNew;
      state.tags.set(t.key, t);
    }
    renderTags();
  });
  source.addEventListener('absent', e => {
    const d = JSON.parse(e.data);
    for (const k of d.absent) { const t = state.tags.get(k); if (t) t.present = false; }
    for (const k of d.forgotten) state.tags.delete(k);
    renderTags();
  });
  source.addEventListener('totals', e => setTotals(JSON.parse(e.data)));
}

document.addEventListener('DOMContentLoaded', () => {
  for (const th of document.querySelectorAll('#tags th[data-sort]')) {
    th.addEventListener('click', () => {
      const key = th.dataset.sort;
      state.sort = { key, dir: state.sort.key === key ? -state.sort.dir : 1 };
      for (const o of document.querySelectorAll('#tags th')) o.classList.remove('sorted-asc', 'sorted-desc');
      th.classList.add(state.sort.dir > 0 ? 'sorted-asc' : 'sorted-desc');
      renderTags();
    });
  }
  document.querySelector('#tags th[data-sort="last"]').classList.add('sorted-desc');
  document.getElementById('filter').addEventListener('input', e => {
    state.filter = e.target.value.trim();
    renderTags();
  });
  connect();
});
