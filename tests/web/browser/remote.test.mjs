// The web remote's page in a real headless Chromium, on a phone's screen, against the real `tunorra --headless`
// with a private MPD (web_browser_world sets them up): pairing through the form, a reference typed on the keypad
// that MPD then plays, a held key, the catalogue's search and a tapped entry that MPD queues.
//
//   node remote.test.mjs --world WEB_BROWSER_WORLD --tunorra TUNORRA --library TUNORRA_LIBRARY --shots DIR
//
// Exit status 0 when every check passed, 1 when one failed, 77 (skipped) when Chromium or puppeteer-core is not
// installed. Screenshots go to DIR: web-remote-phone.png (the whole page), web-remote-phone-typing.png,
// web-remote-phone-search.png, web-remote-phone-queue.png, web-remote-desktop.png.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';

const Skip = 77;
const WaitMs = 20000;

function argument(name) {
  const at = process.argv.indexOf('--' + name);
  if (at < 0 || at + 1 >= process.argv.length) {
    console.error(`usage: node remote.test.mjs --world W --tunorra T --library L --shots DIR (no --${name})`);
    process.exit(2);
  }
  return process.argv[at + 1];
}

const worldBinary = argument('world');
const tunorraBinary = argument('tunorra');
const libraryBinary = argument('library');
const shotDir = argument('shots');

const chromium = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
if (!chromium) {
  console.log('SKIP: no chromium (scripts/install-deps installs it)');
  process.exit(Skip);
}
let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch (e) {
  console.log('SKIP: no puppeteer-core in tests/web/browser/node_modules (scripts/test runs npm ci there): ' +
              e.message);
  process.exit(Skip);
}

let passed = 0;
let failed = 0;
function check(condition, what, detail = '') {
  if (condition) {
    passed += 1;
    console.log('ok - ' + what);
  } else {
    failed += 1;
    console.log('FAIL - ' + what + (detail ? ': ' + detail : ''));
  }
  return condition;
}

