// The window's own prompts for what a page asks: the save dialog of a
// download, the permission prompt, the find bar. The tests answer the prompts
// as a user does, with the keyboard of the test display (xdotool).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import { readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startSession } from './lib/webdriver.mjs';
import {
  clientGeometry, focus, regionStats, screenshotScreen, sessionWindow, sleep, visibleWindows, waitUntil, xdotool,
} from './lib/window.mjs';

const SAVE_DIALOG = 'ذخیرهٔ فایل';
const PERMISSION_PROMPT = 'درخواست دسترسی';
// Bytes of every value, so a dropped or repeated chunk shows.
const REPORT = Buffer.from(Array.from({ length: 300 * 1024 }, (_, i) => (i * 7 + (i >> 8)) & 0xff));

const PAGE = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>prompts</title></head>
<body style="margin:0;font:32px sans-serif;background:#fff">
<a id="save" href="/report" download="report.bin">save</a>
<button id="ask" style="position:absolute;left:400px;top:20px;width:200px;height:80px"
  onclick="window.answer = null; Notification.requestPermission().then((a) => { window.answer = a; })">ask</button>
<p style="margin-top:200px">Plain words and a zebra among them.</p>
<script>
  window.keys = [];
  addEventListener('keydown', (e) => { if (!e.ctrlKey) window.keys.push(e.key); });
