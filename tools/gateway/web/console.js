// The console page: one EventSource on /events; the gateway pushes a
// snapshot, then each second the readers and totals, the tags that changed
// and the tags that went absent.  Everything from the gateway is put into
// the page as text (textContent), never parsed as HTML: reader names and
// UIIs come from configuration files and from the air.
'use strict';

// Tags are listed by UII unless the user sorts by a column: an order by
// last seen would make the rows jump every second.
const state = { readers: [], rates: new Map(), tags: new Map(), rateHistory: 300, rssiHistory: 40,
                sort: { key: 'uii', dir: 1 }, filter: '', broker: null, lastMessage: 0,
                streamDown: false, downSince: 0 };

// No message for this long (the gateway sends one every second) and the
// page says its figures are stale.
const staleAfterMs = 3500;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = String(text);
  return e;
}

function pad(n, width) { return String(n).padStart(width || 2, '0'); }

// "+01:00" for the browser's zone at that moment.
function zoneOffset(d) {
  const m = -d.getTimezoneOffset();
  return (m >= 0 ? '+' : '-') + pad(Math.floor(Math.abs(m) / 60)) + ':' + pad(Math.abs(m) % 60);
}

// "2026-12-25 09:01:02.3 +01:00": the date, the time to a tenth of a
// second, and the zone, so that a screen read later or elsewhere is clear.
function dateTime(ms) {
  if (!ms) return '';
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
         `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.` +
         `${Math.floor(d.getMilliseconds() / 100)} ${zoneOffset(d)}`;
}

function duration(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
  return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
}

