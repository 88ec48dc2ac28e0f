// Pieces of scripts that tests run in the program's pages.

// Makes the page's requests to other origins (the bridge's "ipc" protocol
// among them) fail as requests, so its bridge turns to the message channel.
export const BLOCK_PROTOCOL = `{
  const meta = document.createElement('meta');
  meta.httpEquiv = 'Content-Security-Policy';
  meta.content = "connect-src 'self'";
  document.head.append(meta);
}`;
