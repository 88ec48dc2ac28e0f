// Moves the static export (out/) to web-dist/ at the repository root, where the
// shell's build picks it up. The old folder is replaced whole so no stale file
// survives into the embedded table.
import { cpSync, rmSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const out = path.join(web, 'out');
const dist = path.join(web, '..', 'web-dist');
if (!existsSync(path.join(out, 'index.html'))) {
  console.error('publish: out/index.html is missing; did next build run?');
  process.exit(1);
}
rmSync(dist, { recursive: true, force: true });
cpSync(out, dist, { recursive: true });
