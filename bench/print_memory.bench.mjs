// Memory of print_raw through the real program (WebKitWebDriver, under a
// display: `bash scripts/with-display.sh node bench/print_memory.bench.mjs`).
//
// For streams of 1, 8 and 32 MiB sent by the page through CommandBridge.invoke
// to a printer played on loopback, CALLS calls each (default 3), prints the
// resident memory measured by the kernel of the shell's own process and,
// beside it, of WebKit's web process that runs the page:
//   - peak: the high-water mark (VmHWM, reset through /proc/<pid>/clear_refs
//     before each call) above the resident size before the call, as a ratio to
//     the request body the page sent (the JSON text of the arguments, about
//     3.6 bytes a byte of stream); the worst of the calls counts; goal for the
//     shell: at most 4;
//   - after: the resident size of the shell once the answer came and the
//     printer has every byte, less the size before the call (the worst call);
//     goal: at most 16 MiB.
// A last row sends a 48 MiB body of empty objects ([{},{},…], 16 million
// values): the shell refuses it with a text before it builds them; goal:
// its peak at most 4 times the body as well. The page builds each stream or
// value before its call. TARNEL_EXE picks the program.
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import { childPids, startSession } from '../e2e/lib/webdriver.mjs';

const MiB = 1024 * 1024;
const SIZES = (process.env.BENCH_SIZES ?? '1,8,32').split(',').map((n) => Number(n) * MiB);
const CALLS = Number(process.env.CALLS ?? 3);
const EMPTY_OBJECTS_BODY = 48 * MiB;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kib('VmRSS') * 1024, peak: kib('VmHWM') * 1024 };
}

function webProcesses(pid) {
  return childPids(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, 'utf8').trim() === 'WebKitWebProces';
    } catch {
      return false;
    }
  });
}

// The same bytes the page makes: a receipt-like mix of every value.
function streamByte(i) {
  return (i * 2654435761) >>> 24;
}
function bodySize(size, address) {
  let digits = 0;
  for (let i = 0; i < size; i++) {
    const b = streamByte(i);
    digits += b < 10 ? 1 : b < 100 ? 2 : 3;
  }
  const frame = JSON.stringify({ kind: 'network', address, data: [] }).length;
  return frame + digits + Math.max(0, size - 1);
}

let printed = 0;
const printer = net.createServer((socket) => socket.on('data', (chunk) => (printed += chunk.length)));
await new Promise((r) => printer.listen(0, '127.0.0.1', r));
const address = `127.0.0.1:${printer.address().port}`;

