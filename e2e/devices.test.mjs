// The device commands inside the real program: a page's print_raw travels
// through CommandBridge.invoke to a network printer that the test plays on
// loopback, byte for byte; failures reach the page as plain texts; a device
// that keeps its command waiting holds neither the page nor the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { readFileSync, readlinkSync, realpathSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, defaultBinary } from './lib/webdriver.mjs';
import { startLoopbackPrinter, closedPort } from './lib/loopback-printer.mjs';
import { closeWindow, TITLE } from './lib/program.mjs';
import { startScalePort } from './lib/pty-scale.mjs';
import { mainWindowBesideSession, waitUntil } from './lib/window.mjs';

const START = 'tarnel://localhost/index.html';

// Runs the calls one after the other in the page; each settles as { ok } or
// { err } (with the rejection's type, which must be a string).
const RUN_CALLS = `
  const [calls] = arguments;
  const done = arguments[arguments.length - 1];
  (async () => {
    const out = [];
    for (const [cmd, args] of calls) {
      try {
        out.push({ ok: await CommandBridge.invoke(cmd, args) });
      } catch (error) {
        out.push({ err: error, type: typeof error });
      }
    }
    done(out);
  })();`;

let session;
let printer;

before(async () => {
  printer = await startLoopbackPrinter();
  session = await startSession();
  await session.setTimeouts({ script: 30000 });
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
});

after(async () => {
  await session?.close();
  await printer?.close();
});

test('print_raw delivers the stream to a network printer unchanged and resolves with null', async () => {
  const address = printer.address;
  const allValues = Array.from({ length: 256 }, (_, i) => i);
  const large = Array.from({ length: 64 * 1024 }, (_, i) => (i * 131 + 7) & 0xff);
  for (const data of [allValues, large]) {
    const [result] = await session.executeAsync(RUN_CALLS, [['print_raw', { kind: 'network', address, data }]]);
    assert.deepEqual(result, { ok: null });
    const job = await printer.nextJob();
    assert.ok(job, 'the printer received no job');
    assert.deepEqual([...job], data);
  }
});

test('failures of the device commands reject with their texts as plain strings', async () => {
  const closed = await closedPort();

  const cases = [
    [['print_raw', { kind: 'USB', address: 'Receipt', data: [27, 64] }], 'نوع چاپگر نامعتبر است'],
    [['print_raw', { kind: 'network', address: 'printer.local', data: [27, 64] }], 'آدرس نامعتبر: invalid socket address syntax'],
    [
      ['print_raw', { kind: 'network', address: `127.0.0.1:${closed}`, data: [1] }],
      'اتصال به چاپگر: Connection refused (os error 111)',
    ],
    [
      ['print_raw', { kind: 'network', address: '127.0.0.1:1', data: [1, 256] }],
      'invalid args `data` for command `print_raw`: invalid value: integer `256`, expected u8',
    ],
    [
      ['read_scale', { port: '/dev/tarnel-no-such-port', baud: 9600 }],
      'پورت /dev/tarnel-no-such-port: No such file or directory',
    ],
    [
      ['read_scale', { port: 'ttyS0', baud: '9600' }],
      'invalid args `baud` for command `read_scale`: invalid type: string "9600", expected u32',
    ],
  ];
  const results = await session.executeAsync(RUN_CALLS, cases.map(([call]) => call));
  assert.deepEqual(
    results,
    cases.map(([, text]) => ({ err: text, type: 'string' })),
  );
  assert.equal(printer.jobs.length, 0, 'a failed command reached the printer');
});

// The program that the session's wrapper started.
function childOf(pid) {
  const children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
  return Number(children[0]);
}

test('while read_scale waits on a silent port, timers run and a window call answers; closing the window ends the program with 0 at once', async () => {
  // The driver starts a wrapper that runs the program and keeps its exit status.
  const folder = await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-exit-'));
  const exitFile = path.join(folder, 'status');
  const wrapper = path.join(folder, 'run.sh');
  // A scale that never sends.
  const silent = await startScalePort();
  await writeFile(wrapper, '#!/bin/sh\n"$TARNEL_REAL_EXE" "$@"\necho $? > "$TARNEL_EXIT_FILE"\n', { mode: 0o755 });
  const own = await startSession({ binary: wrapper, env: { TARNEL_REAL_EXE: defaultBinary, TARNEL_EXIT_FILE: exitFile } });
  const program = childOf(own.programPid);
  try {
    await own.setTimeouts({ script: 30000 });
    await own.navigate(START);
    await own.waitFor('return typeof CommandBridge === "object"');
    // Found before the read, so that the close follows the page's checks at
    // once: the steps between the read's start and the close must take less
    // than the read's 7.5 s, on a busy machine too.
    const main = await mainWindowBesideSession(program);
    const readBegan = Date.now();
    const seen = await own.executeAsync(`
      const [port] = arguments;
      const done = arguments[arguments.length - 1];
      (async () => {
        let ticks = 0;
        const timer = setInterval(() => { ticks += 1; }, 50);
        const start = performance.now();
        let settled = false;
        let readAnswer = null;
        CommandBridge.invoke('read_scale', { port, baud: 9600 }).then(
          (v) => { readAnswer = { ok: v }; }, (e) => { readAnswer = { err: String(e) }; }).finally(() => { settled = true; });
        await new Promise((r) => setTimeout(r, 500));
        const sent = performance.now();
        const title = await CommandBridge.invoke('plugin:window|title');
        const windowTook = performance.now() - sent;
        const readUnderWay = !settled;
        await new Promise((r) => setTimeout(r, 1500 - (performance.now() - start)));
        clearInterval(timer);
        done({ title, windowTook, readUnderWay, ticks, settled, readAnswer });
      })();`, silent.path);
    assert.equal(seen.title, TITLE);
    // The read takes 7.5 s: a window call held behind it would answer after it.
    assert.equal(seen.readUnderWay, true,
      `the window call answered after the scale read, in ${seen.windowTook} ms; the read's answer: ${JSON.stringify(seen.readAnswer)}`);
    // A page held by the read would see none; a busy machine runs fewer than 30.
    assert.ok(seen.ticks >= 5, `only ${seen.ticks} timer ticks of 50 ms in 1.5 s`);
    assert.equal(seen.settled, false, `the scale read was no longer under way: ${JSON.stringify(seen.readAnswer)}`);

    // The read began after `readBegan` and lasts 7.5 s; the program, ending
    // when the main window closes, does not wait for it: its exit comes
    // before the read could have ended. The close comes some 2 s into the
    // read (3 to 4 s on a busy machine), and the program ends within about
    // a second of it: a few seconds of room.
    const closedAt = Date.now();
    await closeWindow(main);
    const status = await waitUntil(() => {
      try {
        return readFileSync(exitFile, 'utf8').trim();
      } catch {
        return '';
      }
    }, { timeoutMs: 10000, intervalMs: 20, what: 'the program to end' });
    const endedAt = Date.now();
    assert.equal(status, '0');
    assert.ok(endedAt < readBegan + 7500,
      `the program ended ${endedAt - closedAt} ms after the close, ${endedAt - readBegan} ms after the scale read began`);
  } finally {
    await own.close();
    // The session ends the wrapper; a program whose window was never closed
    // (a failed check above) would outlive it, and with it the test run.
    try {
      if (readlinkSync(`/proc/${program}/exe`) === realpathSync(defaultBinary)) process.kill(program, 'SIGKILL');
    } catch {
      // already gone
    }
    await silent.close();
    await rm(folder, { recursive: true, force: true });
  }
});
