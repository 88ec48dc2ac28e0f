// A scale's port in the real program: the window closed while read_scale
// waits on it ends the program, and the port is then free again (not left in
// exclusive mode, which would make another program's open fail with "Device
// or resource busy").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { startSession, root } from './lib/webdriver.mjs';
import { closeWindow, TITLE } from './lib/program.mjs';
import { visibleWindows, waitUntil } from './lib/window.mjs';

const START = 'tarnel://localhost/index.html';

// A pseudo-terminal that the test holds (build/tarnel-test-pty): its port's
// path, and whether the port is in exclusive mode.
async function startPort() {
  const child = spawn(path.join(root, 'build', 'tarnel-test-pty'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => (await lines.next()).value;
  const portPath = await next();
  return {
    path: portPath,
    async exclusive() {
      child.stdin.write('exclusive\n');
      return (await next()) === '1';
    },
    close: () => child.stdin.end(),
  };
}

function ended(pid) {
  try {
    return /^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
}

test('closing the window while read_scale waits ends the program and leaves the port free', async () => {
  const port = await startPort();
  const session = await startSession();
  try {
    await session.setTimeouts({ script: 30000 });
    await session.navigate(START);
    await session.waitFor('return typeof CommandBridge === "object"');
    await session.executeAsync(`
      const [port] = arguments;
      const done = arguments[arguments.length - 1];
      CommandBridge.invoke('read_scale', { port, baud: 9600 }).catch(() => {});
      setTimeout(done, 500);`, port.path);
    assert.equal(await port.exclusive(), true, 'the port was not held while it was read');

    const program = session.programPid;
    const [main] = await visibleWindows(program, TITLE);
    assert.ok(main, 'no main window');
    await closeWindow(main);
    await waitUntil(() => ended(program), { timeoutMs: 10000, intervalMs: 20, what: 'the program to end' });
    assert.equal(await port.exclusive(), false, 'the port stayed in exclusive mode after the program ended');
  } finally {
    await session.close();
    port.close();
  }
});
