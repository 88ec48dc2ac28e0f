// A private CUPS scheduler on a socket in a temporary folder, for tests that
// list or print: point the program at it with CUPS_SERVER=<socket>.
//
//   const cups = await startPrivateCups();
//   await cups.addRawQueue('Receipt', 9100);
//   ... env: { CUPS_SERVER: cups.socket } ...
//   await cups.stop();
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm, chmod } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function answers(socket) {
  return new Promise((resolve) => {
    const connection = net.connect(socket);
    connection.on('connect', () => {
      connection.end();
      resolve(true);
    });
    connection.on('error', () => resolve(false));
  });
}

export async function startPrivateCups() {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'tarnel-e2e-cups-'));
  // The scheduler's helpers run as lp and must reach the spool.
  await chmod(folder, 0o755);
  for (const sub of ['spool', 'cache', 'state', 'tmp', 'log']) await mkdir(path.join(folder, sub));
  const socket = path.join(folder, 'cups.sock');
  await writeFile(
    path.join(folder, 'cups-files.conf'),
    [
      `ServerRoot ${folder}`,
      `StateDir ${folder}/state`,
      `CacheDir ${folder}/cache`,
      `RequestRoot ${folder}/spool`,
      `TempDir ${folder}/tmp`,
      `AccessLog ${folder}/log/access_log`,
      `ErrorLog ${folder}/log/error_log`,
      `PageLog ${folder}/log/page_log`,
      `Printcap ${folder}/printcap`,
      'SystemGroup root',
      'FileDevice No',
      '',
    ].join('\n'),
  );
  await writeFile(
    path.join(folder, 'cupsd.conf'),
    [
      `Listen ${socket}`,
      'Browsing No',
      'WebInterface No',
      'LogLevel warn',
      'DefaultAuthType None',
      '<Policy default>',
      '  <Limit All>',
      '    Order deny,allow',
      '    Allow all',
      '  </Limit>',
      '</Policy>',
      '',
    ].join('\n'),
  );
  const daemon = spawn(
    '/usr/sbin/cupsd',
    ['-f', '-c', path.join(folder, 'cupsd.conf'), '-s', path.join(folder, 'cups-files.conf')],
    { stdio: 'ignore' },
  );
  const exited = new Promise((resolve) => daemon.on('exit', resolve));
  let ended = false;
  exited.then(() => (ended = true));
  const stop = async () => {
    if (!ended) {
      daemon.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (!ended) daemon.kill('SIGKILL');
    }
    await rm(folder, { recursive: true, force: true });
  };
  for (let i = 0; i < 200 && !ended; i++) {
    if (await answers(socket)) {
      return {
        socket,
        folder,
        stop,
        async addRawQueue(name, port) {
          await run('/usr/sbin/lpadmin', ['-p', name, '-E', '-v', `socket://127.0.0.1:${port}/?waiteof=false`], {
            env: { ...process.env, CUPS_SERVER: socket },
          });
        },
      };
    }
    await sleep(25);
  }
  await stop();
  throw new Error('the private CUPS scheduler did not start');
}
