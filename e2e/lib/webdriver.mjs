// Drives the real program through WebKitWebDriver (Debian's webkit2gtk-driver)
// with plain WebDriver HTTP calls; no npm package needed.
//
//   import { startSession } from './lib/webdriver.mjs';
//   const session = await startSession();          // program: build/tarnel-dadu
//   await session.navigate('tarnel://localhost/index.html');
//   const title = await session.executeSync('return document.title');
//   const sum = await session.executeAsync('const done = arguments[arguments.length - 1]; done(1 + 1)');
//   await session.screenshotTo('artifacts/page.png');
//   await session.close();                         // ends the program, removes its data folder
//
// Each session starts its own driver on a free loopback port, and the driver
// starts the program with the automation switch on and, unless `dataFolder`
// is given, a new empty data folder of its own. The session drives a web
// view that the program opens in a window of its own for the session (same
// web context and page scripts as the main window's view); the main window
// opens as usual beside it.
//
// Options of startSession: binary (default build/tarnel-dadu, or the
// TARNEL_EXE environment variable), args, env (added to the program's
// environment), dataFolder (kept after close), keepDataFolder, isolateData
// (false: no data folder of its own, the program uses its default one),
// automation (false: the program starts without the automation switch),
// sessionTimeoutMs (give up creating the session after this long). A failed
// start's error carries `runningPrograms`, the program processes that were
// running when it failed.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile, mkdir } from 'node:fs/promises';
import { readdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const defaultBinary = process.env.TARNEL_EXE || path.join(root, 'build', 'tarnel-dadu');
export const AUTOMATION_VARIABLE = 'TARNEL_WEBVIEW_AUTOMATION';
export const DATA_FOLDER_VARIABLE = 'WEBVIEW2_USER_DATA_FOLDER';
const DRIVER = 'WebKitWebDriver';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {
  constructor(method, url, status, value) {
    super(`${method} ${url} -> ${status}: ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.error = value?.error;
  }
}

async function call(base, method, pathname, body, signal) {
  const url = `${base}${pathname}`;
  const response = await fetch(url, {
    method,
    signal,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError(method, url, response.status, { message: text });
  }
  if (!response.ok) throw new WebDriverError(method, url, response.status, parsed.value);
  return parsed.value;
}

// The children of `pid` (the program that the driver started).
export function childPids(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // Fields after the command name "(…)": state, ppid, …
      const afterName = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(afterName[1]) === pid) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
};

// Waits up to `graceMs` for `pid` to end by itself, then ends it.
async function endProcess(pid, graceMs = 3000) {
  for (const [signal, waitMs] of [[null, graceMs], ['SIGTERM', 2000], ['SIGKILL', 2000]]) {
    if (signal) {
      try {
        process.kill(pid, signal);
      } catch {
        return;
      }
    }
    const deadline = Date.now() + waitMs;
    while (alive(pid) && Date.now() < deadline) await sleep(25);
    if (!alive(pid)) return;
  }
}

export async function startSession(options = {}) {
  const binary = options.binary ?? defaultBinary;
  const isolate = options.isolateData ?? true;
  const dataFolder = isolate ? options.dataFolder ?? (await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-data-'))) : null;
  const removeData = isolate && !options.dataFolder && !options.keepDataFolder;
  const port = await freePort();
  const env = { ...process.env, [AUTOMATION_VARIABLE]: '1', ...(options.env ?? {}) };
  if (options.automation === false) delete env[AUTOMATION_VARIABLE];
  if (dataFolder) env[DATA_FOLDER_VARIABLE] = dataFolder;
  else delete env[DATA_FOLDER_VARIABLE];
  const driver = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let driverOutput = '';
  driver.stdout.on('data', (d) => (driverOutput += d));
  driver.stderr.on('data', (d) => (driverOutput += d));
  const driverExited = new Promise((resolve) => driver.on('exit', resolve));
  const base = `http://127.0.0.1:${port}`;

  const cleanUp = async () => {
    // A program the driver still has (a session that failed to start) goes too.
    for (const pid of childPids(driver.pid)) await endProcess(pid, 0);
    driver.kill('SIGTERM');
    await Promise.race([driverExited, sleep(3000)]);
    driver.kill('SIGKILL');
    // The program's web process may still be writing its storage there.
    if (removeData) await rm(dataFolder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };

  try {
    // Only bounds the wait: a busy machine can take many seconds to start it.
    const deadline = Date.now() + 30000;
    for (;;) {
      try {
        const status = await call(base, 'GET', '/status');
        if (status?.ready) break;
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`${DRIVER} did not start: ${error.message}\n${driverOutput}`);
      }
      await sleep(50);
    }
    const created = await call(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: options.args ?? [] } },
      },
    }, options.sessionTimeoutMs ? AbortSignal.timeout(options.sessionTimeoutMs) : undefined);
    return new Session(base, created.sessionId, { driver, dataFolder, cleanUp, driverOutput: () => driverOutput });
  } catch (error) {
    // What the driver had started when the session failed.
    error.runningPrograms = childPids(driver.pid).filter(alive);
    await cleanUp();
    throw error;
  }
}

export class Session {
  constructor(base, id, { driver, dataFolder, cleanUp, driverOutput }) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.dataFolder = dataFolder;
    this.cleanUp = cleanUp;
    this.driverOutput = driverOutput;
    this.closed = false;
  }

  command(method, pathname, body) {
    return call(this.base, method, `/session/${this.id}${pathname}`, body);
  }

  // The program's process id (the driver's child).
  get programPid() {
    return childPids(this.driver.pid)[0];
  }

  async navigate(url) {
    try {
      return await this.command('POST', '/url', { url });
    } catch (error) {
      // A load can fail with no words from the driver; the program's and the
      // driver's own output then tell what happened.
      error.message += `\n-- the driver's and the program's last output:\n${this.driverOutput().slice(-3000)}`;
      throw error;
    }
  }
  url() {
    return this.command('GET', '/url');
  }
  title() {
    return this.command('GET', '/title');
  }
  back() {
    return this.command('POST', '/back', {});
  }
  refresh() {
    return this.command('POST', '/refresh', {});
  }
  // Runs `script` as a function body; its return value comes back.
  executeSync(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }
  // Runs `script` as a function body whose last argument is the callback that
  // delivers the result.
  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }
  setTimeouts(timeouts) {
    return this.command('POST', '/timeouts', timeouts);
  }
  windowRect() {
    return this.command('GET', '/window/rect');
  }
  // Waits until `script` (a function body) returns a truthy value.
  async waitFor(script, { timeoutMs = 30000, intervalMs = 50, args = [] } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.executeSync(script, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await sleep(intervalMs);
    }
  }
  // PNG bytes of the session's web view.
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }
  async screenshotTo(file) {
    const png = await this.screenshot();
    await mkdir(path.dirname(path.resolve(root, file)), { recursive: true });
    await writeFile(path.resolve(root, file), png);
    return png;
  }

  // Ends the session; the driver then ends the program (which is made sure
  // of, so its data folder is free afterwards). Removes the data folder
  // unless it was given or kept.
  async close() {
    if (this.closed) return;
    this.closed = true;
    const program = this.programPid;
    try {
      await this.command('DELETE', '');
    } catch {
      // the program may be gone already
    }
    if (program) await endProcess(program);
    await this.cleanUp();
  }
}
