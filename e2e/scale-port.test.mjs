// A scale's port in the real program: the window closed while read_scale
// waits on it ends the program, and the port is then free again (not left in
// exclusive mode, which would make another program's open fail with "Device
// or resource busy"); a weight line that follows a cut line and a silence is
// the answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startSession } from './lib/webdriver.mjs';
import { startScalePort } from './lib/pty-scale.mjs';
import { closeWindow } from './lib/program.mjs';
import { mainWindowBesideSession, waitUntil } from './lib/window.mjs';

const START = 'tarnel://localhost/index.html';

// The program at its start page with the bridge ready, and a scale's port
// held by the test; both end with `body`.
async function withProgramAndPort(body) {
  const port = await startScalePort();
  const session = await startSession();
  try {
    await session.setTimeouts({ script: 30000 });
    await session.navigate(START);
    await session.waitFor('return typeof CommandBridge === "object"');
    await body({ port, session });
  } finally {
    await session.close();
    await port.close();
  }
}

function ended(pid) {
  try {
    return /^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
}

test('closing the window while read_scale waits ends the program and leaves the port free', async () => {
  await withProgramAndPort(async ({ port, session }) => {
    await session.executeSync(`
      CommandBridge.invoke('read_scale', { port: arguments[0], baud: 9600 }).catch(() => {});`, port.path);
    // The port is held while it is read; a busy machine may take some time
    // to get the call to the shell, and the bounds of these waits only end a
    // wait that never ends.
    await waitUntil(() => port.exclusive(), { timeoutMs: 30000, intervalMs: 5, what: 'the port to be held' });

    const program = session.programPid;
    const main = await mainWindowBesideSession(program);
    await closeWindow(main);
    await waitUntil(() => ended(program), { timeoutMs: 60000, intervalMs: 20, what: 'the program to end' });
    assert.equal(await port.exclusive(), false, 'the port stayed in exclusive mode after the program ended');
  });
});

// The scale sends "1" 1.0 s and "2" 2.0 s into the read, then nothing: the
// first attempt ends at 3.0 s in the middle of that line. Its weight line
// comes 1.8 s (or 2.0 s) after "2", more than a read's wait of silence since
// the cut line's last byte, so it starts a new line and is the answer.
for (const weightAt of [3800, 4000]) {
  test(`a weight line ${weightAt / 1000} s into the read, after a cut line and a silence, is the answer`, async () => {
    await withProgramAndPort(async ({ port, session }) => {
      await session.executeSync(`
        window.__scale = undefined;
        CommandBridge.invoke('read_scale', { port: arguments[0], baud: 9600 }).then(
          (weight) => { window.__scale = { weight }; },
          (error) => { window.__scale = { error: String(error) }; });`, port.path);
      // The read begins when the program holds the port.
      await waitUntil(() => port.exclusive(), { timeoutMs: 30000, intervalMs: 5, what: 'the port to be held' });
      const start = Date.now();
      const at = (ms) => new Promise((r) => setTimeout(r, Math.max(0, start + ms - Date.now())));
      await at(1000);
      await port.send('1');
      await at(2000);
      await port.send('2');
      await at(weightAt);
      await port.send('13.0\r\n');
      const answer = await session.waitFor('return window.__scale', { timeoutMs: 15000, intervalMs: 50 });
      assert.deepEqual(answer, { weight: '13.0' });
    });
  });
}
