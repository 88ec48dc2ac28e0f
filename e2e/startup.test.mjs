import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { startProgram, waitForWindow, windowTitle, closeWindow, exe, TITLE } from './lib/program.mjs';

test('the program opens its titled window under its own process name and exits 0 when it is closed', async () => {
  const program = startProgram(['--some-argument', 'ignored']);
  try {
    const id = await waitForWindow(program.child.pid);
    assert.equal(await windowTitle(id), TITLE);
    // What ps and top show: the executable's name (the system keeps 15 bytes
    // of it), whatever the program calls its main thread.
    const { stdout } = await promisify(execFile)('ps', ['-o', 'comm=', '-p', String(program.child.pid)]);
    assert.equal(stdout.trim(), path.basename(exe).slice(0, 15));
    await closeWindow(id);
    const { code } = await program.exited;
    assert.equal(code, 0);
    assert.equal(program.stderr, '');
  } finally {
    program.child.kill('SIGKILL');
  }
});
