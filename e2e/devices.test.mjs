// The device commands inside the real program: a page's print_raw travels
// through CommandBridge.invoke to a network printer that the test plays on
// loopback, byte for byte; failures reach the page as plain texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './lib/webdriver.mjs';
import { startLoopbackPrinter, closedPort } from './lib/loopback-printer.mjs';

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
      'پورت /dev/tarnel-no-such-port: No such file or directory (os error 2)',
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
