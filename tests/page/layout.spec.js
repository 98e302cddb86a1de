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

// Records, from the first moment of the page, every attribute that a script changes (the parser's
// own attributes make no records) with the element's value of it just after the change, and,
// once the document is parsed, every node added or removed.
function watchChanges() {
  window.changes_ = { attrs: [], nodes: [] };
  const nameOf = (el) => el.id || (typeof el.className === 'string' && el.className ? '.' + el.className.split(' ')[0] : el.tagName.toLowerCase());
  let parsed = false;
  const take = (records) => {
    for (const r of records) {
      if (r.type === 'attributes') {
        const el = r.target;
        changes_.attrs.push({ el: nameOf(el), attr: r.attributeName, value: el.getAttribute(r.attributeName),
          props: r.attributeName === 'style' ? [...el.style] : null });
      } else if (r.type === 'childList' && parsed) {
        for (const n of [...r.addedNodes, ...r.removedNodes]) {
          changes_.nodes.push({ in: nameOf(r.target), node: n.nodeType === 1 ? nameOf(n) : '#text' });
        }
      }
    }
  };
  const observer = new MutationObserver(take);
  observer.observe(document, { subtree: true, attributes: true, childList: true });
  // What the parser built, up to its last node, is the document itself.
  document.addEventListener('DOMContentLoaded', () => {
    take(observer.takeRecords());
    parsed = true;
  });
}

const watched = test.extend({
  page: async ({ page }, use) => {
    await page.addInitScript(watchChanges);
    await use(page);
  },
});

watched('through a play, flashes, a spray, a drag, LOOP, a pause, a seek and a resize each element changes only as its role has it', async ({ player }) => {
  await pick(player, audioTrack({ file: 'sine12.wav', meta: { chorusSections: [{ start: 0, end: 12 }] }, sparks: [0] }));
  await waitPlaying(player);
  await player.evaluate(() => triggerSparks());
  const area = player.locator('.vinyl-area');
  await area.evaluate((el) => el.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() })));
  await area.evaluate((el) => el.dispatchEvent(new DragEvent('dragleave', { bubbles: true })));
  await player.click('#btn-loop');
  await player.click('#btn-loop');
  // A flash lit and faded out again, and the spray has flown to its end.
  await player.waitForFunction(() => {
    const o = changes_.attrs.filter((c) => c.el === 'chorus-flash').map((c) => parseFloat(c.value.match(/opacity: ([^;]+)/)[1]));
    return !sparkRunning && o.some((v) => v > 0.5) && o.lastIndexOf(0) > o.findIndex((v) => v > 0.5);
  }, null, { timeout: 20000 });
  await player.click('#btn-play');
  await player.evaluate(() => waSeek(3));
  await player.click('#btn-play');
  await player.waitForFunction(() => waPlaying && waCurrentTime() > 3.2);
  await player.setViewportSize({ width: 900, height: 700 });
  await player.waitForFunction(() => sparkCanvas.width === 900);

  const { attrs, nodes, final } = await player.evaluate(() => ({
    ...changes_,
    final: {
      area: [...vinylArea.children].map((c) => c.id),
      flash: chorusFlash.getAttributeNames(),
      spark: sparkCanvas.getAttributeNames(),
      disc: vinylDisc.getAttributeNames(),
      arm: vinylArm.getAttributeNames(),
    },
  }));
  const changed = {};
  for (const c of attrs) (changed[c.el] ??= new Set()).add(c.attr);
  expect(Object.fromEntries(Object.entries(changed).map(([el, s]) => [el, [...s].sort()]))).toEqual({
    'bg-video': ['hidden'],
    'chorus-flash': ['style'],
    'spark-canvas': ['height', 'width'],
    '.vinyl-area': ['class'],
    'vinyl-disc': ['style'],
    'eq-left': ['height', 'width'],
    'eq-right': ['height', 'width'],
    seekbar: ['style'],
    'btn-loop': ['class'],
    audio: ['src'],
  });
  const of = (el) => attrs.filter((c) => c.el === el);
  // The flash keeps the inline style it was given; only its opacity moves, between 0 and 1.
  const flashProps = ['position', 'top', 'left', 'width', 'height', 'background-color', 'pointer-events', 'z-index', 'opacity'];
  for (const c of of('chorus-flash')) {
    expect(c.props.filter((p) => !p.startsWith('background-'))).toEqual(flashProps.filter((p) => !p.startsWith('background-')));
    const o = parseFloat(c.value.match(/opacity: ([^;]+)/)[1]);
    expect(o >= 0 && o <= 1, c.value).toBe(true);
  }
  expect(new Set(of('chorus-flash').map((c) => c.value.replace(/opacity: [^;]+/, ''))).size).toBe(1);
  // The record turns by its own inline transform, and nothing else is set on it.
  for (const c of of('vinyl-disc')) expect([c.props, /^transform: rotate\(-?[\d.]+deg\);$/.test(c.value)]).toEqual([['transform'], true]);
  expect(new Set(of('vinyl-disc').map((c) => c.value)).size).toBeGreaterThan(10);
  for (const c of of('seekbar')) expect(c.props).toEqual(['--progress']);
  expect([...new Set(of('.vinyl-area').map((c) => c.value))].sort()).toEqual(['vinyl-area', 'vinyl-area drag-over']);
  expect([...new Set(of('btn-loop').map((c) => c.value))].sort()).toEqual(['ctrl-btn active', 'ctrl-btn inactive']);
  expect(of('bg-video').map((c) => c.value)).toEqual(['']);
  // No element comes or goes but the play button's two faces and the texts of the position and
  // the label.
  expect([...new Set(nodes.map((n) => `${n.in} ${n.node}`))].sort()).toEqual(
    ['btn-play .pause-icon', 'btn-play .play-icon', 'time-display #text']);
  expect(final).toEqual({
    area: ['vinyl-disc', 'vinyl-arm'],
    flash: ['id', 'style'],
    spark: ['id', 'width', 'height'],
    disc: ['id', 'class', 'width', 'height', 'style'],
    arm: ['id', 'class', 'width', 'height'],
  });
});