console.log(`load average at the start: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} on ${os.availableParallelism()} cores`);
const session = await startSession();
const rows = [];
let worstShell = 0;
let worstAfter = -Infinity;
try {
  await session.setTimeouts({ script: 600000 });
  await session.navigate('tarnel://localhost/index.html');
  await session.waitFor('return typeof CommandBridge === "object"');
  const pid = session.programPid;
  const web = webProcesses(pid);
  if (web.length === 0) throw new Error('no web process found under the program');
  const print = (size) =>
    session.executeAsync(
      `const [size, address] = arguments;
      const done = arguments[arguments.length - 1];
      const data = new Uint8Array(size);
      for (let i = 0; i < size; i++) data[i] = Math.imul(i, 2654435761) >>> 24;
      CommandBridge.invoke('print_raw', { kind: 'network', address, data }).then(
        (value) => done({ value }), (error) => done({ error: String(error) }));`,
      size,
      address,
    );
  // [{},{},…] of `bodyBytes` bytes: one empty object, written once per element.
  const emptyObjects = (bodyBytes) =>
    session.executeAsync(
      `const [count] = arguments;
      const done = arguments[arguments.length - 1];
      const empty = {};
      const list = new Array(count).fill(empty);
      CommandBridge.invoke('print_raw', list).then(
        (value) => done({ value }), (error) => done({ error: String(error) }));`,
      Math.floor((bodyBytes + 1) / 3),
    );

  // One call measured: the shell's and the web processes' peaks above their
  // resident sizes before it.
  const measured = async (call) => {
    await sleep(1000);
    const before = memory(pid).rss;
    const webBefore = web.map((p) => memory(p).rss);
    for (const p of [pid, ...web]) writeFileSync(`/proc/${p}/clear_refs`, '5');
    const answer = await call();
    return { answer, before, webBefore };
  };
  const settled = async ({ before, webBefore }) => {
    await sleep(1000);
    const { rss: after, peak } = memory(pid);
    const webPeak = Math.max(...web.map((p, i) => memory(p).peak - webBefore[i]));
    return { before, after, peak, webPeak };
  };

  // Warm-up: the first call brings in code and caches the rest never repeat.
  printed = 0;
  await print(64 * 1024);
  for (const size of SIZES) {
    const body = bodySize(size, address);
    const calls = [];
    for (let call = 0; call < CALLS; call++) {
      printed = 0;
      const started = await measured(() => print(size));
      if (started.answer.error !== undefined) throw new Error(`print_raw of ${size} bytes failed: ${started.answer.error}`);
      const deadline = Date.now() + 60000;
      while (printed < size && Date.now() < deadline) await sleep(20);
      if (printed !== size) throw new Error(`the printer got ${printed} of ${size} bytes`);
      calls.push(await settled(started));
    }
    const shellRatios = calls.map((c) => (c.peak - c.before) / body);
    const worst = calls[shellRatios.indexOf(Math.max(...shellRatios))];
    const afters = calls.map((c) => (c.after - c.before) / MiB);
    worstShell = Math.max(worstShell, ...shellRatios);
    worstAfter = Math.max(worstAfter, ...afters);
    rows.push({
      body: `print_raw ${size / MiB} MiB: ${(body / MiB).toFixed(1)} MiB`,
      'shell before': `${(worst.before / MiB).toFixed(0)} MiB`,
      'shell peak above before / body, each call': shellRatios.map((r) => r.toFixed(2)).join(' '),
      'worst': Math.max(...shellRatios).toFixed(2),
      'web process peak above before / body, each call': calls.map((c) => (c.webPeak / body).toFixed(2)).join(' '),
      'shell after - before (worst)': `${Math.max(...afters).toFixed(1)} MiB`,
    });
  }

  {
    const started = await measured(() => emptyObjects(EMPTY_OBJECTS_BODY));
    const text = started.answer.error ?? '';
    if (!/too many/.test(text)) throw new Error(`a body of empty objects was not refused: ${JSON.stringify(started.answer).slice(0, 200)}`);
    const c = await settled(started);
    const ratio = (c.peak - c.before) / EMPTY_OBJECTS_BODY;
    worstShell = Math.max(worstShell, ratio);
    rows.push({
      body: `[{},{},…] refused: ${(EMPTY_OBJECTS_BODY / MiB).toFixed(1)} MiB`,
      'shell before': `${(c.before / MiB).toFixed(0)} MiB`,
      'shell peak above before / body, each call': ratio.toFixed(2),
      'worst': ratio.toFixed(2),
      'web process peak above before / body, each call': (c.webPeak / EMPTY_OBJECTS_BODY).toFixed(2),
      'shell after - before (worst)': `${((c.after - c.before) / MiB).toFixed(1)} MiB`,
    });
    console.log(`the page's [{},{},…] call was answered: ${text}`);
  }
} finally {
  await session.close();
  printer.close();
}
console.table(rows);
console.log(`load average at the end: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
console.log(
  `shell peak above before / body, worst of every call: ${worstShell.toFixed(2)} (goal: at most 4): ${worstShell <= 4 ? 'met' : 'NOT met'}; ` +
    `shell after - before, worst: ${worstAfter.toFixed(1)} MiB (goal: at most 16 MiB): ${worstAfter <= 16 ? 'met' : 'NOT met'}`,
);
console.log("the web process's figures are the page engine's own (no goal)");
