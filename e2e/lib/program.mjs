// Starting the real program under the test display and finding its window.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// TARNEL_EXE points the tests at another build of the program.
export const exe = process.env.TARNEL_EXE || path.join(root, 'build', 'tarnel-dadu');
export const TITLE = 'تارنل zez';
const run = promisify(execFile);

export function startProgram(args = [], env = {}) {
  const child = spawn(exe, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const result = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (result.stdout += d));
  child.stderr.on('data', (d) => (result.stderr += d));
  result.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return result;
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// Waits until a window of `pid` with the given title is mapped; its X id.
export async function waitForWindow(pid, title = TITLE, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const ids = (await xdotool('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', `^${title}$`)).split('\n').filter(Boolean);
      if (ids.length) return ids[0];
    } catch {
      // not there yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no window "${title}" of process ${pid} within ${timeoutMs} ms`);
}

export async function windowTitle(id) {
  const { stdout } = await run('xprop', ['-id', id, '_NET_WM_NAME']);
  const match = /= "(.*)"$/m.exec(stdout);
  return match ? JSON.parse(`"${match[1]}"`) : null;
}

// Asks the window manager to close the window, as the user's close button does.
export async function closeWindow(id) {
  await run('wmctrl', ['-i', '-c', id]);
}
