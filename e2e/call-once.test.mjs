// One call of a page is carried out at most once, whatever happens to the
// page: a reload or a move to another page of the program while a device
// command runs (or waits behind another) cancels the page's request, and the
// page's bridge then offers the same call again on the message channel; the
// shell, which already has it, does not run it a second time. A page whose
// requests never reach the shell still gets its calls through that channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { startSession } from './lib/webdriver.mjs';
import { waitUntil, sleep } from './lib/window.mjs';
import { BLOCK_PROTOCOL } from './lib/page-scripts.mjs';
import { startScalePort } from './lib/pty-scale.mjs';

const START = 'tarnel://localhost/index.html';
const OTHER_PAGE = 'tarnel://localhost/settings/';
// A print stream that a slow printer takes some seconds to read.
const SLOW_STREAM_BYTES = 1024 * 1024;

// A raw printer on loopback that counts connections and keeps each one's
// bytes once the sender ends it. While `slow` is set it reads at most 3 KiB
// every 50 ms (a megabyte takes over 15 s, however long the page takes to
// change on a busy machine); once the test clears it, every connection reads
// what has come each time, 16 KiB or so every 50 ms.
async function startPrinter({ slow = false } = {}) {
  // `taken`: for each connection, what it has read so far and how it failed.
  const state = { connections: 0, jobs: [], taken: [], slow };
  const sockets = new Set();
  const listener = net.createServer((socket) => {
    state.connections += 1;
    sockets.add(socket);
    const chunks = [];
    let failure = null;
    state.taken.push(() => ({ bytes: chunks.reduce((n, c) => n + c.length, 0), failure }));
    let timer = null;
    const finish = () => {
      clearInterval(timer);
      state.jobs.push(Buffer.concat(chunks));
      socket.end();
    };
    socket.on('error', (error) => { failure = error.code ?? String(error); });
    if (!state.slow) {
      socket.on('data', (d) => chunks.push(d));
      socket.on('end', finish);
      return;
    }
    socket.pause();
    timer = setInterval(() => {
      const want = state.slow ? Math.min(3 * 1024, socket.readableLength) : socket.readableLength;
      // read(0) only asks the stream to fetch more from the connection.
      const chunk = socket.read(want);
      if (chunk) chunks.push(chunk);
    }, 50);
    socket.on('end', () => {
      const rest = socket.read();
      if (rest) chunks.push(rest);
      finish();
    });
  });
  await new Promise((r) => listener.listen(0, '127.0.0.1', r));
  state.address = `127.0.0.1:${listener.address().port}`;
  state.close = () => {
    for (const socket of sockets) socket.destroy();
    return new Promise((r) => listener.close(r));
  };
  return state;
}

