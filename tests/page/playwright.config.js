// Drives the page in Debian's chromium; Playwright must never fetch a browser of its own.
const path = require('path');
const { defineConfig } = require('@playwright/test');

process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';
const root = path.resolve(__dirname, '..', '..');

module.exports = defineConfig({
  testDir: __dirname,
  testMatch: '*.spec.js',
  outputDir: process.env.ZRA_PAGE_TEST_OUT || path.join(root, 'test-results'),
  globalSetup: require.resolve('./global-setup.js'),
  // One browser for the whole run was the fastest here; more workers were slower.
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    viewport: { width: 1100, height: 760 },
    launchOptions: {
      executablePath: process.env.ZRA_CHROMIUM || '/usr/bin/chromium',
      args: [
        '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--autoplay-policy=no-user-gesture-required',
      ],
    },
  },
});
