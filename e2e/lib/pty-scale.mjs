// A scale on a pseudo-terminal that the test holds (build/tarnel-test-pty):
// the program opens its port by `path`, and it sends only what the test has
// it send, so a port never sent to is a scale that stays silent.
//
// Each such port is a terminal of its own. /dev/ptmx is not one: every open
// of it makes a new terminal, but they all share the one device node, and so
// the lock the program takes on a port it opens; while any other process
// (another program, another test run) has /dev/ptmx locked, a read of it
// ends at once with "Resource temporarily unavailable".
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { root } from './webdriver.mjs';

export async function startScalePort() {
  const child = spawn(path.join(root, 'build', 'tarnel-test-pty'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => (await lines.next()).value;
  const portPath = await next();
  assert.ok(portPath?.startsWith('/dev/'), `the pseudo-terminal tool gave no port: ${portPath}`);
  return {
    path: portPath,
    // Whether the port is in exclusive mode (a program holds it).
    async exclusive() {
      child.stdin.write('exclusive\n');
      return (await next()) === '1';
    },
    // Has the scale send `text` and waits until it has.
    async send(text) {
      child.stdin.write(`send ${Buffer.from(text, 'latin1').toString('hex')}\n`);
      assert.equal(await next(), 'sent');
    },
    async close() {
      child.stdin.end();
      await exited;
    },
  };
}