// The descriptors that `pid` has open on the silent scale's port.
function openedTerminals(pid) {
  const found = [];
  let entries;
  try {
    entries = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return found;
  }
  for (const fd of entries) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`) === silent.path) found.push(`descriptor ${fd}`);
    } catch {
      // closed meanwhile
    }
  }
  return found;
}

let session;
// A scale that never sends.
let silent;
// Each test's own printer, so that nothing of one test reaches another.
let printer;

before(async () => {
  silent = await startScalePort();
  session = await startSession();
});

after(async () => {
  await session?.close();
  await printer?.close();
  await silent?.close();
});

async function freshPage({ slowPrinter = false } = {}) {
  await printer?.close();
  printer = await startPrinter({ slow: slowPrinter });
  await session.setTimeouts({ script: 40000 });
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
  await session.executeSync('window.leftBehind = true');
}

// What the page does 600 ms after its calls.
const pageChanges = {
  'a reload': 'location.reload()',
  'a move to another page of the program': `location.href = ${JSON.stringify(OTHER_PAGE)}`,
};

// Runs `calls` (a script using `printer`) in the page, changes the page
// 600 ms later, or once `reached` says the shell has the calls (a fixed time
// on a busy machine can change the page before they reach it), and waits
// until the next document has its bridge.
async function callThenChange(calls, change, { timeoutMs = 60000, reached } = {}) {
  await session.executeSync(
    `const [printer] = arguments;
    ${calls}
    ${reached ? '' : `setTimeout(() => { ${change}; }, 600);`}
    return true;`,
    printer.address,
  );
  if (reached) {
    await waitUntil(reached, { what: 'the calls to reach the shell' });
    await session.executeSync(`setTimeout(() => { ${change}; }, 0); return true;`);
  }
  await waitUntil(async () => {
    try {
      return await session.executeSync(
        'return window.leftBehind === undefined && document.readyState === "complete" && typeof CommandBridge === "object"');
    } catch {
      return false;  // between documents
    }
  }, { timeoutMs, what: 'the next document' });
}

// Sends a print of one marker byte from the current page; the printer gets
// it after everything the device commands had queued before it.
async function printMarker() {
  const started = Date.now();
  const answer = await session.executeAsync(
    `const [printer] = arguments;
    const done = arguments[arguments.length - 1];
    CommandBridge.invoke('print_raw', { kind: 'network', address: printer, data: [77] }).then(
      (v) => done({ ok: v }), (e) => done({ err: e }));`,
    printer.address,
  );
  assert.deepEqual(answer, { ok: null });
  return Date.now() - started;
}

for (const [name, change] of Object.entries(pageChanges)) {
  test(`${name[0].toUpperCase() + name.slice(1)} during a slow print_raw prints it once`, async () => {
    await freshPage({ slowPrinter: true });
    await callThenChange(
      `const data = new Uint8Array(${SLOW_STREAM_BYTES});
      for (let i = 0; i < data.length; i++) data[i] = (i * 7) & 0xff;
      CommandBridge.invoke('print_raw', { kind: 'network', address: printer, data });`,
      change,
      { reached: () => printer.connections === 1 },
    );
    assert.equal(printer.connections, 1, 'the print had not started');
    assert.equal(printer.jobs.length, 0, 'the print was over before the page changed: the printer is not slow enough');
    printer.slow = false;
    await printMarker();
    assert.equal(printer.connections, 2, 'the print ran twice');
    // The slow printer may still be reading what its system took: 1 MiB at
    // some 16 KiB a timer tick, which a busy machine runs late. The bound only
    // ends a wait that never ends; what each connection took tells which.
    await waitUntil(() => printer.jobs.length === 2, { timeoutMs: 180000, what: 'both jobs' }).catch((error) => {
      error.message += `; taken: ${JSON.stringify(printer.taken.map((taken) => taken()))}`;
      throw error;
    });
    const [marker, stream] = [...printer.jobs].sort((a, b) => a.length - b.length);
    assert.deepEqual([...marker], [77]);
    assert.equal(stream.length, SLOW_STREAM_BYTES);
  });

  test(`${name[0].toUpperCase() + name.slice(1)} while a print_raw waits behind a silent read_scale prints it once`, async () => {
    await freshPage();
    await callThenChange(
      `CommandBridge.invoke('read_scale', { port: ${JSON.stringify(silent.path)}, baud: 9600 }).catch(() => {});
      CommandBridge.invoke('print_raw', { kind: 'network', address: printer, data: [1, 2, 3] });`,
      change,
      // The read has the port open; the print, queued behind it, has been
      // handed over with it or is still on its way (both are carried out).
      { reached: () => openedTerminals(session.programPid).length === 1 },
    );
    assert.equal(printer.connections, 0, 'the print did not wait for the scale');
    await printMarker();
    assert.deepEqual(printer.jobs.map((job) => [...job]), [[1, 2, 3], [77]]);
  });

  // A silent port answers after five reads of 1.5 s (7.5 s): until the next
  // page's call (queued behind the read) is answered, the program opens the
  // port once, held for one read's time. A second run would open it again on
  // another descriptor, or (the system handing out the lowest free one at
  // once) hold the same descriptor for two reads' time, 15 s. Timed from the
  // port's opening, not from the page's change, with half a read (3.75 s) of
  // room for a busy machine.
  test(`a read_scale left by ${name} runs once`, async () => {
    await freshPage();
    const pid = session.programPid;
    const holds = [];  // each opening: { terminal, from, to }
    let open = new Map();
    let watching = true;
    const watch = (async () => {
      while (watching) {
        const now = Date.now();
        const seen = new Map();
        for (const terminal of openedTerminals(pid)) {
          const hold = open.get(terminal) ?? { terminal, from: now };
          if (!open.has(terminal)) holds.push(hold);
          hold.to = now;
          seen.set(terminal, hold);
        }
        open = seen;
        await sleep(20);
      }
    })();
    try {
      await callThenChange(
        `CommandBridge.invoke('read_scale', { port: ${JSON.stringify(silent.path)}, baud: 9600 }).catch(() => {});`,
        change,
        { reached: () => holds.length === 1 },
      );
      await printMarker();
    } finally {
      watching = false;
      await watch;
    }
    const described = holds.map((h) => `${h.terminal} for ${h.to - h.from} ms`).join(', ') || 'none';
    assert.equal(holds.length, 1, `the scale port's openings: ${described}`);
    assert.ok(holds[0].to - holds[0].from < 11250, `the scale port's openings: ${described}`);
    assert.equal(printer.connections, 1);
  });
}

