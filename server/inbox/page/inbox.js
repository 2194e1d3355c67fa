// The inbox page: reads /api/sessions and /api/messages, follows /api/events, and posts the
// buttons' actions. Every value from the server goes into the page as text (textContent and
// attributes), never as markup: message texts come from clients.
'use strict';

const state = { offset: 0, limit: 25, total: 0, seen: new Set(), first: true };

// el('td', {class: 'x'}, 'text', child): strings become text nodes.
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value !== undefined && value !== null) node.setAttribute(name, String(value));
  }
  for (const child of children) {
    if (child === undefined || child === null) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// A protocol time ("20261213205300", the server's clock) or an ISO time (UTC), both shown as
// "2026-12-13 20:53:00" in the server's terms.
function when(text) {
  if (!text) return '';
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(text);
  if (m) return `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}`;
  const d = new Date(text);
  if (isNaN(d)) return text;
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function seconds(value) {
  return `${value.toFixed(1)} s`;
}

async function getJson(url) {
  const response = await fetch(url, { cache: 'no-store' });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

async function act(name, body) {
  const out = document.getElementById('action-result');
  try {
    const response = await fetch('/api/actions/' + name, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    const answer = await response.json();
    out.textContent = answer.done || answer.error || response.statusText;
    out.className = response.ok ? '' : 'error';
  } catch (e) {
    out.textContent = String(e);
    out.className = 'error';
  }
  refresh();
}

function renderSessions(sessions) {
  const body = document.querySelector('#sessions tbody');
  const accounts = new Set();
  // Every open session, and the latest closed ones.
  const closedShown = 5;
  const closed = sessions.filter((s) => !s.open).length;
  const shown = [...sessions.filter((s) => s.open), ...sessions.filter((s) => !s.open).slice(0, closedShown)];
  for (const s of sessions) {
    if (s.open && s.serviceProviderId) accounts.add(`${s.serviceProviderId}/${s.endUserId}`);
  }
  const rows = shown.map((s) => {
    const account = s.serviceProviderId ? `${s.serviceProviderId}/${s.endUserId}` : '-';
    const kick = s.open ? el('button', { type: 'button', title: 'req_unregist, then close' }, 'Kick') : '';
    if (kick) kick.addEventListener('click', () => act('kick', { session: s.id, reason: 1 }));
    return el('tr', { class: s.open ? 'open' : 'closed', 'data-session': s.id },
      el('td', {}, s.id), el('td', {}, account), el('td', {}, s.peer), el('td', {}, s.state),
      el('td', {}, when(s.since)), el('td', {}, s.lastPing ? when(s.lastPing) : '-'),
      el('td', {}, s.reports === null ? '-' : (s.reports ? 'on' : 'off')),
      el('td', {}, `${s.read} / ${s.written}`), el('td', {}, kick));
  });
  if (closed > closedShown) {
    rows.push(el('tr', { class: 'closed' }, el('td', { colspan: 9, class: 'meta' }, `and ${closed - closedShown} older closed sessions`)));
  }
  body.replaceChildren(...rows);
  if (!rows.length) body.append(el('tr', {}, el('td', { colspan: 9, class: 'empty' }, 'no sessions yet')));
  fillAccounts(document.querySelector('#arrival select[name=account]'), accounts, false);
  fillAccounts(document.querySelector('#filters select[name=account]'), accounts, true);
}

// Keeps the chosen value and the options seen so far.
function fillAccounts(select, accounts, withAll) {
  const chosen = select.value;
  const known = new Set([...select.options].map((o) => o.value).filter((v) => v));
  for (const a of accounts) known.add(a);
  const options = [...known].sort().map((a) => el('option', { value: a }, a));
  if (withAll) options.unshift(el('option', { value: '' }, 'every account'));
  select.replaceChildren(...options);
  if (chosen && known.has(chosen)) select.value = chosen;
}

function attachmentView(a) {
  const box = el('div', { class: 'attachment', 'data-kind': a.kind }, el('span', { class: 'meta' }, `${a.kind}: ${a.name || a.path}`));
  if (a.kind === 'voice' && a.play) {
    const length = el('span', { class: 'meta duration' });
    const audio = el('audio', { controls: '', preload: 'metadata', src: a.play });
    audio.addEventListener('loadedmetadata', () => {
      audio.setAttribute('data-duration', audio.duration);
      length.textContent = ` ${seconds(audio.duration)}`;
    });
    audio.addEventListener('error', () => {
      const code = audio.error ? audio.error.code : 0;
      audio.setAttribute('data-error', code);
      length.textContent = ` cannot be played here (media error ${code})`;
    });
    box.append(length, audio);
  } else if (a.kind === 'fax' && a.pages) {
    a.pages.forEach((url, i) => {
      const img = el('img', { class: 'fax-page', src: url, alt: `fax page ${i + 1}`, loading: 'eager' });
      img.addEventListener('load', () => img.setAttribute('data-width', img.naturalWidth));
      box.append(el('a', { href: url, target: '_blank', rel: 'noopener' }, img));
    });
  }
  if (a.url) box.append(el('a', { href: a.url, download: '' }, ' download'));
  return box;
}

// What a message says: its Content, or, for voice and fax messages (sent without Content), the
// text each attachment was converted from.
function contentView(m) {
  if (m.content) return [el('div', { class: 'content' }, m.content)];
  return m.attachments.filter((a) => a.text).map((a) =>
    el('div', { class: 'content converted', 'data-kind': a.kind },
      el('span', { class: 'meta' }, a.kind === 'voice' ? 'spoken text: ' : 'faxed text: '),
      a.text));
}

function badge(status) {
  return el('span', { class: `badge ${status}` }, status);
}

function jobsTable(jobs) {
  return el('table', { class: 'jobs' },
    el('thead', {}, el('tr', {}, ...['Seq', 'JobID', 'Receiver', 'Status', 'Result', 'Fee', 'Delivered', 'Reports']
      .map((h) => el('th', {}, h)))),
    el('tbody', {}, ...jobs.map((j) => el('tr', { 'data-job': j.jobId },
      el('td', {}, j.sequenceNumber), el('td', {}, j.jobId), el('td', { class: 'receiver' }, j.receiver),
      el('td', {}, badge(j.status), j.arrived ? ' ' : null, j.arrived ? badge('arrival') : null),
      el('td', {}, j.status === 'pending' || j.status === 'reserved' ? '' : j.result),
      el('td', {}, j.fee === null ? '' : j.fee), el('td', {}, when(j.successTime)),
      el('td', { class: 'reports' }, j.reports.map((r) =>
        `${when(r.time)}: Result ${r.result}${r.acknowledged ? `, acknowledged (${r.ackResult})` : ''}`).join('; '))))));
}

function summary(jobs) {
  const counts = {};
  for (const j of jobs) counts[j.status] = (counts[j.status] || 0) + 1;
  return Object.entries(counts).map(([k, n]) => el('span', {}, badge(k), ` ${n} `));
}

function sendView(send) {
  const jobs = send.messages.flatMap((m) => m.jobs);
  const fresh = !state.first && !state.seen.has(send.groupId);
  state.seen.add(send.groupId);
  const box = el('article', { class: fresh ? 'send fresh' : 'send', 'data-group': send.groupId },
    el('div', { class: 'send-head' },
      el('span', { class: 'time' }, when(send.submitTime)),
      el('strong', {}, `${send.serviceProviderId}/${send.endUserId}`),
      el('span', {}, `to ${jobs.map((j) => j.receiver).join(', ')}`),
      ...summary(jobs),
      el('span', { class: 'meta' }, `GroupID ${send.groupId}`)));
  for (const m of send.messages) {
    box.append(el('div', { class: 'message' },
      el('div', { class: 'meta' }, `type ${m.type} / ${m.subType}`,
        m.customMessageId ? ` · CustomMessageID ${m.customMessageId}` : '',
        m.reserveTime ? ` · reserved for ${when(m.reserveTime)}` : '',
        m.callbackNumber ? ` · callback ${m.callbackNumber}` : ''),
      m.subject ? el('div', { class: 'subject' }, m.subject) : null,
      ...contentView(m),
      m.attachments.length ? el('div', { class: 'attachments' }, ...m.attachments.map(attachmentView)) : null,
      el('details', { class: 'job-list', open: m.jobs.length <= 5 ? '' : null }, el('summary', {}, `${m.jobs.length} job${m.jobs.length === 1 ? '' : 's'}`),
        jobsTable(m.jobs))));
  }
  return box;
}

function arrivalView(a) {
  const key = `arrival-${a.seq}-${a.jobId}`;
  const fresh = !state.first && !state.seen.has(key);
  state.seen.add(key);
  return el('article', { class: fresh ? 'send arrival fresh' : 'send arrival', 'data-arrival': a.seq },
    el('div', { class: 'send-head' },
      el('span', { class: 'time' }, when(a.time)), badge('arrival'),
      el('strong', {}, `for ${a.serviceProviderId}/${a.endUserId}`),
      el('span', {}, `from ${a.sendNumber || '-'} to ${a.receiveNumber || '-'}`),
      el('span', { class: 'meta' }, `session ${a.session}${a.jobId ? ` · JobID ${a.jobId}` : ''} · type ${a.type} / ${a.subType}`)),
    a.subject ? el('div', { class: 'subject' }, a.subject) : null,
    ...contentView(a),
    a.attachments.length ? el('div', { class: 'attachments' }, ...a.attachments.map(attachmentView)) : null);
}

function query() {
  const form = document.getElementById('filters');
  const params = new URLSearchParams({ limit: state.limit, offset: state.offset });
  for (const name of ['q', 'account', 'type', 'status']) {
    const value = form.elements[name].value.trim();
    if (value) params.set(name, value);
  }
  return params;
}

function renderMessages(data) {
  state.total = data.total;
  // Sends and arrivals in one list, newest first: ISO times and 14-digit times both sort.
  const stamp = (t) => (t || '').replace(/\D/g, '').slice(0, 14);
  const items = [
    ...data.sends.map((s) => ({ t: stamp(s.submitTime), node: () => sendView(s) })),
    ...data.arrivals.map((a) => ({ t: stamp(a.successTime || a.time), arrival: true, node: () => arrivalView(a) })),
  ];
  // Newest first; an arrival goes before the send of the same second that it came from.
  items.sort((x, y) => (x.t < y.t ? 1 : x.t > y.t ? -1 : (y.arrival ? 1 : 0) - (x.arrival ? 1 : 0)));
  const list = document.getElementById('messages');
  list.replaceChildren(...items.map((i) => i.node()));
  if (!items.length) list.append(el('p', { class: 'empty' }, 'nothing matches'));
  document.getElementById('count').textContent = `${data.total} send${data.total === 1 ? '' : 's'}, ${data.arrivals.length} arrival${data.arrivals.length === 1 ? '' : 's'} shown`;
  const last = Math.min(state.offset + state.limit, data.total);
  document.getElementById('page').textContent = data.total ? `${state.offset + 1}-${last} of ${data.total}` : '';
  document.getElementById('newer').disabled = state.offset === 0;
  document.getElementById('older').disabled = last >= data.total;
  state.first = false;
}

let refreshing = null;
let again = false;
async function refresh() {
  if (refreshing) { again = true; return refreshing; }
  refreshing = (async () => {
    try {
      const [sessions, messages] = await Promise.all([getJson('/api/sessions'), getJson('/api/messages?' + query())]);
      renderSessions(sessions.sessions);
      renderMessages(messages);
    } catch (e) {
      document.getElementById('messages').replaceChildren(el('p', { class: 'empty' }, `cannot read the server: ${e.message}`));
    }
  })();
  await refreshing;
  refreshing = null;
  if (again) { again = false; refresh(); }
}

let pending = null;
function soon() {
  if (!pending) pending = setTimeout(() => { pending = null; refresh(); }, 250);
}

function follow() {
  const live = document.getElementById('live');
  const events = new EventSource('/api/events');
  events.addEventListener('hello', () => { live.textContent = 'live'; live.className = 'live on'; soon(); });
  events.addEventListener('change', soon);
  events.onerror = () => {
    live.className = 'live off';
    if (events.readyState === EventSource.CLOSED) {
      // Refused (the server keeps few streams open) or gone: try again later, and show the
      // data as it is until then.
      live.textContent = 'not live';
      setTimeout(follow, 10000);
    } else {
      live.textContent = 'reconnecting';
    }
  };
}

function wire() {
  const filters = document.getElementById('filters');
  filters.addEventListener('input', () => { state.offset = 0; soon(); });
  filters.addEventListener('submit', (e) => e.preventDefault());
  document.getElementById('newer').addEventListener('click', () => { state.offset = Math.max(0, state.offset - state.limit); refresh(); });
  document.getElementById('older').addEventListener('click', () => { state.offset += state.limit; refresh(); });
  document.getElementById('fail-ack').addEventListener('submit', (e) => {
    e.preventDefault();
    act('fail-next-ack', { result: Number(e.target.elements.result.value) });
  });
  document.getElementById('delay-reports').addEventListener('submit', (e) => {
    e.preventDefault();
    act('delay-reports', { ms: Number(e.target.elements.ms.value) });
  });
  document.getElementById('arrival').addEventListener('submit', (e) => {
    e.preventDefault();
    const [serviceProviderId, endUserId] = (e.target.elements.account.value || '/').split('/');
    act('arrival', { serviceProviderId, endUserId, content: e.target.elements.content.value, type: 1 });
  });
  refresh();
  // ?live=0: no event stream. A headless browser that waits for the network to go quiet
  // (a screenshot, a test) would wait for an open stream forever.
  if (new URLSearchParams(location.search).get('live') === '0') {
    const live = document.getElementById('live');
    live.textContent = 'snapshot';
  } else {
    follow();
  }
}

wire();
