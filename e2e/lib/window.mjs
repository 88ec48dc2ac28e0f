// What the X server and its window manager say about the program's windows:
// geometry, state, frame, the work area, and screenshots of the screen.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { root, TITLE } from './program.mjs';

const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The default bound is generous: it only ends a wait that a busy machine
// makes long, and a check that never comes true fails all the same.
export async function waitUntil(check, { timeoutMs = 30000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last: ${last?.message ?? JSON.stringify(last)}`);
    await sleep(intervalMs);
  }
}

// Visible windows of `pid` titled exactly `title`, oldest first. (xdotool
// matches any one of its conditions unless told --all.)
export async function visibleWindows(pid, title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', `^${title}$`]);
    return stdout.split('\n').filter(Boolean).sort((a, b) => Number(a) - Number(b));
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

const SESSION_ROLE = 'automation-session';

async function isSessionWindow(id) {
  try {
    const { stdout } = await run('xprop', ['-id', id, 'WM_WINDOW_ROLE']);
    return stdout.includes(`"${SESSION_ROLE}"`);
  } catch {
    return false;
  }
}

// The program's main windows and its WebDriver sessions' windows, told apart
// by the role the program gives a session's window (they share a title, and
// a session's may be made before the main window).
export async function windowsByKind(pid, title = TITLE) {
  const main = [];
  const sessions = [];
  for (const id of await visibleWindows(pid, title)) (await isSessionWindow(id) ? sessions : main).push(id);
  return { main, sessions };
}

// The program's main window, beside a WebDriver session's window.
export async function mainWindowBesideSession(pid) {
  const { main } = await waitUntil(async () => {
    const found = await windowsByKind(pid);
    return found.main.length >= 1 && found.sessions.length >= 1 && found;
  }, { what: 'the main window beside the session window' });
  return main[0];
}

// The window a WebDriver session drives.
export async function sessionWindow(session) {
  const { sessions } = await waitUntil(async () => {
    const found = await windowsByKind(session.programPid);
    return found.main.length >= 1 && found.sessions.length >= 1 && found;
  }, { what: 'the session window' });
  return sessions[0];
}

// Gives the window the keyboard.
export async function focus(id) {
  await xdotool('windowactivate', '--sync', id);
  await sleep(150);
}

// The client area on the screen.
export async function clientGeometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
  };
}

async function cardinals(args) {
  const { stdout } = await run('xprop', args);
  const match = /=\s*(.*)$/m.exec(stdout);
  return match ? match[1].split(',').map((v) => Number(v.trim())) : null;
}

// Left, right, top and bottom of the frame around the client area.
export async function frameExtents(id) {
  const values = await cardinals(['-id', id, '_NET_FRAME_EXTENTS']);
  return values && { left: values[0], right: values[1], top: values[2], bottom: values[3] };
}

export async function workArea() {
  const values = await cardinals(['-root', '_NET_WORKAREA']);
  return { x: values[0], y: values[1], width: values[2], height: values[3] };
}

export async function windowState(id) {
  const { stdout } = await run('xprop', ['-id', id, '_NET_WM_STATE']);
  return stdout.includes('=') ? stdout.split('=')[1].split(',').map((s) => s.trim()) : [];
}

export async function isMaximized(id) {
  const state = await windowState(id);
  return state.includes('_NET_WM_STATE_MAXIMIZED_VERT') && state.includes('_NET_WM_STATE_MAXIMIZED_HORZ');
}

export async function windowProperty(id, name) {
  const { stdout } = await run('xprop', ['-id', id, name]);
  return stdout.trim();
}

export async function wmctrl(...args) {
  await run('wmctrl', args);
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// Screenshot of the whole screen into artifacts/<name>, retried until the
// region `check` (the client area of a window: x, y, width, height) shows
// something: more than a few colours and not all black. The first captures
// after a window manager starts or a page loads can be black.
// Returns the file and what the region showed.
export async function screenshotScreen(name, check, { timeoutMs = 15000 } = {}) {
  const file = path.join(root, 'artifacts', name);
  await mkdir(path.dirname(file), { recursive: true });
  const deadline = Date.now() + timeoutMs;
  let seen;
  for (;;) {
    await run('import', ['-window', 'root', file]);
    seen = await regionStats(file, check);
    if (seen.colours > 4 && seen.mean > 0.05) return { file, ...seen, blank: false };
    if (Date.now() > deadline) return { file, ...seen, blank: true };
    await sleep(250);
  }
}

// Distinct colours and mean brightness (0 black … 1 white) of a region.
export async function regionStats(file, { x, y, width, height }) {
  const { stdout } = await run('identify', ['-format', '%k %[fx:mean]', `${file}[${width}x${height}+${x}+${y}]`]);
  const [colours, mean] = stdout.trim().split(' ').map(Number);
  return { colours, mean };
}
