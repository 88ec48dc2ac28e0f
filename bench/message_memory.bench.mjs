// Message channel memory benchmark through the real program (WebKitWebDriver,
// under a display: `bash scripts/with-display.sh node bench/message_memory.bench.mjs`).
//
// The program's own page, its protocol blocked so that its bridge posts
// messages, sends one large message of each kind; for each the program's
// peak resident memory (VmHWM, reset before each) grows by some amount,
// printed as a ratio to the message's own size, with the program's CPU time
// and the time until the page has its answer. The baseline, measured the
// same way in the same run, is a call of a few bytes.
//   - a wrong key, `[{},…]` posted straight to `ipc.postMessage`;
//   - the bridge's own call with one string argument, to a command that
//     does not look at it (print_raw would quote the whole string back in
//     its refusal, which is not the channel's cost);
//   - the bridge's own call with `[{},…]` (too many values: refused).
// Then each goal, against the baseline's growth and CPU, as met / NOT met: a
// wrong key costs the program less than 100 ms and no more than the
// message's size; a message with the right key no more than twice its size.
// MESSAGE_MIB picks the sizes, in MiB, separated by commas (default 40,150:
// at the smaller one the program's fixed costs weigh more against the
// message), each measured with its own baseline. TARNEL_EXE picks the program.
import { readFileSync, writeFileSync } from 'node:fs';
import { startSession } from '../e2e/lib/webdriver.mjs';
import { BLOCK_PROTOCOL } from '../e2e/lib/page-scripts.mjs';

const sizes = (process.env.MESSAGE_MIB ?? '40,150').split(',').map((mib) => Number(mib) * 1024 * 1024);
const peak = (pid) => Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
const cpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
};

// Each case builds its message in the page before the clock starts, then
// sends it and settles as { ok } / { err } / 'unanswered' with the page's time.
const BASELINE = 'a call of a few bytes (baseline)';
const WRONG_KEY = 'a wrong key, [{},…], posted straight';
const cases = {
  [BASELINE]: `window.send = () => CommandBridge.invoke('plugin:app|version');`,
  [WRONG_KEY]: `{
    const head = '{"cmd":"print_raw","callback":1,"error":2,"options":{},"invokeKey":"WRONG-KEY-0123456789","payload":[';
    window.text = head + '{},'.repeat((SIZE - head.length - 4) / 3) + '{}]}';
    // Nothing answers it: the next call's answer shows it has been judged.
    window.send = () => { window.ipc.postMessage(window.text); return CommandBridge.invoke('plugin:app|version'); };
  }`,
  'the bridge, one string': `{
    window.args = { text: 'x'.repeat(SIZE - 200) };
    window.send = () => CommandBridge.invoke('plugin:app|version', window.args);
  }`,
  'the bridge, [{},…]': `{
    window.args = new Array(Math.floor((SIZE - 200) / 3)).fill({});
    window.send = () => CommandBridge.invoke('print_raw', window.args);
  }`,
};

const session = await startSession();
try {
  await session.setTimeouts({ script: 600000 });
  for (const size of sizes) await measure(size);
} finally {
  await session.close();
}

async function measure(size) {
  const rows = [];
  for (const [name, prepare] of Object.entries(cases)) {
    await session.navigate('tarnel://localhost/index.html');
    await session.waitFor('return typeof CommandBridge === "object"');
    await session.executeSync(`${BLOCK_PROTOCOL}; ${prepare.replaceAll('SIZE', String(size))}; return true;`);
    // The bridge turns to the message channel after its first failed request.
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      CommandBridge.invoke('plugin:app|version').then(done, done);`);
    const pid = session.programPid;
    await new Promise((r) => setTimeout(r, 500));
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const before = peak(pid);
    const cpuBefore = cpuMs(pid);
    const outcome = await session.executeAsync(`const done = arguments[arguments.length - 1];
      const started = performance.now();
      window.send().then((v) => ({ ok: v }), (e) => ({ err: String(e).slice(0, 80) }))
        .then((settled) => done({ settled, ms: performance.now() - started }));`);
    await new Promise((r) => setTimeout(r, 1000));
    const grown = peak(pid) - before;
    rows.push({ name, grown, cpu: cpuMs(pid) - cpuBefore, ...outcome });
  }
  for (const row of rows) {
    console.log(
      `${row.name}: peak +${(row.grown / 1048576).toFixed(1)} MiB = ${(row.grown / size).toFixed(2)} × the message ` +
        `(${size / 1048576} MiB); program CPU ${row.cpu.toFixed(0)} ms; answered after ${row.ms.toFixed(0)} ms: ${JSON.stringify(row.settled)}`,
    );
  }
  const baseline = rows.find((row) => row.name === BASELINE);
  for (const row of rows) {
    if (row === baseline) continue;
    const ratio = (row.grown - baseline.grown) / size;
    const cpu = row.cpu - baseline.cpu;
    const met =
      row.name === WRONG_KEY ? ratio <= 1 && cpu < 100 : ratio <= 2;
    const goal = row.name === WRONG_KEY ? 'at most 1 × the message and under 100 ms of program CPU' : 'at most 2 × the message';
    console.log(
      `${met ? 'met' : 'NOT met'}: ${row.name}: ${ratio.toFixed(2)} × the message and ${cpu.toFixed(0)} ms of program CPU ` +
        `over the baseline (goal: ${goal})`,
    );
  }
}
