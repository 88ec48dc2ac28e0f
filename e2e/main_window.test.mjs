// The main window and its web view, on the test display's window manager.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startProgram, waitForWindow, closeWindow, TITLE } from './lib/program.mjs';
import { startSession } from './lib/webdriver.mjs';
import {
  clientGeometry, frameExtents, workArea, isMaximized, wmctrl, xdotool, waitUntil, sleep,
  visibleWindows, windowProperty, screenshotScreen, sessionWindow, mainWindowBesideSession, focus,
} from './lib/window.mjs';

const START_PAGE = 'tarnel://localhost/index.html';
const CONFIGURED = { width: 1366, height: 820 };
const MINIMUM = { width: 1024, height: 640 };

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
}

function filesUnder(folder) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) found.push(path.join(entry.parentPath ?? entry.path, entry.name));
  }
  return found;
}

// Closes the program's main window right away, as the user does; the
// program then ends on its own.
async function closeMainWindow(session) {
  const pid = session.programPid;
  await closeWindow(await mainWindowBesideSession(pid));
  await waitUntil(() => !processAlive(pid), { what: 'the program to end' });
}

test('the window starts maximised, restores centred at its configured size, and keeps its minimum', async () => {
  const dataFolder = await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-window-'));
  const program = startProgram([], { WEBVIEW2_USER_DATA_FOLDER: dataFolder });
  try {
    const id = await waitForWindow(program.child.pid);
    const area = await workArea();
    await waitUntil(() => isMaximized(id), { what: 'maximised state' });
    const maximised = await clientGeometry(id);
    assert.ok(maximised.width > CONFIGURED.width && maximised.height > CONFIGURED.height,
      `maximised client area ${JSON.stringify(maximised)}`);

    const shot = await screenshotScreen('main-window-maximised.png', maximised);
    assert.ok(!shot.blank, `the window in ${shot.file} is blank: ${shot.colours} colours, mean ${shot.mean}`);

    await wmctrl('-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz');
    const restored = await waitUntil(async () => {
      const g = await clientGeometry(id);
      return g.width === CONFIGURED.width && g.height === CONFIGURED.height && !(await isMaximized(id)) && g;
    }, { what: 'the restored size' });
    // The frame (title bar and side borders, not the bottom border) is centred
    // on the work area, each half rounded toward zero.
    const frame = await frameExtents(id);
    const frameX = restored.x - frame.left;
    const frameY = restored.y - frame.top;
    assert.equal(frameX, area.x + Math.trunc((area.width - (CONFIGURED.width + frame.left + frame.right)) / 2));
    assert.equal(frameY, area.y + Math.trunc((area.height - (CONFIGURED.height + frame.top)) / 2));

    await xdotool('windowsize', id, '500', '300');
    // The window manager answers the request in its own time.
    const shrunk = await waitUntil(async () => {
      const g = await clientGeometry(id);
      return (g.width !== CONFIGURED.width || g.height !== CONFIGURED.height) && g;
    }, { what: 'a smaller size' });
    assert.deepEqual({ width: shrunk.width, height: shrunk.height }, MINIMUM);

    await xdotool('windowsize', id, '1600', '900');
    await waitUntil(async () => (await clientGeometry(id)).width === 1600, { what: 'a larger size' });

    await closeWindow(id);
    const { code } = await program.exited;
    assert.equal(code, 0);
  } finally {
    program.child.kill('SIGKILL');
    await rm(dataFolder, { recursive: true, force: true });
  }
});

test('the page cannot change the window title or open new windows', async () => {
  const session = await startSession();
  try {
    // The page changes its own title once it has loaded.
    await session.navigate('data:text/html;charset=utf-8,<title>start</title><body onload="setTimeout(() => document.title = \'عنوان دیگر\', 50)">');
    const id = await sessionWindow(session);
    await session.waitFor('return document.title === "عنوان دیگر"');
    await sleep(300);
    for (const window of await visibleWindows(session.programPid, TITLE)) {
      assert.match(await windowProperty(window, '_NET_WM_NAME'), /= "تارنل zez"$/);
    }
    assert.deepEqual(await visibleWindows(session.programPid, 'عنوان دیگر'), []);

    await session.navigate(START_PAGE);

    assert.equal(await session.executeSync('return window.open("about:blank") === null'), true);
    assert.equal(await session.executeSync('return window.open(location.href, "_blank", "popup") === null'), true);

    // A link and a form aimed at a new window, clicked and submitted for real.
    await session.executeSync(`
      const link = document.createElement('a');
      link.id = 'e2e-link'; link.href = '/other'; link.target = '_blank'; link.textContent = 'link';
      link.style.cssText = 'position:fixed;left:10px;top:10px;width:200px;height:60px;z-index:99999;background:#ff0';
      document.body.append(link);
      const form = document.createElement('form');
      form.action = '/form-target'; form.target = '_blank'; form.id = 'e2e-form';
      document.body.append(form);`);
    await focus(id);
    const client = await clientGeometry(id);
    await xdotool('mousemove', String(client.x + 50), String(client.y + 30));
    await xdotool('click', '1');
    await session.executeSync('document.getElementById("e2e-form").submit()');
    await sleep(700);
    assert.equal(await session.url(), START_PAGE);
    assert.equal((await visibleWindows(session.programPid, TITLE)).length, 2, 'the main window and the session window only');
  } finally {
    await session.close();
  }
});