</script></body></html>`;

let server;
let base;

before(async () => {
  server = http.createServer((request, response) => {
    if (request.url === '/report') {
      response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': REPORT.length });
      response.end(REPORT);
    } else {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end(PAGE);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

// A real click on the page's element: the web view asks only for requests
// that a user's gesture made.
async function click(session, id, selector) {
  const client = await clientGeometry(id);
  const box = await session.executeSync(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, selector);
  await focus(id);
  await xdotool('mousemove', String(client.x + box.x), String(client.y + box.y));
  await xdotool('click', '1');
}

// Pixels of `region` that differ between two screenshots.
async function changedPixels(first, second, { x, y, width, height }) {
  const crop = `${width}x${height}+${x}+${y}`;
  const result = await promisify(execFile)('compare', ['-metric', 'AE', '-fuzz', '3%', `${first}[${crop}]`, `${second}[${crop}]`, 'null:'])
    .catch((error) => error);  // compare exits 1 when the images differ
  return Number(String(result.stderr).trim().split(' ')[0]);
}

// The program's one window titled `title`, once it is shown.
async function shownWindow(session, title) {
  const [window] = await waitUntil(async () => {
    const found = await visibleWindows(session.programPid, title);
    return found.length === 1 && found;
  }, { what: `the window "${title}"` });
  return window;
}

// Waits for the program's window titled `title`, gives it the keyboard and
// presses `keys` there.
async function answer(session, title, ...keys) {
  const dialog = await shownWindow(session, title);
  await focus(dialog);
  await xdotool('key', '--clearmodifiers', ...keys);
  await waitUntil(async () => (await visibleWindows(session.programPid, title)).length === 0,
    { what: `the window "${title}" to close` });
}

// A download folder of the test's own, as the user's XDG download directory.
async function downloadFolder() {
  const home = await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-downloads-'));
  const downloads = path.join(home, 'downloads');
  await mkdir(downloads);
  await mkdir(path.join(home, 'config'));
  await writeFile(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  return { home, downloads, env: { XDG_CONFIG_HOME: path.join(home, 'config') } };
}

test('a download link opens the save dialog in the download folder; Save writes exactly the bytes, Cancel nothing', async () => {
  const folder = await downloadFolder();
  const session = await startSession({ env: folder.env });
  try {
    await session.navigate(`${base}/`);
    await sessionWindow(session);
    await session.executeSync('document.getElementById("save").click()');
    // Laid out right to left: its buttons at the left of its bottom edge
    // (a dialog puts them at its end), the other side bare.
    const dialog = await shownWindow(session, SAVE_DIALOG);
    const buttons = await waitUntil(async () => {
      const client = await clientGeometry(dialog);
      const band = { y: client.y + client.height - 50, width: Math.round(client.width / 3), height: 50 };
      const shot = await screenshotScreen('save-dialog.png', client);
      const left = await regionStats(shot.file, { ...band, x: client.x });
      const right = await regionStats(shot.file, { ...band, x: client.x + client.width - band.width });
      if (left.colours > 50 && right.colours < 20) return 'left';
      if (right.colours > 50 && left.colours < 20) return 'right';
      return false;  // not drawn yet
    }, { what: 'the save dialog\'s buttons' });
    assert.equal(buttons, 'left', 'the save dialog is laid out left to right');
    // The dialog starts in the download folder with the page's name: Enter saves there.
    await answer(session, SAVE_DIALOG, 'Return');
    const saved = path.join(folder.downloads, 'report.bin');
    await waitUntil(() => readdirSync(folder.downloads).join() === 'report.bin' && readFileSync(saved).length === REPORT.length,
      { what: `the saved file; the folder holds ${readdirSync(folder.downloads)}` });
    assert.ok(readFileSync(saved).equals(REPORT), 'the saved bytes differ from the served ones');

    // Cancel: the download ends and nothing more is written.
    const seen = [];
    server.on('request', (request) => seen.push(request.url));
    await session.executeSync('document.getElementById("save").click()');
    await answer(session, SAVE_DIALOG, 'Escape');
    await sleep(500);
    assert.deepEqual(seen, ['/report'], 'the second download was asked for');
    assert.deepEqual(readdirSync(folder.downloads), ['report.bin']);
    assert.ok(readFileSync(saved).equals(REPORT));
    assert.deepEqual(readdirSync(folder.home).sort(), ['config', 'downloads']);
  } finally {
    await session.close();
    await rm(folder.home, { recursive: true, force: true });
  }
});

test('a notification request shows the prompt: Deny leaves it denied, Allow grants it', async () => {
  const session = await startSession();
  try {
    await session.navigate(`${base}/`);
    const id = await sessionWindow(session);
    assert.equal(await session.executeSync('return Notification.permission'), 'default');
    await click(session, id, '#ask');
    // Enter takes the default answer, Deny.
    await answer(session, PERMISSION_PROMPT, 'Return');
    await session.waitFor('return window.answer !== null');
    assert.equal(await session.executeSync('return window.answer'), 'denied');
    assert.equal(await session.executeSync('return Notification.permission'), 'denied');

    // Another origin is asked anew; Tab moves from Deny to Allow.
    await session.navigate(`${base.replace('127.0.0.1', 'localhost')}/`);
    assert.equal(await session.executeSync('return Notification.permission'), 'default');
    await click(session, id, '#ask');
    await answer(session, PERMISSION_PROMPT, 'Tab', 'space');
    await session.waitFor('return window.answer !== null');
    assert.equal(await session.executeSync('return window.answer'), 'granted');
    assert.equal(await session.executeSync('return Notification.permission'), 'granted');
  } finally {
    await session.close();
  }
});

test('Ctrl+F opens the find bar, which highlights the word typed; Escape closes it; a page that takes Ctrl+F keeps it', async () => {
  const session = await startSession();
  try {
    await session.navigate(`${base}/`);
    const id = await sessionWindow(session);
    await focus(id);
    const client = await clientGeometry(id);
    const before = await screenshotScreen('find-before.png', client);

    await xdotool('key', '--clearmodifiers', 'ctrl+f');
    await sleep(300);
    await xdotool('type', '--delay', '50', 'zebra');
    await session.waitFor('return getSelection().toString() === "zebra"');
    assert.deepEqual(await session.executeSync('return window.keys'), [], 'the typing went to the find bar');
    // The match, in the page, is marked now; the words beside it are not.
    const box = (selector) => session.executeSync(`const range = document.createRange();
      const text = document.querySelector('p').firstChild;
      range.setStart(text, text.data.indexOf(arguments[0]));
      range.setEnd(text, text.data.indexOf(arguments[0]) + arguments[0].length);
      const r = range.getBoundingClientRect();
      return { x: Math.round(r.left) + ${client.x}, y: Math.round(r.top) + ${client.y}, width: Math.round(r.width), height: Math.round(r.height) };`, selector);
    const match = await box('zebra');
    const other = await box('Plain');
    const found = await waitUntil(async () => {
      const shot = await screenshotScreen('find-highlight.png', client);
      return (await changedPixels(before.file, shot.file, match)) > (match.width * match.height) / 2 && shot;
    }, { what: 'the match to be marked' });
    assert.equal(await changedPixels(before.file, found.file, other), 0, 'a word that does not match was marked');

    // The bar, open, covers the page at the top left.
    const barArea = { x: client.x, y: client.y, width: 480, height: 80 };
    assert.ok(await changedPixels(before.file, found.file, barArea) > 2000, 'no find bar at the top left');
    await xdotool('key', 'Escape');
    // Closed, it leaves the page as it was there, soon after its closing has
    // run (a patch left behind stays until the page itself repaints there).
    let left;
    await waitUntil(async () => {
      const closed = await screenshotScreen('find-closed.png', client);
      left = await changedPixels(before.file, closed.file, barArea);
      return left === 0;
    }, { timeoutMs: 5000, intervalMs: 250, what: 'the find bar\'s area to show the page' }).catch(() => {});
    assert.equal(left, 0, 'the find bar left a patch behind');
    await xdotool('type', '--delay', '50', 'q');
    await session.waitFor('return window.keys.join() === "q"');

    // The page handles Ctrl+F itself: no find bar, the next key is the page's.
    await session.executeSync(`window.keys = [];
      addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 'f') { e.preventDefault(); window.pageFind = true; } });`);
    await xdotool('key', '--clearmodifiers', 'ctrl+f');
    await session.waitFor('return window.pageFind === true');
    await sleep(300);
    await xdotool('type', '--delay', '50', 'w');
    await session.waitFor('return window.keys.join() === "w"');
  } finally {
    await session.close();
  }
});
