import { defineConfig } from 'vitest/config';

export default defineConfig({
  resolve: { alias: { '@': import.meta.dirname } },
  test: { passWithNoTests: true, include: ['**/*.test.{ts,tsx}'], exclude: ['node_modules/**'] },
});
