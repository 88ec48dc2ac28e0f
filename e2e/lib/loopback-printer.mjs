// A raw TCP printer played on loopback: each connection's bytes, once the
// sender closes it, are one job.
import net from 'node:net';

export async function startLoopbackPrinter() {
  const jobs = [];
  let notify = () => {};
  const server = net.createServer((socket) => {
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => {
      jobs.push(Buffer.concat(chunks));
      notify();
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    port,
    address: `127.0.0.1:${port}`,
    jobs,
    // The next job's bytes, or undefined when none arrives in time.
    async nextJob(timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      while (jobs.length === 0 && Date.now() < deadline) {
        await new Promise((resolve) => {
          notify = resolve;
          setTimeout(resolve, 100);
        });
      }
      return jobs.shift();
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A loopback port with nothing listening on it.
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