// The shell remembers a bounded number of answered calls; a call still under
// way is never forgotten, however many quick calls come after it.
test('a reload after more quick calls than the shell remembers, during a slow print_raw, prints it once', async () => {
  await freshPage({ slowPrinter: true });
  // Eight times the stream: the quick calls take a few seconds of the print.
  const streamBytes = 8 * SLOW_STREAM_BYTES;
  await callThenChange(
    `const data = new Uint8Array(${streamBytes});
    for (let i = 0; i < data.length; i++) data[i] = (i * 7) & 0xff;
    CommandBridge.invoke('print_raw', { kind: 'network', address: printer, data });
    window.quickCalls = (async () => {
      for (let round = 0; round < 42; round++) {
        await Promise.all(Array.from({ length: 100 }, () => CommandBridge.invoke('plugin:app|version')));
      }
      location.reload();
    })();`,
    '',
    // 4,200 calls take a few seconds on a quiet machine and minutes on a busy
    // one; the bound only ends a wait that never ends.
    { timeoutMs: 180000 },
  );
  assert.equal(printer.connections, 1, 'the print had not started');
  assert.equal(printer.jobs.length, 0, 'the print was over before the page changed: the printer is not slow enough');
  printer.slow = false;
  await printMarker();
  assert.equal(printer.connections, 2, 'the print ran twice');
  await waitUntil(() => printer.jobs.length === 2, { timeoutMs: 180000, what: 'both jobs' });
  const [marker, stream] = [...printer.jobs].sort((a, b) => a.length - b.length);
  assert.deepEqual([...marker], [77]);
  assert.equal(stream.length, streamBytes);
});

test("a page whose requests never reach the shell still gets each call carried out once over the message channel", async () => {
  await freshPage();
  const got = await session.executeAsync(
    `const [printer] = arguments;
    const done = arguments[arguments.length - 1];
    ${BLOCK_PROTOCOL}
    Promise.all([1, 2, 3].map((n) =>
      CommandBridge.invoke('print_raw', { kind: 'network', address: printer, data: [n] }).then((v) => ({ ok: v }), (e) => ({ err: e }))))
      .then(done);`,
    printer.address,
  );
  assert.deepEqual(got, [{ ok: null }, { ok: null }, { ok: null }]);
  // The printer keeps a job when it sees the end, which may come after the answer.
  await waitUntil(() => printer.jobs.length >= 3, { timeoutMs: 30000, what: 'three jobs' });
  await sleep(300);  // a fourth, carried out twice, would have come by now
  assert.deepEqual(printer.jobs.map((job) => [...job]).sort(), [[1], [2], [3]]);
});
