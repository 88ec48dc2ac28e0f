import { defineConfig } from 'vitest/config';

export default defineConfig({
  resolve: { alias: { '@': import.meta.dirname } },
  test: {
    passWithNoTests: true,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**'],
    // No test here checks speed: the few that check millions of pixels take a
    // second or two alone, and many times that on a busy machine.
    testTimeout: 30_000,
    // The service address of a test build; tests of a build without one stub it empty.
    env: { NEXT_PUBLIC_TARNEL_API_URL: 'http://service.test' },
  },
});
