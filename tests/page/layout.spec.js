const { test, expect, audioTrack, pick, waitPlaying } = require('./helpers');

const box = (page, sel) => page.locator(sel).evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height };
});

test('document head and element tree', async ({ player }) => {
  await expect(player).toHaveTitle('ZRA Vinyl Player');
  const head = await player.evaluate(() => ({
    standards: document.compatMode,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    styles: document.querySelectorAll('style').length,
    scripts: [...document.scripts].map((s) => s.parentElement.tagName + (s.src ? ':src' : '')),
  }));
  expect(head).toEqual({
    standards: 'CSS1Compat', lang: 'ja', charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1.0', styles: 1, scripts: ['BODY', 'BODY'],
  });

  // Every element of the body before the scripts, in document order, with its depth below
  // player-wrap, id, class, the attributes that matter and its own text. Read from the markup as
  // served: the scripts size the meter and spark canvases as soon as they run.
  const tree = await player.evaluate(async () => {
    const doc = new DOMParser().parseFromString(await (await fetch(location.href)).text(), 'text/html');
    const out = [];
    const wrap = doc.getElementById('player-wrap');
    const walk = (el, depth) => {
      for (const c of el.children) {
        if (c.tagName === 'SCRIPT') continue;
        const attrs = {};
        for (const a of ['type', 'accept', 'hidden', 'muted', 'playsinline', 'width', 'height', 'min', 'max', 'value', 'title']) {
          if (c.hasAttribute(a)) attrs[a] = c.getAttribute(a);
        }
        const text = [...c.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('').trim();
        out.push([depth, c.tagName.toLowerCase(), c.id, c.className, attrs, text]);
        if (c === wrap || wrap.contains(c)) walk(c, depth + 1);
      }
    };
    walk(doc.body, 0);
    return out;
  });
  expect(tree).toEqual([
    [0, 'input', 'file-input', '', { type: 'file', accept: '.zra,.zrb', hidden: '' }, ''],
    [0, 'video', 'bg-video', '', { muted: '', playsinline: '', hidden: '' }, ''],
    [0, 'div', 'chorus-flash', '', {}, ''],
    [0, 'canvas', 'spark-canvas', '', {}, ''],
    [0, 'div', 'player-wrap', 'player-wrap', {}, ''],
    [1, 'div', '', 'center-row', {}, ''],
    [2, 'canvas', 'eq-left', 'eq-canvas', {}, ''],
    [2, 'div', '', 'vinyl-area', {}, ''],
    [3, 'canvas', 'vinyl-disc', 'vinyl-canvas', { width: '340', height: '340' }, ''],
    [3, 'canvas', 'vinyl-arm', 'vinyl-canvas', { width: '340', height: '340' }, ''],
    [2, 'canvas', 'eq-right', 'eq-canvas', {}, ''],
    [1, 'div', '', 'seek-area', {}, ''],
    [2, 'input', 'seekbar', '', { type: 'range', min: '0', max: '10000', value: '0' }, ''],
    [1, 'div', 'time-display', 'time-display', {}, '0:00:000/0:00:000'],
    [1, 'div', '', 'controls', {}, ''],
    [2, 'button', 'btn-restart', 'ctrl-btn', { title: '先頭へ' }, '|\u25C0'],
    [2, 'button', 'btn-play', 'ctrl-btn', { title: '再生/一時停止' }, ''],
    [3, 'div', '', 'pause-icon', {}, ''],
    [4, 'span', '', '', {}, ''],
    [4, 'span', '', '', {}, ''],
    [2, 'button', 'btn-loop', 'ctrl-btn active', { title: 'ループ' }, 'LOOP'],
    [2, 'span', 'track-label', 'track-label', {}, 'トラック1'],
    [1, 'div', '', 'vol-row', {}, ''],
    [2, 'label', '', '', {}, 'VOL'],
    [2, 'input', 'volume', '', { type: 'range', min: '0', max: '100', value: '80' }, ''],
  ]);
  const flash = await player.locator('#chorus-flash').evaluate((el) => {
    const s = getComputedStyle(el);
    return [s.position, s.top, s.left, s.backgroundColor, s.pointerEvents, s.zIndex, s.opacity, el.style.opacity];
  });
  expect(flash).toEqual(['fixed', '0px', '0px', 'rgba(255, 255, 255, 0.35)', 'none', '190', '0', '0']);
});

for (const [width, meter] of [[720, 152], [1100, 332.5], [1300, 400], [1600, 400]]) {
  test(`layout at a page width of ${width} px`, async ({ player }) => {
    await player.setViewportSize({ width, height: 760 });
    const row = await box(player, '.center-row');
    expect(row.w).toBeCloseTo(Math.min(width * 0.95, 1400), 3);
    expect((await box(player, '#eq-left')).w).toBeCloseTo(meter, 3);
    expect((await box(player, '#eq-right')).w).toBeCloseTo(meter, 3);
    expect((await box(player, '#eq-left')).h).toBe(320);
    const area = await box(player, '.vinyl-area');
    expect([area.w, area.h]).toEqual([340, 340]);
    // The row's content is centred: meters, margins and record fill it symmetrically.
    const left = await box(player, '#eq-left');
    const right = await box(player, '#eq-right');
    expect(left.x - row.x).toBeCloseTo(row.x + row.w - (right.x + right.w), 3);
    expect(area.x - (left.x + left.w)).toBe(20);
    for (const sel of ['#vinyl-disc', '#vinyl-arm']) expect(await box(player, sel)).toEqual(area);
    expect((await box(player, '.seek-area')).w).toBeCloseTo(Math.min(width * 0.9, 1350), 3);
  });
}

test('the page never scrolls and no text can be selected', async ({ player }) => {
  for (const [width, height] of [[720, 760], [1100, 760], [720, 300], [400, 200]]) {
    await player.setViewportSize({ width, height });
    const s = await player.evaluate(() => ({
      vbar: window.innerWidth - document.documentElement.clientWidth,
      hbar: window.innerHeight - document.documentElement.clientHeight,
      select: getComputedStyle(document.body).userSelect,
    }));
    expect(s).toEqual({ vbar: 0, hbar: 0, select: 'none' });
    await player.mouse.move(width / 2, height / 2);
    await player.mouse.wheel(0, 600);
    await player.mouse.wheel(300, 0);
    await player.waitForTimeout(50);
    expect(await player.evaluate(() => [scrollX, scrollY])).toEqual([0, 0]);
  }
});

test('stacking: clicks reach the record through the arm, the flash and the sparks', async ({ player }) => {
  const layers = await player.evaluate(() => Object.fromEntries(
    ['bg-video', 'player-wrap', 'chorus-flash', 'spark-canvas', 'vinyl-arm'].map((id) => {
      const s = getComputedStyle(document.getElementById(id));
      return [id, [s.position, s.zIndex, s.pointerEvents]];
    })));
  expect(layers).toEqual({
    'bg-video': ['fixed', '0', 'none'],
    'player-wrap': ['relative', '1', 'auto'],
    'chorus-flash': ['fixed', '190', 'none'],
    'spark-canvas': ['fixed', '200', 'none'],
    'vinyl-arm': ['absolute', 'auto', 'none'],
  });
  const disc = await box(player, '#vinyl-disc');
  // The arm's head lies over the record here; the hit still lands on the disc.
  const hits = await player.evaluate(([x, y]) => [
    document.elementFromPoint(x, y).id,
    document.elementFromPoint(x + 130, y + 64).id,
  ], [disc.x + disc.w / 2, disc.y + disc.h / 2]);
  expect(hits).toEqual(['vinyl-disc', 'vinyl-disc']);
  const loop = await box(player, '#btn-loop');
  expect(await player.evaluate(([x, y]) => document.elementFromPoint(x, y).id,
    [loop.x + loop.w / 2, loop.y + loop.h / 2])).toBe('btn-loop');
  const vol = await box(player, '.vol-row');
  const vp = player.viewportSize();
  expect([vp.width - (vol.x + vol.w), vp.height - (vol.y + vol.h)]).toEqual([18, 18]);
});

test('looks: buttons, hover, LOOP states, seek track, drag glow, font', async ({ player }) => {
  const look = (sel) => player.locator(sel).evaluate((el) => {
    const s = getComputedStyle(el);
    return { bg: s.backgroundColor, border: s.borderTopColor, color: s.color, shadow: s.boxShadow };
  });
  const cyan = 'rgb(92, 232, 216)';
  const plain = await look('#btn-restart');
  expect(plain).toEqual({ bg: 'rgba(0, 0, 0, 0)', border: cyan, color: cyan, shadow: 'none' });

  const active = await look('#btn-loop');
  expect(active).toEqual({ bg: 'rgba(92, 232, 216, 0.15)', border: cyan, color: cyan, shadow: 'rgba(92, 232, 216, 0.3) 0px 0px 10px 0px' });
  // Transitions are .15 s; disable them so the computed values are the end states.
  await player.addStyleTag({ content: '.ctrl-btn { transition: none !important; }' });
  await player.hover('#btn-loop');
  expect(await look('#btn-loop')).toEqual(active);
  await player.hover('#btn-restart');
  expect(await look('#btn-restart')).toEqual({ bg: 'rgba(92, 232, 216, 0.08)', border: cyan, color: cyan, shadow: 'rgba(92, 232, 216, 0.25) 0px 0px 14px 0px' });

  await player.click('#btn-loop');
  await expect(player.locator('#btn-loop')).toHaveClass('ctrl-btn inactive');
  await player.mouse.move(0, 0);
  const dim = 'rgb(42, 58, 56)';
  expect(await look('#btn-loop')).toEqual({ bg: 'rgba(0, 0, 0, 0)', border: dim, color: dim, shadow: 'none' });
  await player.hover('#btn-loop');
  expect(await look('#btn-loop')).toEqual({ bg: 'rgba(92, 232, 216, 0.08)', border: dim, color: dim, shadow: 'rgba(92, 232, 216, 0.25) 0px 0px 14px 0px' });

  const seek = await player.locator('#seekbar').evaluate((el) => getComputedStyle(el).backgroundImage);
  expect(seek).toBe('linear-gradient(to right, rgb(92, 232, 216) 0%, rgb(92, 232, 216) 0%, rgb(30, 58, 54) 0%, rgb(30, 58, 54) 100%)');

  const glow = () => player.evaluate(() => ['vinyl-disc', 'vinyl-arm'].map((id) => getComputedStyle(document.getElementById(id)).filter));
  expect(await glow()).toEqual(['none', 'none']);
  await player.evaluate(() => document.querySelector('.vinyl-area').dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() })));
  expect(await glow()).toEqual(Array(2).fill('drop-shadow(rgba(92, 232, 216, 0.5) 0px 0px 18px)'));
  await player.evaluate(() => document.querySelector('.vinyl-area').dispatchEvent(new DragEvent('dragleave', { bubbles: true })));
  expect(await glow()).toEqual(['none', 'none']);

  const fonts = await player.evaluate(() => ({
    body: getComputedStyle(document.body).fontFamily,
    button: getComputedStyle(document.getElementById('btn-play')).fontFamily,
    faces: [...document.fonts].map((f) => [f.family, f.weight, f.style, f.display]),
    disc: getComputedStyle(document.getElementById('vinyl-disc')).willChange,
    // The sheet's own transform for the record, before any turn replaces it inline.
    discRule: [...document.styleSheets[0].cssRules].filter((r) => r.selectorText === '#vinyl-disc')
      .map((r) => [r.style.willChange, r.style.transform]),
  }));
  expect(fonts).toEqual({
    body: 'PixelMplus12, monospace', button: 'PixelMplus12, monospace',
    faces: [['PixelMplus12', 'normal', 'normal', 'swap'], ['PixelMplus12', 'bold', 'normal', 'swap']],
    disc: 'transform',
    discRule: [['transform', 'translateZ(0px)']],
  });
});