// A line chart on a canvas, scaled to the largest value (or fixedMax).
// With axes, the left edge carries the top and zero of the scale and the
// bottom the time span (label, e.g. "5 min ago" .. "now").
// capacity: how many points the full width holds (the newest at the right
// edge); 0: the values fill the width.
function chart(values, width, height, color, fixedMax, span, capacity) {
  const c = document.createElement('canvas');
  const ratio = window.devicePixelRatio || 1;
  c.width = width * ratio; c.height = height * ratio;
  c.style.width = width + 'px'; c.style.height = height + 'px';
  const g = c.getContext('2d');
  g.scale(ratio, ratio);
  g.fillStyle = '#f3f5f8'; g.fillRect(0, 0, width, height);
  const max = fixedMax || Math.max(1, ...values);
  const axes = span !== undefined;
  const left = axes ? 34 : 0, bottom = axes ? 11 : 0;
  const w = width - left, h = height - bottom;
  if (axes) {
    g.fillStyle = '#5b6475'; g.font = '9px system-ui, sans-serif';
    g.textAlign = 'right'; g.textBaseline = 'top';
    g.fillText(max >= 100 ? max.toFixed(0) : max.toFixed(1), left - 3, 0);
    g.textBaseline = 'bottom';
    g.fillText('0', left - 3, h);
    g.textAlign = 'left'; g.fillText(span, left, height);
    g.textAlign = 'right'; g.fillText('now', width, height);
    g.strokeStyle = '#9aa3b2'; g.lineWidth = 1; g.beginPath();
    g.moveTo(left + .5, 0); g.lineTo(left + .5, h + .5); g.lineTo(width, h + .5); g.stroke();
  }
  if (values.length > 0) {
    const slots = capacity ? Math.max(capacity, values.length) : values.length;
    const step = slots > 1 ? w / (slots - 1) : 0;
    const offset = slots - values.length;
    g.strokeStyle = color; g.lineWidth = 1.5; g.beginPath();
    values.forEach((v, i) => {
      const x = left + (offset + i) * step, y = h - 1 - (Math.min(v, max) / max) * (h - 3);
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
    const badge = el('span', 'state state-' + r.state, r.state);
    if (r.state === 'backing-off') badge.title = `retrying in ${duration(r.backoffMs)}`;
    td.append(badge);
    // The error in words (the sentence the library gave); its code's name
    // on hover.  A failure that no longer holds is shown in grey.
    const err = el('td', 'error-cell' + (r.error ? '' : ' past'));
    const which = r.error ? { code: r.error, text: r.errorText }
                          : { code: r.lastError, text: r.lastErrorText };
    if (which.code) {
      const words = el('span', 'words', which.text || which.code);
      words.title = which.code;
      err.append(words);
      if (!r.error && r.lastErrorAt) err.append(el('span', 'when', 'at ' + dateTime(r.lastErrorAt)));
    }
    const lost = el('td', 'num lost', String(r.lost || 0));
    if (r.lost > 0) lost.classList.add('alarm');
    tr.append(td, err, el('td', 'num rate', r.rate.toFixed(1)), lost);
    const hist = el('td', 'history');
    hist.append(chart(state.rates.get(r.name) || [], 260, 40, '#2b6cb0', 0,
                      Math.round(state.rateHistory / 60) + ' min ago', state.rateHistory));
    tr.append(hist);
    rows.push(tr);
  }
  body.replaceChildren(...rows);
}

function compare(a, b) {
  const k = state.sort.key;
  const x = a[k], y = b[k];
  const r = (typeof x === 'string' || typeof y === 'string')
      ? String(x || '').localeCompare(String(y || '')) : x - y;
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
    tr.append(uii, el('td', 'epc', t.epcUri || ''), el('td', 'reader', t.reader),
              el('td', 'num antenna', t.antenna), el('td', 'num count', t.count),
              el('td', 'num rssi', t.rssi));
    const spark = el('td', 'spark');
    spark.append(chart(t.rssiHistory, 100, 18, '#b7791f', 255));
    tr.append(spark, el('td', 'first', dateTime(t.first)), el('td', 'last', dateTime(t.last)));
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
  if (t.broker) setBroker(t.broker);
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  if (n < 1024 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MiB`;
  return `${(n / 1024 / 1024 / 1024).toFixed(2)} GiB`;
}

// The broker link: a badge with the node while it is up; a banner that
// cannot be missed while it is down, with how long, what waits and how old.
function setBroker(b) {
  state.broker = b;
  const badge = document.getElementById('broker');
  const banner = document.getElementById('broker-banner');
  if (b.connected) {
    badge.textContent = 'broker: ' + (b.node || 'connected');
    badge.className = 'broker-up';
    banner.hidden = true;
    return;
  }
  badge.textContent = 'broker: down';
  badge.className = 'broker-down';
  const now = Date.now();
  banner.replaceChildren(el('span', 'headline', b.downSince
      ? `Broker link down since ${dateTime(b.downSince)} (${duration(now - b.downSince)})`
      : 'Broker link down'));
  let detail = `${b.backlogEvents} events wait in the spool`;
  if (b.backlogBytes) detail += ` (${formatBytes(b.backlogBytes)})`;
  if (b.oldest) detail += `, the oldest read ${duration(now - b.oldest)} ago`;
  if (b.lostEvents) detail += `; ${b.lostEvents} lost to a full spool`;
  if (b.lastFailure) detail += ` — ${b.lastFailure}`;
  banner.append(el('span', 'detail', detail + '. Reading goes on; they are sent when the link is back.'));
  banner.hidden = false;
}

// The page's own stream: while it is away every figure is greyed and a
// banner says since when, so that nothing stale passes for live.
function setStale(stale) {
  const banner = document.getElementById('stale-banner');
  if (stale === document.body.classList.contains('stale')) return;
  document.body.classList.toggle('stale', stale);
  if (stale) {
    banner.textContent = `No word from the gateway since ${dateTime(state.lastMessage)}: ` +
                         'the figures below are not live.';
  }
  banner.hidden = !stale;
}

function heard() {
  state.lastMessage = Date.now();
  setStale(false);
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
  // chooses); the page shows that it is away and greys what it shows.
  source.onerror = () => {
    link.textContent = 'reconnecting…'; link.className = 'link-down';
    if (state.lastMessage) setStale(true);
  };
  for (const type of ['snapshot', 'readers', 'tags', 'absent', 'totals'])
    source.addEventListener(type, heard);
  source.addEventListener('snapshot', e => {
    const s = JSON.parse(e.data);
    state.rateHistory = s.rateHistory;
    state.rssiHistory = s.rssiHistory;
    state.rates = new Map(s.readers.map(r => [r.name, r.rates]));
    setReaders(s.readers, false);
    state.tags = new Map(s.tags.map(t => [t.key, t]));
    if (s.broker) setBroker(s.broker);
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
  document.querySelector('#tags th[data-sort="uii"]').classList.add('sorted-asc');
  const now = new Date();
  document.getElementById('zone').textContent = 'times in ' +
      (Intl.DateTimeFormat().resolvedOptions().timeZone || 'local time') + ' (UTC' + zoneOffset(now) + ')';
  // The gateway speaks every second; a longer silence is a stale page even
  // when the socket has not told the browser yet.
  setInterval(() => {
    if (state.lastMessage && Date.now() - state.lastMessage > staleAfterMs) setStale(true);
    if (state.broker && !state.broker.connected) setBroker(state.broker);
  }, 500);
  document.getElementById('filter').addEventListener('input', e => {
    state.filter = e.target.value.trim();
    renderTags();
  });
  connect();
});
