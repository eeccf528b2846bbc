// The web remote: pairing, the keypad, the live player state and the catalogue. Served by tunorra itself under a
// Content-Security-Policy of 'self', so everything here is plain DOM work with no inline handlers or styles.
'use strict';

(() => {
  const HoldEveryMs = 300;      // the server lets a held key go when no hold arrives for a second
  const ReconnectAfterMs = 1000;
  const SearchDelayMs = 200;

  const $ = (id) => document.getElementById(id);
  const pairSection = $('pair');
  const remoteSection = $('remote');
  const connection = $('connection');

  let token = null;
  let socket = null;
  let reconnectTimer = null;
  let paired = false;

  // The token for the CSRF header lives in this page only; a reload asks /api/session (the cookie) for it again,
  // so no copy of it lies in the browser's storage.
  function storeToken(value) {
    token = value;
  }

  class NotPaired extends Error {}

  // One call to the API. A 401 means the device was forgotten (or never paired): back to the pairing form.
  async function api(method, path, body, signal) {
    const headers = { Accept: 'application/json' };
    const init = { method, headers, credentials: 'same-origin', cache: 'no-store', signal };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    if (method !== 'GET' && token) {
      headers['X-Tunorra-Token'] = token;
    }
    const response = await fetch(path, init);
    if (response.status === 401 && path !== '/api/pair') {
      showPairing();
      throw new NotPaired();
    }
    let data = null;
    try {
      data = await response.json();
    } catch (e) {
      data = null;
    }
    return { status: response.status, data, response };
  }

  function errorText(result) {
    if (result.status === 429) {
      return 'Too many requests, wait a moment';
    }
    const reason = result.data && typeof result.data.error === 'string' ? result.data.error : 'HTTP ' + result.status;
    return 'Refused: ' + reason;
  }

  // --- Pairing --------------------------------------------------------------------------------------------------

  function showPairing() {
    paired = false;
    storeToken(null);
    closeSocket();
    remoteSection.hidden = true;
    pairSection.hidden = false;
    connection.textContent = '';
    $('pair-code').focus();
  }

  function showRemote() {
    paired = true;
    pairSection.hidden = true;
    remoteSection.hidden = false;
    $('pair-error').textContent = '';
    connect();
    searchNow();
    loadQueueSoon(0);
  }

  // Asks the jukebox whether this browser's cookie still pairs it: the remote when it does, the pairing form when
  // it does not (a 401, handled in api), and another try a second later when the jukebox cannot say.
  async function startSession() {
    try {
      const result = await api('GET', '/api/session');
      if (result.status === 200 && result.data && typeof result.data.token === 'string') {
        storeToken(result.data.token);
        showRemote();
        return;
      }
      connection.textContent = errorText(result);
    } catch (e) {
      if (e instanceof NotPaired) {
        return;
      }
      connection.textContent = 'The jukebox does not answer';
    }
    window.setTimeout(startSession, ReconnectAfterMs);
  }

  async function pair(event) {
    event.preventDefault();
    const input = $('pair-code');
    const error = $('pair-error');
    const code = input.value.replace(/\s+/g, '');
    if (!/^[0-9]{6}$/.test(code)) {
      error.textContent = 'The pairing code has six digits.';
      input.focus();
      return;
    }
    const button = $('pair-button');
    button.disabled = true;
    error.textContent = '';
    try {
      const result = await api('POST', '/api/pair', { code });
      if (result.status === 200 && result.data && typeof result.data.token === 'string') {
        storeToken(result.data.token);
        input.value = '';
        showRemote();
      } else if (result.status === 401) {
        error.textContent = 'Wrong code. Look at the jukebox for the code it shows.';
        input.select();
      } else if (result.status === 403 && result.data && result.data.error === 'pairing closed') {
        error.textContent = 'Pairing is closed. Ask at the jukebox to open it.';
      } else {
        error.textContent = errorText(result);
      }
    } catch (e) {
      error.textContent = 'The jukebox does not answer.';
    } finally {
      button.disabled = false;
    }
  }

  // --- Live state -----------------------------------------------------------------------------------------------

  // The cover of what plays: asked for once per entry (the browser keeps it), hidden while there is none.
  function showCover(reference) {
    const cover = $('now-cover');
    const wanted = typeof reference === 'number' ? '/api/art/' + reference : '';
    if (cover.dataset.art === wanted) {
      return;
    }
    cover.dataset.art = wanted;
    cover.hidden = true;
    if (wanted) {
      cover.src = wanted;
    } else {
      cover.removeAttribute('src');
    }
  }

  function render(now) {
    $('status').textContent = now.status || '';
    $('now-playing').textContent = now.playing || 'Nothing playing';
    showCover(now.reference);
    $('digits').textContent = now.digits || '';
    $('preview').textContent = now.preview || '';
    const meter = $('volume-meter');
    if (typeof now.volume === 'number') {
      $('volume').textContent = 'Volume ' + now.volume + ' %';
      meter.value = now.volume;
      meter.hidden = false;
    } else {
      $('volume').textContent = 'Volume unknown';
      meter.hidden = true;
    }
  }

  function closeSocket() {
    if (reconnectTimer !== null) {
      window.clearTimeout(reconnectTimer);
      reconnectTimer = null;
    }
    if (socket) {
      const old = socket;
      socket = null;
      old.close();
    }
  }

  function connect() {
    closeSocket();
    const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(scheme + '//' + window.location.host + '/api/events');
    socket = ws;
    ws.addEventListener('open', () => {
      if (socket === ws) {
        connection.textContent = '';
        remoteSection.classList.remove('offline');
      }
    });
    ws.addEventListener('message', (event) => {
      if (socket !== ws) {
        return;
      }
      let message = null;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (message && message.type === 'now') {
        render(message);
        loadQueueSoon();
      }
    });
    ws.addEventListener('close', (event) => {
      if (socket !== ws) {
        return;  // closed on purpose
      }
      socket = null;
      if (event.code === 4401) {
        // Refused: a forgotten device, or one the jukebox turned away for now. The session call tells which.
        paired = false;
        reconnectTimer = window.setTimeout(() => {
          reconnectTimer = null;
          startSession();
        }, ReconnectAfterMs);
        return;
      }
      remoteSection.classList.add('offline');
      connection.textContent = 'Connection lost, reconnecting';
      reconnectTimer = window.setTimeout(() => {
        reconnectTimer = null;
        if (paired) {
          connect();
        }
      }, ReconnectAfterMs);
    });
  }

  // --- Keys -----------------------------------------------------------------------------------------------------

  // Key requests go out one after another, so that an "up" can never overtake its "down" on another connection.
  const keyQueue = [];
  let keySending = false;

  function sendKey(key, action) {
    if (action === 'hold' && keyQueue.some((k) => k.key === key && k.action === 'hold')) {
      return;  // a slow network: one waiting hold says as much as several
    }
    keyQueue.push({ key, action });
    if (!keySending) {
      drainKeys();
    }
  }

  async function drainKeys() {
    keySending = true;
    while (keyQueue.length > 0) {
      const next = keyQueue.shift();
      try {
        const result = await api('POST', '/api/key', { key: next.key, action: next.action });
        if (result.status !== 202 && result.status !== 200) {
          connection.textContent = errorText(result);
        }
      } catch (e) {
        if (e instanceof NotPaired) {
          keyQueue.length = 0;
        } else {
          connection.textContent = 'The jukebox does not answer';
        }
      }
    }
    keySending = false;
  }

  // One key held at a time per source (a finger or the keyboard), as on the handset.
  const holds = new Map();  // button -> { key, timer, pointerId }

  function press(button, pointerId) {
    if (holds.has(button)) {
      return;
    }
    const key = button.dataset.key;
    const timer = window.setInterval(() => sendKey(key, 'hold'), HoldEveryMs);
    holds.set(button, { key, timer, pointerId });
    button.classList.add('down');
    sendKey(key, 'down');
  }

  function release(button) {
    const hold = holds.get(button);
    if (!hold) {
      return;
    }
    holds.delete(button);
    window.clearInterval(hold.timer);
    button.classList.remove('down');
    sendKey(hold.key, 'up');
  }

  function releaseAll() {
    for (const button of Array.from(holds.keys())) {
      release(button);
    }
  }

  function wireKey(button) {
    button.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) {
        return;
      }
      event.preventDefault();  // no focus ring flash, no text selection, no emulated mouse events
      press(button, event.pointerId);
    });
    const up = () => release(button);
    button.addEventListener('pointerup', up);
    button.addEventListener('pointercancel', up);
    button.addEventListener('pointerleave', up);
    button.addEventListener('contextmenu', (event) => event.preventDefault());  // a long press is a hold
    // The keyboard: Enter or Space down holds the key until it comes up.
    button.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        if (!event.repeat) {
          press(button, null);
        }
      }
    });
    button.addEventListener('keyup', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        release(button);
      }
    });
    button.addEventListener('blur', up);
    // A click with no pointer or key behind it (a screen reader's activation) is one tap.
    button.addEventListener('click', (event) => {
      if (event.detail === 0 && !holds.has(button)) {
        sendKey(button.dataset.key, 'press');
      }
    });
  }

  // --- Catalogue ------------------------------------------------------------------------------------------------

  let searchTimer = null;
  let searchAbort = null;
  let searchGeneration = 0;

  const KindNames = { track: 'Track', playlist: 'Playlist', album: 'Album' };

  function row(entry) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'entry ' + (KindNames[entry.kind] ? entry.kind : 'track');
    button.dataset.reference = String(entry.reference);
    const reference = document.createElement('span');
    reference.className = 'ref';
    reference.textContent = String(entry.reference);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = entry.name;
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = KindNames[entry.kind] || entry.kind;
    // A small cover, asked for only as the row scrolls into sight; an entry without one shows none.
    const thumb = document.createElement('img');
    thumb.className = 'thumb';
    thumb.alt = '';
    thumb.loading = 'lazy';
    thumb.decoding = 'async';
    thumb.width = 40;
    thumb.height = 40;
    thumb.addEventListener('error', () => { thumb.classList.add('none'); });
    thumb.src = '/api/art/' + entry.reference;
    button.append(thumb, reference, name, kind);
    button.setAttribute('aria-label', 'Queue ' + entry.reference + ', ' + (KindNames[entry.kind] || '') + ' ' +
                        entry.name);
    item.append(button);
    return item;
  }

  async function search(query) {
    const generation = ++searchGeneration;
    if (searchAbort) {
      searchAbort.abort();
    }
    const abort = new AbortController();
    searchAbort = abort;
    const note = $('catalogue-note');
    try {
      const result = await api('GET', '/api/catalogue?q=' + encodeURIComponent(query), undefined, abort.signal);
      if (generation !== searchGeneration) {
        return;
      }
      if (result.status !== 200 || !Array.isArray(result.data)) {
        note.textContent = errorText(result);
        return;
      }
      const list = $('catalogue');
      const rows = document.createDocumentFragment();
      for (const entry of result.data) {
        rows.append(row(entry));
      }
      list.replaceChildren(rows);
      const truncated = result.response.headers.get('X-Tunorra-Truncated') === '1';
      if (result.data.length === 0) {
        note.textContent = query ? 'Nothing matches "' + query + '"' : 'The library is empty';
      } else if (truncated) {
        note.textContent = 'The first ' + result.data.length + ' entries; search to find more';
      } else {
        note.textContent = result.data.length === 1 ? '1 entry' : result.data.length + ' entries';
      }
    } catch (e) {
      if (e.name !== 'AbortError' && !(e instanceof NotPaired) && generation === searchGeneration) {
        note.textContent = 'The jukebox does not answer';
      }
    }
  }

  function searchNow() {
    if (searchTimer !== null) {
      window.clearTimeout(searchTimer);
      searchTimer = null;
    }
    search($('search').value.trim());
  }

  function searchSoon() {
    if (searchTimer !== null) {
      window.clearTimeout(searchTimer);
    }
    searchTimer = window.setTimeout(() => {
      searchTimer = null;
      searchNow();
    }, SearchDelayMs);
  }

  async function queue(button) {
    const reference = Number(button.dataset.reference);
    const note = $('catalogue-note');
    button.disabled = true;
    const name = button.querySelector('.name');
    note.textContent = 'Starting ' + reference + (name ? ' - ' + name.textContent : '') + '…';
    try {
      // Answered once the jukebox has handed the music to its player, or found it could not.
      const result = await api('POST', '/api/play', { reference });
      if (result.status === 202 || result.status === 200) {
        note.textContent = 'Playing ' + reference + (name ? ' - ' + name.textContent : '');
        loadQueue();
        button.classList.add('queued');
        window.setTimeout(() => button.classList.remove('queued'), 1500);
      } else if (result.status === 404) {
        note.textContent = 'No entry ' + reference + ' any more';
      } else if (result.status === 503) {
        note.textContent = 'The jukebox has three plays waiting already; try again in a moment';
      } else if ((result.status === 502 || result.status === 409 || result.status === 504) && result.data &&
                 typeof result.data.error === 'string') {
        note.textContent = 'Not played: ' + result.data.error;
      } else {
        note.textContent = errorText(result);
      }
    } catch (e) {
      if (!(e instanceof NotPaired)) {
        note.textContent = 'The jukebox does not answer';
      }
    } finally {
      button.disabled = false;
    }
  }

  // --- Queue ----------------------------------------------------------------------------------------------------

  // Who queued a song, as the list says it.
  const QueuedBy = { device: 'Phone', handset: 'Handset', grid: 'Jukebox', idle: 'Idle play' };
  const QueueRefreshMs = 10000;
  let queueTimer = null;
  let queueGeneration = 0;
  let queueShown = '';

  function queueRow(song) {
    const item = document.createElement('li');
    item.dataset.id = String(song.id);
    const reference = document.createElement('span');
    reference.className = 'ref';
    reference.textContent = song.reference === null ? '' : String(song.reference);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = song.name;
    const by = document.createElement('span');
    by.className = 'by';
    by.textContent = song.mine ? 'You' : (QueuedBy[song.by] || '');
    item.append(reference, name, by);
    if (song.mine) {
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'remove';
      remove.dataset.id = String(song.id);
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', 'Remove ' + song.name + ' from the queue');
      item.append(remove);
    } else {
      item.append(document.createElement('span'));
    }
    return item;
  }

  async function loadQueue() {
    const generation = ++queueGeneration;
    if (!paired) {
      return;
    }
    try {
      const result = await api('GET', '/api/queue');
      if (generation !== queueGeneration) {
        return;
      }
      if (result.status !== 200 || !Array.isArray(result.data)) {
        $('queue-note').textContent = errorText(result);
        return;
      }
      // Made again only when it changed: a row under a finger must not be swapped for its twin by a refresh.
      const shown = JSON.stringify(result.data);
      if (shown !== queueShown) {
        queueShown = shown;
        const rows = document.createDocumentFragment();
        for (const song of result.data) {
          rows.append(queueRow(song));
        }
        $('queue').replaceChildren(rows);
      }
      $('queue-note').textContent = result.data.length === 0 ? 'Nothing queued' : '';
    } catch (e) {
      if (!(e instanceof NotPaired) && generation === queueGeneration) {
        $('queue-note').textContent = 'The jukebox does not answer';
      }
    }
  }

  // The queue is read again after every change the jukebox pushes, and now and then besides, since a change of
  // what waits behind the current song alone is not pushed.
  function loadQueueSoon(delay = 150) {
    if (queueTimer !== null) {
      window.clearTimeout(queueTimer);
    }
    queueTimer = window.setTimeout(() => {
      queueTimer = null;
      loadQueue();
      loadQueueSoon(QueueRefreshMs);
    }, delay);
  }

  async function removeFromQueue(button) {
    const id = button.dataset.id;
    button.disabled = true;
    const note = $('queue-note');
    try {
      const result = await api('DELETE', '/api/queue/' + encodeURIComponent(id));
      if (result.status === 200 || result.status === 204) {
        note.textContent = 'Removed';
      } else if (result.status === 404) {
        note.textContent = 'That song is no longer waiting';
      } else {
        note.textContent = errorText(result);
      }
    } catch (e) {
      if (!(e instanceof NotPaired)) {
        note.textContent = 'The jukebox does not answer';
      }
    } finally {
      button.disabled = false;
      loadQueue();
    }
  }

  // --- Start ----------------------------------------------------------------------------------------------------

  function start() {
    $('pair-form').addEventListener('submit', pair);
    for (const button of document.querySelectorAll('button[data-key]')) {
      wireKey(button);
    }
    $('search').addEventListener('input', searchSoon);
    $('search').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        searchNow();
      }
    });
    $('queue').addEventListener('click', (event) => {
      const button = event.target.closest('button.remove[data-id]');
      if (button) {
        removeFromQueue(button);
      }
    });
    $('catalogue').addEventListener('click', (event) => {
      const button = event.target.closest('button[data-reference]');
      if (button) {
        queue(button);
      }
    });
    // A page sent to the background lets go of every key, as a finger lifted would.
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        releaseAll();
      }
    });
    window.addEventListener('pagehide', releaseAll);
    const cover = $('now-cover');
    cover.addEventListener('load', () => { cover.hidden = false; });
    cover.addEventListener('error', () => { cover.hidden = true; });
    startSession();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
