// Memory of print_raw through the real program (WebKitWebDriver, under a
// display: `bash scripts/with-display.sh node bench/print_memory.bench.mjs`).
//
// For streams of 1, 8 and 32 MiB sent by the page through CommandBridge.invoke
// to a printer played on loopback, prints the program's resident memory (the
// shell's own process; WebKit's web process is not counted) measured by the
// kernel:
//   - peak: the high-water mark (VmHWM, reset through /proc/<pid>/clear_refs
//     before each call) above the resident size before the call, as a ratio to
//     the request body the page sent (the JSON text of the arguments, about
//     3.6 bytes a byte of stream); goal: at most 4;
//   - after: the resident size once the answer came and the printer has every
//     byte, less the size before the call; goal: at most 16 MB.
// The page builds each stream before the call. TARNEL_EXE picks the program.
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { startSession } from '../e2e/lib/webdriver.mjs';

const MiB = 1024 * 1024;
const SIZES = (process.env.BENCH_SIZES ?? '1,8,32').split(',').map((n) => Number(n) * MiB);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kib('VmRSS') * 1024, peak: kib('VmHWM') * 1024 };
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
  const frame = JSON.stringify({ address, data: [], kind: 'network' }).length;
  return frame + digits + Math.max(0, size - 1);
}

let printed = 0;
const printer = net.createServer((socket) => socket.on('data', (chunk) => (printed += chunk.length)));
await new Promise((r) => printer.listen(0, '127.0.0.1', r));
const address = `127.0.0.1:${printer.address().port}`;

const session = await startSession();
const rows = [];
try {
  await session.setTimeouts({ script: 600000 });
  await session.navigate('tarnel://localhost/index.html');
  await session.waitFor('return typeof CommandBridge === "object"');
  const pid = session.programPid;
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
  // Warm-up: the first call brings in code and caches the rest never repeat.
  printed = 0;
  await print(64 * 1024);
  for (const size of SIZES) {
    await sleep(1000);
    printed = 0;
    const before = memory(pid).rss;
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const answer = await print(size);
    if (answer.error !== undefined) throw new Error(`print_raw of ${size} bytes failed: ${answer.error}`);
    const deadline = Date.now() + 60000;
    while (printed < size && Date.now() < deadline) await sleep(20);
    if (printed !== size) throw new Error(`the printer got ${printed} of ${size} bytes`);
    await sleep(1000);
    const { rss: after, peak } = memory(pid);
    const body = bodySize(size, address);
    rows.push({
      stream: `${size / MiB} MiB`,
      body: `${(body / MiB).toFixed(1)} MiB`,
      before: `${(before / MiB).toFixed(0)} MiB`,
      peak: `${(peak / MiB).toFixed(0)} MiB`,
      'peak above before / body': ((peak - before) / body).toFixed(2),
      'peak / body': (peak / body).toFixed(2),
      'after - before': `${((after - before) / MiB).toFixed(1)} MiB`,
    });
  }
} finally {
  await session.close();
  printer.close();
}
console.table(rows);
console.log('goals: peak above before / body <= 4; after - before <= 16 MiB');
