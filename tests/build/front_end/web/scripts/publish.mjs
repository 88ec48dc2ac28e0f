// The fixture's whole front-end build: one page naming what the build saw,
// and a line in builds.log for each run.
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.dirname(path.dirname(path.dirname(fileURLToPath(import.meta.url))));
const address = process.env.NEXT_PUBLIC_TARNEL_API_URL ?? '';
const telemetry = process.env.NEXT_TELEMETRY_DISABLED ?? '';
mkdirSync(path.join(root, 'web-dist'), { recursive: true });
writeFileSync(path.join(root, 'web-dist', 'index.html'),
  `<!DOCTYPE html><meta name="service" content="[${address}]"><meta name="telemetry-disabled" content="[${telemetry}]">\n`);
appendFileSync(path.join(root, 'builds.log'), `${address}\n`);
