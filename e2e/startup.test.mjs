import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, waitForWindow, windowTitle, closeWindow, TITLE } from './lib/program.mjs';

test('the program opens its titled window and exits 0 when it is closed', async () => {
  const program = startProgram(['--some-argument', 'ignored']);
  try {
    const id = await waitForWindow(program.child.pid);
    assert.equal(await windowTitle(id), TITLE);
    await closeWindow(id);
    const { code } = await program.exited;
    assert.equal(code, 0);
    assert.equal(program.stderr, '');
  } finally {
    program.child.kill('SIGKILL');
  }
});
