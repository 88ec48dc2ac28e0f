// Without the web view's runtime the program says so in a dialog over its
// empty main window, then ends with status 101. The runtime is hidden from
// the program alone: it runs in a mount namespace of its own where an empty
// folder covers the runtime's helper programs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { exe, TITLE } from './lib/program.mjs';
import { visibleWindows, isMaximized, waitUntil, xdotool, screenshotScreen, clientGeometry, sleep } from './lib/window.mjs';

const helperFolder = path.join(
  execFileSync('pkg-config', ['--variable=libdir', 'webkit2gtk-4.1']).toString().trim(), 'webkit2gtk-4.1');

test('a missing web view runtime shows the error dialog once, then the program exits with 101', async () => {
  const scratch = await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-runtime-'));
  const empty = path.join(scratch, 'empty');
  execFileSync('mkdir', [empty]);
  const child = spawn('unshare', ['--mount', '--propagation', 'private', 'sh', '-c',
    'mount --bind "$0" "$1" && exec "$2"', empty, helperFolder, exe], {
    env: { ...process.env, WEBVIEW2_USER_DATA_FOLDER: path.join(scratch, 'data') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    const dialog = await waitUntil(async () => (await visibleWindows(child.pid, 'Error'))[0],
      { timeoutMs: 60000, what: `the error dialog (stderr: ${stderr})` });
    const [main] = await visibleWindows(child.pid, TITLE);
    assert.ok(main, 'the main window is shown behind the dialog');
    assert.ok(await isMaximized(main), 'the main window is maximised');

    const shot = await screenshotScreen('runtime-missing-dialog.png', await clientGeometry(dialog));
    assert.ok(!shot.blank, `the dialog in ${shot.file} is blank`);

    await xdotool('windowactivate', '--sync', dialog);
    await xdotool('key', 'Escape');
    const { code } = await exited;
    assert.equal(code, 101);
    assert.match(stderr,
      /Failed to setup app: runtime error: Could not find the webview runtime, make sure it is installed\n/);
    assert.equal(stderr.match(/Failed to setup app/g).length, 1);
  } finally {
    child.kill('SIGKILL');
    await sleep(50);
    await rm(scratch, { recursive: true, force: true });
  }
});
