const { test, expect } = require('./helpers');

test('smoke', async ({ player }) => {
  await expect(player).toHaveTitle('ZRA Vinyl Player');
});