async function until(probe, timeoutMs = WaitMs) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) {
      return last;
    }
    if (Date.now() > deadline) {
      return last;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// --- MPD, asked directly on its socket ---------------------------------------------------------------------------

function mpd(socketPath, command) {
  return new Promise((resolve, reject) => {
    const connection = net.createConnection(socketPath);
    let buffer = '';
    let greeted = false;
    const timer = setTimeout(() => {
      connection.destroy();
      reject(new Error('MPD did not answer ' + command));
    }, 5000);
    connection.setEncoding('utf8');
    connection.on('data', (chunk) => {
      buffer += chunk;
      if (!greeted) {
        const end = buffer.indexOf('\n');
        if (end < 0) {
          return;
        }
        greeted = true;
        buffer = buffer.slice(end + 1);
        connection.write(command + '\n');
      }
      if (/(^|\n)(OK|ACK [^\n]*)\n$/.test(buffer)) {
        clearTimeout(timer);
        connection.end();
        const fields = [];
        for (const line of buffer.split('\n')) {
          const colon = line.indexOf(': ');
          if (colon > 0) {
            fields.push([line.slice(0, colon), line.slice(colon + 2)]);
          }
        }
        resolve(fields);
      }
    });
    connection.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

async function mpdState(socketPath) {
  const status = Object.fromEntries(await mpd(socketPath, 'status'));
  const queue = (await mpd(socketPath, 'playlistinfo')).filter(([k]) => k === 'file').map(([, v]) => v);
  const current = (await mpd(socketPath, 'currentsong')).find(([k]) => k === 'file');
  return { state: status.state, volume: Number(status.volume), queue, current: current ? current[1] : null };
}

// --- The world --------------------------------------------------------------------------------------------------

function startWorld() {
  const child = spawn(worldBinary, [tunorraBinary, libraryBinary], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const seen = [];
  lines.on('line', (line) => {
    seen.push(line);
    for (const w of waiting.splice(0)) {
      w();
    }
  });
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  async function line(prefix, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = seen.find((l) => l.startsWith(prefix));
      if (found) {
        return found.slice(prefix.length);
      }
      const exited = child.exitCode !== null;
      if (exited || Date.now() > deadline) {
        return null;
      }
      await new Promise((resolve) => {
        waiting.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  }
  return { child, line, ended };
}

async function pairingCode(logFile) {
  const log = await readFile(logFile, 'utf8');
  const codes = [...log.matchAll(/Web Remote Pairing Code (\d{6})/g)];
  return codes.length ? codes[codes.length - 1][1] : null;
}

// --- The test ---------------------------------------------------------------------------------------------------

const world = startWorld();
let browser = null;
let exitCode = 1;
let powerHeld = false;
try {
  const described = await world.line('WORLD ', 120000);
  if (!described) {
    throw new Error('web_browser_world did not start the jukebox');
  }
  const w = JSON.parse(described);
  const byFile = (file) => w.entries.find((e) => e.file === file);
  const ashes = byFile('Ashes.mp3');
  const breeze = byFile('Breeze.mp3');
  const album = w.entries.find((e) => e.kind === 1);
  if (!ashes || !breeze || !album) {
    throw new Error('the library lacks Ashes.mp3, Breeze.mp3 or the album: ' + described);
  }

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // Root in a container has no user namespaces for the sandbox; the page is our own, on loopback.
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    // Refused requests (the 401s this test asks for) log "Failed to load resource"; anything else counts.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push('console: ' + message.text());
    }
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('CSP violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  });

  // The search box as a user edits it: cleared, then typed into (each keystroke an input event).
  const search = async (query) => {
    await page.$eval('#search', (e) => {
      e.value = '';
      e.dispatchEvent(new Event('input', { bubbles: true }));
    });
    if (query) {
      await page.type('#search', query);
    }
  };
  const text = (selector) => page.$eval(selector, (e) => e.textContent.trim());
  const visible = (selector) => page.$eval(selector, (e) => !e.hidden && e.getClientRects().length > 0);

  // Unpaired: the form, nothing of the remote; the API refuses this browser.
  await page.goto(w.url, { waitUntil: 'load' });
  check(await until(() => visible('#pair')), 'an unpaired browser sees the pairing form');
  check(!(await visible('#remote')), 'the remote stays hidden until paired');
  const refused = await page.evaluate(async () => (await fetch('/api/now')).status);
  check(refused === 401, 'the API refuses a browser that has not paired', String(refused));

  // A wrong code first: an error, still unpaired.
  const code = await until(() => pairingCode(w.log));
  check(/^\d{6}$/.test(code || ''), 'the jukebox wrote its pairing code on standard error', code);
  const wrong = code === '123456' ? '654321' : '123456';
  await page.type('#pair-code', wrong);
  await page.click('#pair-button');
  check(await until(async () => (await text('#pair-error')) !== ''), 'a wrong code shows an error on the form',
        await text('#pair-error'));
  check(!(await visible('#remote')), 'a wrong code does not pair');

  // The right code pairs; the token sits in an HttpOnly cookie out of the page's reach.
  await page.$eval('#pair-code', (e) => {
    e.value = '';
  });
  await page.type('#pair-code', code);
  await page.click('#pair-button');
  check(await until(() => visible('#remote')), 'the right code shows the remote');
  check(!(await visible('#pair')), 'the pairing form goes once paired');
  const cookies = await page.cookies();
  const cookie = cookies.find((c) => c.name === 'tunorra_token');
  check(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', 'the token comes as an HttpOnly, Strict cookie',
        JSON.stringify(cookies));
  check(!(await page.evaluate(() => document.cookie)).includes('tunorra_token'), 'scripts cannot read the cookie');

  // The catalogue fills with the whole library in its order.
  const rows = () => page.$$eval('#catalogue button[data-reference]', (buttons) => buttons.map((b) => ({
    reference: Number(b.dataset.reference),
    name: b.querySelector('.name').textContent,
    kind: b.querySelector('.kind').textContent,
  })));
  const all = await until(async () => {
    const r = await rows();
    return r.length === w.entries.length ? r : null;
  });
  check(all !== null, 'the catalogue lists every entry', JSON.stringify(await rows()));

  const markup = all && all.find((e) => e.name.startsWith('<img'));
  check(markup && markup.name === '<img src=x onerror=alert(1)> & Co', 'a name with markup in it shows as text',
        JSON.stringify(markup));
  check((await page.$$('#catalogue img:not(.thumb), #catalogue .name *')).length === 0, 'and makes no element');

  // Live state arrives over the WebSocket.
  check(await until(async () => /Volume \d+ %/.test(await text('#volume'))), 'the volume shows',
        await text('#volume'));

  // Three digits of the album's hundred: the preview tells what they can become; left there, they lapse.
  const partial = String(album.reference).slice(0, 3);
  for (const digit of partial) {
    await page.tap(`button[data-key="Number ${digit}"]`);
  }
  check(await until(async () => (await text('#digits')).replace(/\D/g, '') === partial, 1000),
        `the digits typed so far show ${partial}`, await text('#digits'));
  await page.screenshot({ path: path.join(shotDir, 'web-remote-phone-typing.png') });
  check((await text('#preview')) !== '', 'the preview names what the digits can become', await text('#preview'));
  console.log(`# ${await text('#digits')}: ${await text('#preview')}`);
  check(await until(async () => (await text('#digits')).replace(/\D/g, '') === '', 5000),
        'digits left unfinished lapse', await text('#digits'));

  // A reference typed on the keypad with taps, as a thumb would; the digits and the preview follow each tap. The
  // next digit must come within the handset's 1.5 s, so each look at the page waits a second at most.
  const digits = String(ashes.reference);
  for (let i = 0; i < digits.length; ++i) {
    await page.tap(`button[data-key="Number ${digits[i]}"]`);
    if (i < digits.length - 1) {
      const typed = digits.slice(0, i + 1);
      check(await until(async () => (await text('#digits')).replace(/\D/g, '') === typed, 1000),
            `the digits typed so far show ${typed}`, await text('#digits'));
    }
  }
  const playing = await until(async () => {
    const s = await mpdState(w.mpdSocket);
    return s.state === 'play' && s.current === path.join(w.music, 'Ashes.mp3') ? s : null;
  });
  check(playing !== null, `MPD plays ${digits}, Ashes.mp3, typed on the page`,
        JSON.stringify(await mpdState(w.mpdSocket)));
  check(await until(async () => (await text('#status')).includes(`Play ${digits} - Ashes`)),
        'the status text says what plays', await text('#status'));
  check(await until(async () => (await text('#now-playing')).includes('Ashes')), 'now playing names Ashes',
        await text('#now-playing'));

  // The cover of what plays: Ashes.mp3's own picture (red), read from its tags and served by /api/art.
  const cover = await until(() => page.$eval('#now-cover', (img) => {
    if (img.hidden || !img.complete || img.naturalWidth === 0) {
      return null;
    }
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const [r, g, b] = context.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data;
    return { src: img.getAttribute('src'), width: img.naturalWidth, r, g, b, shown: img.getBoundingClientRect().width };
  }));
  check(cover !== null && cover.src === `/api/art/${ashes.reference}` && cover.width === 600 && cover.shown > 0,
        'the page shows the cover of what plays, at most 600 pixels', JSON.stringify(cover));
  check(cover !== null && cover.r > 200 && cover.g < 60 && cover.b < 60, 'and it is the track\'s own picture',
        JSON.stringify(cover));

  // A held key repeats: Volume Dwn held for a second and a half takes MPD's volume down further than a tap does.
  const mpdVolume = async () => (await mpdState(w.mpdSocket)).volume;
  const settled = async () => {
    let last = await mpdVolume();
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 400));
      const now = await mpdVolume();
      if (now === last) {
        return now;
      }
      last = now;
    }
  };
  const start = await settled();
  await page.tap('button[data-key="Volume Dwn"]');
  const afterTap = await until(async () => {
    const v = await mpdVolume();
    return v < start ? v : null;
  }, 5000);
  check(afterTap !== null, 'a tap on Volume down lowers MPD\'s volume', `${start} -> ${await mpdVolume()}`);
  const tapStep = start - (await settled());
  const down = await (await page.$('button[data-key="Volume Dwn"]')).boundingBox();
  await page.touchscreen.touchStart(down.x + down.width / 2, down.y + down.height / 2);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await page.touchscreen.touchEnd();
  const beforeHold = start - tapStep;
  const afterHold = await settled();
  console.log(`# MPD's volume: ${start} at first, ${beforeHold} after a tap, ${afterHold} after a 1.5 s hold`);
  check(beforeHold - afterHold > 2 * tapStep, 'a held Volume down repeats',
        `a tap took ${tapStep}, the hold ${beforeHold - afterHold}`);
  check(await until(async () => (await text('#volume')).includes(String(afterHold))),
        'the page shows the new volume', await text('#volume'));

  await page.screenshot({ path: path.join(shotDir, 'web-remote-phone.png'), fullPage: true });

  // Search by part of a name (letter case aside), then by the digits a reference begins with.
  await search('harBOUR');
  const harbour = await until(async () => {
    const r = await rows();
    return r.length > 0 && r.every((e) => e.name.toLowerCase().includes('harbour')) ? r : null;
  });
  check(harbour !== null && harbour.length === 7 && harbour.some((e) => e.reference === album.reference),
        'a search by part of a name finds the album and its six tracks', JSON.stringify(await rows()));
  // Small covers beside the rows in sight, the folder's picture; a playlist has none, and its place stays empty.
  const thumbs = await until(() => page.$$eval('#catalogue img.thumb', (imgs) => {
    const inSight = imgs.filter((i) => i.getBoundingClientRect().top < window.innerHeight);
    return inSight.length > 0 && inSight.every((i) => i.complete && i.naturalWidth > 0) ? inSight.length : null;
  }));
  check(thumbs !== null, 'the rows in sight show small covers', String(thumbs));
  await search('party');
  await until(async () => (await rows()).length === 1);
  check(await until(() => page.$eval('#catalogue img.thumb', (i) => i.classList.contains('none') &&
                                                                      getComputedStyle(i).visibility === 'hidden')),
        'a row without a picture shows none');
  const prefix = String(breeze.reference).slice(0, -1);
  await search(prefix);
  const expected = w.entries.filter((e) => String(e.reference).startsWith(prefix)).map((e) => e.reference);
  const byReference = await until(async () => {
    const r = (await rows()).map((e) => e.reference);
    return JSON.stringify(r) === JSON.stringify(expected) ? r : null;
  });
  check(byReference !== null, `a search for ${prefix} lists the references that begin so`,
        `${JSON.stringify(await rows())} wanted ${JSON.stringify(expected)}`);
  await search('zzz-nothing');
  check(await until(async () => (await rows()).length === 0), 'a search that matches nothing lists nothing');
  check((await text('#catalogue-note')).includes('Nothing'), 'and says so', await text('#catalogue-note'));

  // A tapped entry queues behind what plays, as a double-click on the grid does.
  await search('breeze');
  await until(async () => (await rows()).length === 1);
  await page.screenshot({ path: path.join(shotDir, 'web-remote-phone-search.png'), fullPage: false });
  await page.tap(`#catalogue button[data-reference="${breeze.reference}"]`);
  const queued = await until(async () => {
    const s = await mpdState(w.mpdSocket);
    return s.queue.length === 2 && s.queue[1] === path.join(w.music, 'Breeze.mp3') ? s : null;
  });
  check(queued !== null, 'a tapped catalogue entry is queued on MPD', JSON.stringify(await mpdState(w.mpdSocket)));

  // The queue under what plays: the tapped entry as this device's, with a Remove button that takes it out of MPD's.
  const queueRows = () => page.$$eval('#queue li', (items) => items.map((li) => ({
    reference: li.querySelector('.ref').textContent,
    name: li.querySelector('.name').textContent,
    by: li.querySelector('.by').textContent,
    remove: li.querySelector('button.remove') !== null,
  })));
  const listed = await until(async () => {
    const r = await queueRows();
    return r.length === 1 ? r : null;
  });
  check(listed && listed[0].reference === String(breeze.reference) && listed[0].name.includes('Breeze') &&
        listed[0].by === 'You' && listed[0].remove,
        'the queue lists the tapped entry as this device\'s, with a Remove button', JSON.stringify(await queueRows()));
  await page.$eval('.player', (e) => e.scrollIntoView());
  await page.screenshot({ path: path.join(shotDir, 'web-remote-phone-queue.png'), fullPage: false });
  // Clicked where it stands when found: the list may be read again between a look for the button and a tap.
  await page.$eval('#queue button.remove', (b) => b.click());
  check(await until(async () => (await mpdState(w.mpdSocket)).queue.length === 1),
        'Remove takes the selection out of MPD\'s queue', JSON.stringify(await mpdState(w.mpdSocket)));
  check(await until(async () => (await queueRows()).length === 0), 'and out of the list',
        JSON.stringify(await queueRows()));

  // A reload keeps the phone paired (the cookie), and the socket brings the state back.
  await page.reload({ waitUntil: 'load' });
  check(await until(() => visible('#remote')), 'a reload stays paired');
  check(await until(async () => (await text('#now-playing')).includes('Ashes')), 'and shows what plays again');

  // `tunorra-library web-forget` on the jukebox: the open page is shown the pairing form; pairing is closed (the
  // old code is dead) until `tunorra-library web-pair` opens it with a new code, and the page pairs again.
  const oldCode = await pairingCode(w.log);
  world.child.stdin.write('forget\n');
  check((await world.line('FORGOT ', 30000)) === '0', 'tunorra-library web-forget succeeds');
  check(await until(() => visible('#pair'), 10000), 'a forgotten device sees the pairing form again');
  check(!(await visible('#remote')), 'and no longer the remote');
  await page.type('#pair-code', oldCode);
  await page.click('#pair-button');
  check(await until(async () => (await text('#pair-error')).includes('Pairing is closed')),
        'the old code pairs no more: pairing is closed', await text('#pair-error'));
  world.child.stdin.write('pair\n');
  check((await world.line('PAIRING ', 30000)) === '0', 'tunorra-library web-pair succeeds');
  await page.$eval('#pair-code', (e) => {
    e.value = '';
  });
  // The code web-pair opened: the one logged after the closing.
  const reopened = await until(async () => {
    const log = await readFile(w.log, 'utf8');
    const after = log.slice(Math.max(0, log.lastIndexOf('Web Remote Pairing Closed')));
    const codes = [...after.matchAll(/Web Remote Pairing Code (\d{6})/g)];
    return codes.length ? codes[codes.length - 1][1] : null;
  });
  check(/^\d{6}$/.test(reopened || ''), 'web-pair shows a new code', reopened);
  await page.type('#pair-code', reopened || '');
  await page.click('#pair-button');
  check(await until(() => visible('#remote')), 'it pairs again with the new code');

  // A desktop browser: the catalogue beside the keypad.
  await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 1, isMobile: false, hasTouch: false });
  await search('');
  check(await until(async () => (await rows()).length === w.entries.length), 'an emptied search lists everything');
  await page.screenshot({ path: path.join(shotDir, 'web-remote-desktop.png') });
  const side = await page.evaluate(() => {
    const keypad = document.querySelector('.keypad').getBoundingClientRect();
    const catalogue = document.querySelector('.catalogue-panel').getBoundingClientRect();
    return catalogue.left >= keypad.right;
  });
  check(side, 'on a wide screen the catalogue stands beside the keypad');

  check(problems.length === 0, 'no script errors and no Content-Security-Policy violations', problems.join('; '));

  // Power needs its hold, as on the handset: a click leaves the jukebox running, a hold ends it.
  const alive = async () => page.evaluate(async () => {
    try {
      return (await fetch('/api/now')).status === 200;
    } catch (e) {
      return false;
    }
  });
  await page.click('button[data-key="Power"]');
  await new Promise((resolve) => setTimeout(resolve, 2000));
  check(await alive(), 'a click on Power leaves the jukebox running');
  // The hold from the keyboard this time: Space down on the focused key, and up only once the jukebox has gone.
  await page.focus('button[data-key="Power"]');
  const heldAt = Date.now();
  await page.keyboard.down('Space');
  const gone = await until(async () => !(await alive()), 15000);
  await page.keyboard.up('Space');
  console.log(`# Power held ${((Date.now() - heldAt) / 1000).toFixed(1)} s until the jukebox stopped answering`);
  check(gone, 'Power held (Space on the focused key) ends the jukebox');
  check(await until(async () => (await text('#connection')) !== '', 5000), 'the page says the connection is lost',
        await text('#connection'));
  powerHeld = gone;
  exitCode = failed === 0 ? 0 : 1;
} catch (error) {
  console.log('FAIL - ' + (error && error.stack ? error.stack : error));
  failed += 1;
  exitCode = 1;
} finally {
  if (browser) {
    await browser.close().catch(() => {});
  }
  world.child.stdin.end();
  const status = await world.line('EXIT ', 30000);
  const wanted = powerHeld ? '0 itself' : '0 term';
  if (!check(status === wanted, `the jukebox ended with status 0 (${powerHeld ? 'Power' : 'SIGTERM'})`,
             String(status))) {
    exitCode = 1;
  }
  const worldCode = await Promise.race([world.ended, new Promise((r) => setTimeout(() => r('timeout'), 30000))]);
  if (worldCode !== 0) {
    console.log('FAIL - web_browser_world ended with ' + worldCode);
    failed += 1;
    exitCode = 1;
    if (worldCode === 'timeout') {
      world.child.kill('SIGKILL');
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(exitCode);
