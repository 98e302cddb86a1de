// Puts the page's animation frames in the test's hands: requestAnimationFrame only queues, and
// stepFrames_(n) runs n frames, each calling what was queued before it began. Both of the page's
// loops ask for their frames by the global name, so both wait for the test.
async function holdFrames(page) {
  await page.evaluate(() => {
    const queue = new Map();
    let next = 1;
    window.requestAnimationFrame = (cb) => { queue.set(next, cb); return next++; };
    window.cancelAnimationFrame = (id) => { queue.delete(id); };
    window.pendingFrames_ = () => queue.size;
    window.stepFrames_ = (n = 1) => {
      for (let k = 0; k < n; k++) {
        const due = [...queue.values()];
        queue.clear();
        const now = performance.now();
        for (const cb of due) cb(now);
      }
    };
  });
}

// Playwright's own waits poll on animation frames by default, which no longer come by themselves:
// these poll on a timer instead.
function waitHeld(page, fn, arg) {
  return page.waitForFunction(fn, arg, { polling: 20 });
}

function waitPlayingHeld(page) {
  return waitHeld(page, () => waPlaying && waCurrentTime() > 0.05);
}

module.exports = { holdFrames, waitHeld, waitPlayingHeld };
