// A page's restart: the running program starts a new instance of itself with
// the same arguments and ends with status 0, also when the new instance
// cannot be started.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, defaultBinary } from './lib/webdriver.mjs';
import { waitUntil } from './lib/window.mjs';

// The processes whose command line holds `marker`, with their arguments.
function processesWith(marker) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').slice(0, -1);
      if (argv.includes(marker) && !argv[0].endsWith('sh')) found.push({ pid: Number(entry), argv });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// Runs `program` under a small wrapper that records its exit status, so the
// test sees how the instance that the driver started ended.
async function wrapped(program) {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'tarnel-restart-'));
  const statusFile = path.join(folder, 'status');
  const wrapper = path.join(folder, 'run.sh');
  await writeFile(wrapper, `#!/bin/sh\n"${program}" "$@"\necho $? > "${statusFile}"\n`);
  await chmod(wrapper, 0o755);
  return { folder, wrapper, statusFile };
}

async function exitStatus(statusFile) {
  let text = '';
  await waitUntil(
    async () => {
      text = await readFile(statusFile, 'utf8').catch(() => '');
      return text !== '';
    },
    { timeoutMs: 60000, what: 'the first instance to end' },
  );
  return Number(text.trim());
}

function requestRestart(session) {
  return session.executeSync("CommandBridge.invoke('plugin:process|restart'); return true;").catch(() => {});
}

test('restart starts a new instance with the same arguments and ends with 0', async () => {
  const marker = `--restart-marker-${process.pid}`;
  const { folder, wrapper, statusFile } = await wrapped(defaultBinary);
  const session = await startSession({ binary: wrapper, args: [marker, 'two words'] });
  try {
    await session.navigate('tarnel://localhost/index.html');
    await session.waitFor("return typeof CommandBridge === 'object'");
    const [first] = processesWith(marker);
    assert.ok(first, 'the first instance runs');
    await requestRestart(session);
    assert.equal(await exitStatus(statusFile), 0);
    let second;
    await waitUntil(() => (second = processesWith(marker).find((p) => p.pid !== first.pid)), {
      timeoutMs: 60000,  // bounds only a start that a busy machine makes slow
      what: 'the new instance',
    });
    assert.deepEqual(second.argv.slice(1), first.argv.slice(1));
    assert.equal(second.argv[0], defaultBinary);
    process.kill(second.pid, 'SIGTERM');
  } finally {
    for (const { pid } of processesWith(marker)) process.kill(pid, 'SIGKILL');
    await session.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test('restart ends with 0 when the new instance cannot be started', async () => {
  const marker = `--restart-gone-${process.pid}`;
  const copyFolder = await mkdtemp(path.join(os.tmpdir(), 'tarnel-restart-copy-'));
  const copy = path.join(copyFolder, 'tarnel-dadu');
  await copyFile(defaultBinary, copy);
  await chmod(copy, 0o755);
  const { folder, wrapper, statusFile } = await wrapped(copy);
  const session = await startSession({ binary: wrapper, args: [marker] });
  try {
    await session.navigate('tarnel://localhost/index.html');
    await session.waitFor("return typeof CommandBridge === 'object'");
    // The executable disappears while it runs: the restart has nothing to start.
    await rm(copy);
    await requestRestart(session);
    assert.equal(await exitStatus(statusFile), 0);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(processesWith(marker), []);
  } finally {
    for (const { pid } of processesWith(marker)) process.kill(pid, 'SIGKILL');
    await session.close();
    await rm(folder, { recursive: true, force: true });
    await rm(copyFolder, { recursive: true, force: true });
  }
});
