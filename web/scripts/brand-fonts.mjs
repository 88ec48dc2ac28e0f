// Copies the free Vazirmatn face from its npm package next to brand-fonts.css,
// so the published pages carry it. Run before every build.
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const pkg = path.dirname(createRequire(import.meta.url).resolve('vazirmatn/package.json'));
const target = path.join(web, 'public', 'brand-fonts');
mkdirSync(target, { recursive: true });
copyFileSync(path.join(pkg, 'fonts', 'webfonts', 'Vazirmatn[wght].woff2'), path.join(target, 'Vazirmatn-Variable.woff2'));
copyFileSync(path.join(pkg, 'OFL.txt'), path.join(target, 'Vazirmatn-OFL.txt'));