test('screenshots of the empty player and of a playing track', async ({ player }, info) => {
  await player.setViewportSize({ width: 1100, height: 760 });
  // The fonts are refused at once (no network), so the fallback face shows; wait until it has settled.
  await player.evaluate(() => document.fonts.ready);
  await player.screenshot({ path: info.outputPath('empty.png') });

  await pick(player, audioTrack({ file: 'sine12.wav', meta: { title: 'Sine 523 Hz' } }), 'sine-twelve.zra');
  await waitPlaying(player);
  await player.waitForFunction(() => waCurrentTime() > 1.5);
  await player.screenshot({ path: info.outputPath('playing.png') });
  await player.setViewportSize({ width: 720, height: 560 });
  await player.screenshot({ path: info.outputPath('playing-720.png') });
  const shown = await player.evaluate(() => ({
    label: trackLabel.textContent,
    progress: seekbar.style.getPropertyValue('--progress'),
    time: timeDisplay.textContent,
    icon: btnPlay.firstElementChild.className,
  }));
  expect(shown.label).toBe('Sine 523 Hz');
  expect(parseFloat(shown.progress)).toBeGreaterThan(5);
  expect(shown.time).toMatch(/^0:0\d:\d{3}\/0:12:000$/);
  expect(shown.icon).toBe('pause-icon');
});

test('the play button\'s two faces', async ({ player }) => {
  await pick(player, audioTrack());
  await waitPlaying(player);
  const size = (sel) => box(player, sel);
  const bars = await player.locator('#btn-play .pause-icon span').evaluateAll((els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return [r.x, r.width, r.height, getComputedStyle(e).backgroundColor];
  }));
  expect(bars.map((b) => b.slice(1))).toEqual([[5, 14, 'rgb(92, 232, 216)'], [5, 14, 'rgb(92, 232, 216)']]);
  expect(bars[1][0] - bars[0][0]).toBe(9);
  await player.click('#btn-play');
  await expect(player.locator('#btn-play')).toHaveJSProperty('innerHTML', '<div class="play-icon"></div>');
  const tri = await size('#btn-play .play-icon');
  expect([tri.w, tri.h]).toEqual([12, 16]);
  const colours = await player.locator('#btn-play .play-icon').evaluate((e) => {
    const s = getComputedStyle(e);
    return [s.borderLeftColor, s.borderTopColor, s.borderBottomColor];
  });
  expect(colours).toEqual(['rgb(92, 232, 216)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
});
