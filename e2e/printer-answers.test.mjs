// What a page's print_raw answers, in the real program, for network printers
// that misbehave after the connection is made: one out of paper gets nothing
// more of a receipt once the page has its failure; one that keeps its
// connection open after taking everything is a success once a short grace
// has passed; one that resets after taking everything gets a text that says
// it may have printed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startSession } from './lib/webdriver.mjs';

const START = 'tarnel://localhost/index.html';
const CUT_TEXT = 'چاپگر پس از دریافت رسید اتصال را قطع کرد؛ پیش از چاپ دوباره، ببینید چاپ شده است یا نه.';

// One print_raw from the page; settles as { ok, ms } or { err, type, ms }.
const PRINT = `
  const [address, size] = arguments;
  const done = arguments[arguments.length - 1];
  const data = Array.from({ length: size }, (_, i) => (i * 131 + 7) & 0xff);
  const start = performance.now();
  CommandBridge.invoke('print_raw', { kind: 'network', address, data }).then(
    (ok) => done({ ok, ms: performance.now() - start }),
    (err) => done({ err, type: typeof err, ms: performance.now() - start }),
  );`;

// A printer on loopback for one connection. `onEnd` runs when the program
// has ended its stream; `stallMs` keeps it from reading that long at first.
async function startPrinter({ onEnd = (socket) => socket.end(), stallMs = 0 } = {}) {
  const log = { bytes: 0, ended: false, closed: null };
  let settle;
  log.done = new Promise((resolve) => (settle = resolve));
  const server = net.createServer({ allowHalfOpen: true }, (socket) => {
    if (stallMs) {
      socket.pause();
      setTimeout(() => socket.resume(), stallMs);
    }
    socket.on('data', (chunk) => (log.bytes += chunk.length));
    socket.on('end', () => {
      log.ended = true;
      onEnd(socket);
    });
    socket.on('error', () => {});
    socket.on('close', () => settle(log));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  log.address = `127.0.0.1:${server.address().port}`;
  log.close = () => new Promise((resolve) => server.close(resolve));
  return log;
}

let session;

before(async () => {
  session = await startSession();
  await session.setTimeouts({ script: 60000 });
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
});

after(async () => {
  await session?.close();
});

test('a printer that keeps its connection open after taking the receipt: null once the grace has passed', async () => {
  const printer = await startPrinter({ onEnd: (socket) => setTimeout(() => socket.end(), 6000) });
  try {
    const result = await session.executeAsync(PRINT, printer.address, 64 * 1024);
    assert.equal(result.ok, null, JSON.stringify(result));
    assert.ok(result.ms >= 1400 && result.ms < 5000, `answered after ${result.ms} ms`);
    assert.equal(printer.bytes, 64 * 1024);
  } finally {
    await printer.close();
  }
});

test('a printer that resets after taking the receipt: the text says it may have printed', async () => {
  const printer = await startPrinter({ onEnd: (socket) => setTimeout(() => socket.resetAndDestroy(), 200) });
  try {
    const result = await session.executeAsync(PRINT, printer.address, 64 * 1024);
    assert.deepEqual({ err: result.err, type: result.type }, { err: CUT_TEXT, type: 'string' });
    assert.equal(printer.bytes, 64 * 1024);
  } finally {
    await printer.close();
  }
});

test('a printer that resets the moment it has read the receipt: the text says it may have printed, at every size', async () => {
  for (const size of [100, 1024, 4 * 1024, 32 * 1024]) {
    for (let round = 0; round < 3; round++) {
      const printer = await startPrinter({ onEnd: (socket) => socket.resetAndDestroy() });
      try {
        const result = await session.executeAsync(PRINT, printer.address, size);
        assert.deepEqual({ err: result.err, type: result.type, size }, { err: CUT_TEXT, type: 'string', size });
        assert.equal(printer.bytes, size);
      } finally {
        await printer.close();
      }
    }
  }
});

test('a printer out of paper gets nothing more of the receipt after the page has its failure', async () => {
  // More than its system and ours hold, so that the program stalls. The
  // printer reads again 20 s on: the answer, due at 10 s, must come before
  // (10 s left for a busy machine).
  const size = 4 * 1024 * 1024;
  const printer = await startPrinter({ stallMs: 20000 });
  try {
    const result = await session.executeAsync(PRINT, printer.address, size);
    assert.deepEqual({ err: result.err, type: result.type }, { err: 'failed to write whole buffer', type: 'string' });
    assert.ok(result.ms >= 9900 && result.ms < 19500, `answered after ${result.ms} ms`);
    // What its system took before it stalled is all it ever gets (an end of
    // stream cannot be told from a reset here: Node reports both as an end).
    const log = await printer.done;
    assert.ok(log.bytes < size / 2, `the printer got ${log.bytes} of ${size} bytes`);
  } finally {
    await printer.close();
  }
});

// Ten receipts at once to a printer that keeps each connection open after
// taking it, then a receipt to another printer and a scale read: the wait
// after each receipt runs beside the others, and the commands behind them
// are not held by it.
const TOGETHER = `
  const [keepsOpen, healthy, size] = arguments;
  const done = arguments[arguments.length - 1];
  const data = Array.from({ length: size }, (_, i) => (i * 131 + 7) & 0xff);
  const start = performance.now();
  const settle = (call) => call.then(
    (ok) => ({ ok, ms: performance.now() - start }),
    (err) => ({ err, ms: performance.now() - start }));
  const calls = [];
  for (let i = 0; i < 10; i++) {
    calls.push(settle(CommandBridge.invoke('print_raw', { kind: 'network', address: keepsOpen, data })));
  }
  calls.push(settle(CommandBridge.invoke('print_raw', { kind: 'network', address: healthy, data: data.slice(0, 1024) })));
  calls.push(settle(CommandBridge.invoke('read_scale', { port: '/dev/tarnel-no-such-scale', baud: 9600 })));
  Promise.all(calls).then(done);`;

test('ten receipts to a printer that keeps its connections open all answer after one grace, and hold nothing behind them', async () => {
  const keepsOpen = { bytes: 0, connections: 0 };
  const sockets = new Set();
  const server = net.createServer({ allowHalfOpen: true }, (socket) => {
    keepsOpen.connections += 1;
    sockets.add(socket);
    socket.on('data', (chunk) => (keepsOpen.bytes += chunk.length));
    socket.on('end', () => setTimeout(() => socket.end(), 8000));
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const healthy = await startPrinter();
  try {
    const size = 64 * 1024;
    const results = await session.executeAsync(TOGETHER, `127.0.0.1:${server.address().port}`, healthy.address, size);
    const receipts = results.slice(0, 10);
    const [other, scale] = results.slice(10);
    for (const r of receipts) assert.equal(r.ok, null, JSON.stringify(r));
    // Each after its own grace of 1.5 s, all of them within about 2 s (one
    // after another they took 15 s); 2.5 s left for a busy machine.
    const times = receipts.map((r) => r.ms);
    assert.ok(Math.min(...times) >= 1400, `receipts answered at ${times}`);
    assert.ok(Math.max(...times) < 4500, `receipts answered at ${times}`);
    assert.equal(keepsOpen.connections, 10);
    assert.equal(keepsOpen.bytes, 10 * size);
    // The receipt to the other printer and the scale read answer as if the
    // receipts before them were done: before any of their graces ends.
    assert.equal(other.ok, null, JSON.stringify(other));
    assert.equal(typeof scale.err, 'string', JSON.stringify(scale));
    assert.ok(other.ms < Math.min(...times) && scale.ms < Math.min(...times), `answered at ${other.ms} and ${scale.ms}, receipts at ${times}`);
    assert.equal((await healthy.done).bytes, 1024);
  } finally {
    for (const socket of sockets) socket.destroy();
    await new Promise((resolve) => server.close(resolve));
    await healthy.close();
  }
});