test("a page's local storage lives in the data folder and survives a restart", async () => {
  const dataFolder = await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-storage-'));
  const value = `kept-${process.pid}-${Date.now()}`;
  try {
    const first = await startSession({ dataFolder });
    try {
      await first.navigate(START_PAGE);
      await first.executeSync('localStorage.setItem("tarnel.e2e", arguments[0])', value);
      await closeMainWindow(first);
    } finally {
      await first.close();
    }

    const second = await startSession({ dataFolder });
    try {
      await second.navigate(START_PAGE);
      assert.equal(await second.executeSync('return localStorage.getItem("tarnel.e2e")'), value);
    } finally {
      await second.close();
    }
    assert.ok(filesUnder(dataFolder).some((file) => /localstorage/i.test(file) && statSync(file).size > 0),
      `no local storage file under ${dataFolder}: ${filesUnder(dataFolder).join(', ')}`);

    const elsewhere = await startSession();
    try {
      await elsewhere.navigate(START_PAGE);
      assert.equal(await elsewhere.executeSync('return localStorage.getItem("tarnel.e2e")'), null);
    } finally {
      await elsewhere.close();
    }
  } finally {
    await rm(dataFolder, { recursive: true, force: true });
  }
});

test('without an override the data folder is the user data directory followed by the identifier', async () => {
  const dataHome = await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-xdg-'));
  try {
    const session = await startSession({ isolateData: false, env: { XDG_DATA_HOME: dataHome } });
    try {
      await session.navigate(START_PAGE);
      await session.executeSync('localStorage.setItem("tarnel.e2e", "x")');
      await closeMainWindow(session);
    } finally {
      await session.close();
    }
    assert.deepEqual(readdirSync(dataHome), ['ir.tarnel.dadu']);
    assert.ok(filesUnder(path.join(dataHome, 'ir.tarnel.dadu')).some((file) => /localstorage/i.test(file)));
  } finally {
    await rm(dataHome, { recursive: true, force: true });
  }
});

test('Ctrl with the wheel and the zoom keys leave the page at 100 %', async () => {
  const session = await startSession();
  try {
    await session.navigate(START_PAGE);
    const id = await sessionWindow(session);
    const measure = () => session.executeSync(
      'return { width: innerWidth, ratio: devicePixelRatio, scale: visualViewport.scale }');
    const before = await measure();
    assert.equal(before.ratio, 1);
    await focus(id);
    const client = await clientGeometry(id);
    await xdotool('mousemove', String(client.x + client.width / 2), String(client.y + client.height / 2));
    await xdotool('keydown', 'ctrl', 'click', '--repeat', '3', '4', 'keyup', 'ctrl');
    await xdotool('key', 'ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add', 'ctrl+plus');
    await sleep(400);
    assert.deepEqual(await measure(), before);
    await xdotool('key', 'ctrl+minus', 'ctrl+0');
    await xdotool('keydown', 'ctrl', 'click', '--repeat', '3', '5', 'keyup', 'ctrl');
    await sleep(400);
    assert.deepEqual(await measure(), before);
  } finally {
    await session.close();
  }
});

test('F5 and Ctrl+R reload from the private origin, Ctrl+P prints, Alt+Left and Alt+Right go back and forward', async () => {
  const session = await startSession();
  try {
    await session.navigate(START_PAGE);
    const id = await sessionWindow(session);
    await focus(id);
    for (const key of ['F5', 'ctrl+r']) {
      await session.executeSync('window.e2eMarker = 1');
      // The key goes only where the keyboard is: on a busy machine the
      // window manager may hand it over late, so it is pressed once the page
      // has the focus, and again (at most twice more) if nothing came of it.
      let reloaded = false;
      for (let attempt = 0; attempt < 3 && !reloaded; attempt++) {
        await focus(id);
        await session.waitFor('return document.hasFocus()').catch(() => {});
        await xdotool('key', '--clearmodifiers', key);
        reloaded = await session.waitFor('return window.e2eMarker === undefined && document.readyState === "complete"',
          { timeoutMs: 10000 }).then(() => true, () => false);
      }
      assert.ok(reloaded, `${key} did not reload the page`);
      assert.equal(await session.url(), START_PAGE, key);
    }

    // A page that handles the key itself keeps it.
    await session.executeSync(`window.e2eMarker = 1;
      addEventListener('keydown', (e) => { if (e.key === 'F5') { e.preventDefault(); window.e2eSeen = true; } });`);
    await xdotool('key', '--clearmodifiers', 'F5');
    await session.waitFor('return window.e2eSeen === true');
    await sleep(300);
    assert.equal(await session.executeSync('return window.e2eMarker'), 1);

    // Ctrl+P: the web view's print dialog, closed again.
    await xdotool('key', '--clearmodifiers', 'ctrl+p');
    const printDialog = await waitUntil(async () => (await visibleWindows(session.programPid, 'Print'))[0],
      { what: 'the print dialog' });
    await closeWindow(printDialog);
    await waitUntil(async () => (await visibleWindows(session.programPid, 'Print')).length === 0,
      { what: 'the print dialog to close' });

    await session.navigate(`${START_PAGE}#second`);
    await session.navigate('tarnel://localhost/pos');
    await focus(id);
    await xdotool('key', '--clearmodifiers', 'alt+Left');
    await waitUntil(async () => (await session.url()) === `${START_PAGE}#second`, { what: 'back' });
    await xdotool('key', '--clearmodifiers', 'alt+Right');
    await waitUntil(async () => (await session.url()) === 'tarnel://localhost/pos', { what: 'forward' });
  } finally {
    await session.close();
  }
});

test('without the automation switch no WebDriver session can drive the program', async () => {
  const failure = await startSession({ automation: false, sessionTimeoutMs: 6000 }).then(
    async (session) => {
      await session.close();
      return null;
    },
    (error) => error);
  assert.ok(failure, 'a session started');
  assert.equal(failure.name, 'TimeoutError');
  assert.equal(failure.runningPrograms.length, 1, 'the program itself was running');
});
