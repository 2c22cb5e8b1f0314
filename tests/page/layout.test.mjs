// The page's markup and style in headless Chromium: every element the script and
// the style address, the computed layout of the key boxes and the state classes,
// and the input limits.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { SIGNAL_HOST, pageValue, useRig } from './harness.mjs';

const rig = useRig();

const ICON = { viewBox: '0 0 24 24', fill: 'currentColor' };

// In document order: id, tag, nearest ancestor with an id, classes, and what else must hold.
const ELEMENTS = [
  ['app', 'DIV', null, []],
  ['topbar', 'HEADER', 'app', []],
  ['brand', 'DIV', 'topbar', [], { text: 'Tovrel Voice' }],
  ['brandIcon', 'IMG', 'brand', [], { attrs: { src: 'icon.png', alt: '' } }],
  ['statusBar', 'DIV', 'topbar', []],
  ['pingDot', 'SPAN', 'statusBar', ['dot'], { text: '' }],
  ['pingLabel', 'SPAN', 'statusBar', [], { text: '—' }],
  ['connectBtn', 'BUTTON', 'statusBar', ['ctl-btn', 'small'], { attrs: { title: 'Выйти / войти' }, icon: ICON, text: '' }],
  ['stage', 'MAIN', 'app', []],
  ['remoteVideo', 'VIDEO', 'stage', [], { attrs: { autoplay: '', playsinline: '' }, noAttrs: ['muted'] }],
  ['remoteEmpty', 'DIV', 'stage', [], { text: '' }],
  ['localPreview', 'DIV', 'stage', []],
  ['localVideo', 'VIDEO', 'localPreview', [], { attrs: { autoplay: '', playsinline: '', muted: '' } }],
  ['controls', 'FOOTER', 'app', []],
  ['micBtn', 'BUTTON', 'controls', ['ctl-btn'], { attrs: { title: 'Микрофон' }, icon: ICON, text: '' }],
  ['shareBtn', 'BUTTON', 'controls', ['ctl-btn', 'wide'], { attrs: { title: 'Демонстрация экрана' }, icon: ICON, text: 'Демонстрация экрана' }],
  ['chatBtn', 'BUTTON', 'controls', ['ctl-btn'], { attrs: { title: 'Сообщения' }, icon: ICON, text: '' }],
  ['chatDot', 'SPAN', 'chatBtn', ['chat-dot', 'hidden'], { text: '' }],
  ['settingsBtn', 'BUTTON', 'controls', ['ctl-btn'], { attrs: { title: 'Настройки' }, icon: ICON, text: '' }],
  ['chatPanel', 'DIV', 'app', ['hidden']],
  ['closeChat', 'BUTTON', 'chatPanel', ['iconBtn'], { text: '✕', head: 'Сообщения' }],
  ['chatMessages', 'DIV', 'chatPanel', [], { text: '', children: 0 }],
  ['chatInputRow', 'DIV', 'chatPanel', []],
  ['chatInput', 'INPUT', 'chatInputRow', [], { attrs: { type: 'text', maxlength: '500', placeholder: 'сообщение…' }, value: '' }],
  ['chatSendBtn', 'BUTTON', 'chatInputRow', ['btn', 'primary'], { text: '→' }],
  ['settingsPanel', 'DIV', 'app', ['hidden']],
  ['closeSettings', 'BUTTON', 'settingsPanel', ['iconBtn'], { text: '✕', head: 'Настройки' }],
  ['nameInput', 'INPUT', 'settingsPanel', [], { attrs: { type: 'text', maxlength: '20', placeholder: 'имя' }, value: '', label: 'Моё имя' }],
  ['micSelect', 'SELECT', 'settingsPanel', [], { label: 'Микрофон', options: [] }],
  ['speakerSelect', 'SELECT', 'settingsPanel', [], { label: 'Динамики', options: [] }],
  ['noiseSuppressToggle', 'INPUT', 'settingsPanel', [], { attrs: { type: 'checkbox' }, checked: true, row: 'Шумодав' }],
  ['echoCancelToggle', 'INPUT', 'settingsPanel', [], { attrs: { type: 'checkbox' }, checked: true, row: 'Эхоподавление' }],
  ['qualitySelect', 'SELECT', 'settingsPanel', [], {
    label: 'Качество трансляции',
    options: [
      ['6000000', '1080p30, высокое (6 Мбит/с)', true],
      ['3500000', '1080p30, среднее (3.5 Мбит/с)', false],
      ['1800000', '720p30, экономное (1.8 Мбит/с)', false],
    ],
  }],
  ['serverInfo', 'DIV', 'settingsPanel', [], { text: 'Сервер: ' + SIGNAL_HOST }],
];

// Everything about one element that the table speaks of, read in the page.
function describeElement(id) {
  const el = document.getElementById(id);
  if (!el) return null;
  let up = el.parentElement;
  while (up && !up.id) up = up.parentElement;
  const attrs = {};
  for (const a of el.attributes) attrs[a.name] = a.value;
  const svg = el.querySelector(':scope > svg');
  const d = {
    tag: el.tagName, inside: up ? up.id : null, classes: [...el.classList], attrs,
    text: el.textContent.trim(), children: el.children.length,
    value: 'value' in el ? el.value : undefined, checked: el.checked,
    icon: svg ? { viewBox: svg.getAttribute('viewBox'), fill: svg.getAttribute('fill') } : null,
    iconFill: svg ? getComputedStyle(svg.querySelector('path')).fill : null,
    color: getComputedStyle(el).color,
  };
  if (el.tagName === 'SELECT') d.options = [...el.options].map((o) => [o.value, o.text, o.selected]);
  if (el.labels && el.labels.length) d.label = el.labels[0].textContent.trim();
  const prev = el.previousElementSibling;
  d.labelBefore = prev && prev.tagName === 'LABEL' ? prev.textContent.trim() : null;
  const row = el.closest('label.row');
  d.row = row ? { text: row.textContent.trim(), lastChild: row.lastElementChild === el } : null;
  const head = el.closest('.panelHead');
  d.head = head ? { text: head.firstElementChild.textContent.trim(), lastChild: head.lastElementChild === el } : null;
  return d;
}

describe('markup', () => {
  test('every element of the page at load, before any script runs', async () => {
    const p = await rig.open({ javaScript: false });
    try {
      const doc = await p.page.evaluate(() => ({
        doctype: document.doctype && document.doctype.name,
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name=viewport]').content,
        title: document.title,
        sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
        scripts: [...document.scripts].map((s) => ({ src: s.getAttribute('src'), type: s.type, last: s === document.body.lastElementChild })),
        ids: [...document.querySelectorAll('[id]')].map((e) => e.id),
        emptyStage: (() => {
          const box = document.getElementById('remoteEmpty');
          return [...box.children].map((c) => [c.tagName, c.getAttribute('src'), c.getAttribute('alt'), c.textContent]);
        })(),
        serverHost: document.querySelector('#serverInfo > span').textContent,
      }));
      assert.deepEqual(doc, {
        doctype: 'html', lang: 'ru', charset: 'UTF-8',
        viewport: 'width=device-width, initial-scale=1.0', title: 'Tovrel Voice',
        sheets: ['style.css'],
        scripts: [{ src: 'main.js', type: '', last: true }],
        ids: ELEMENTS.map((e) => e[0]),
        emptyStage: [['IMG', 'icon.png', '', ''], ['P', null, null, '']],
        serverHost: SIGNAL_HOST,
      });

      for (const [id, tag, inside, classes, more = {}] of ELEMENTS) {
        const d = await p.page.evaluate(describeElement, id);
        assert.ok(d, `#${id} is missing`);
        assert.equal(d.tag, tag, `#${id} tag`);
        assert.equal(d.inside, inside, `#${id} parent`);
        assert.deepEqual(d.classes, classes, `#${id} classes`);
        for (const [name, value] of Object.entries(more.attrs || {})) assert.equal(d.attrs[name], value, `#${id} [${name}]`);
        for (const name of more.noAttrs || []) assert.ok(!(name in d.attrs), `#${id} has no [${name}]`);
        if ('text' in more) assert.equal(d.text, more.text, `#${id} text`);
        if ('children' in more) assert.equal(d.children, more.children, `#${id} children`);
        if ('value' in more) assert.equal(d.value, more.value, `#${id} value`);
        if ('checked' in more) assert.equal(d.checked, more.checked, `#${id} checked`);
        if (more.icon) {
          assert.deepEqual(d.icon, more.icon, `#${id} icon`);
          assert.equal(d.iconFill, d.color, `#${id} icon drawn in the button's text colour`);
        } else {
          assert.equal(d.icon, null, `#${id} has no icon`);
        }
        if (more.label) {
          assert.equal(d.labelBefore, more.label, `#${id} label before it`);
          assert.equal(d.label, more.label, `#${id} label belongs to it`);
        }
        if (more.row) assert.deepEqual(d.row, { text: more.row, lastChild: true }, `#${id} row label`);
        if (more.head) assert.deepEqual(d.head, { text: more.head, lastChild: true }, `#${id} panel head`);
        if (more.options) assert.deepEqual(d.options, more.options, `#${id} options`);
      }
    } finally {
      await p.close();
    }
  });

  test('clicking the text of a check-box row toggles its box', async () => {
    const p = await rig.open({ javaScript: false });
    try {
      await p.page.evaluate(() => document.getElementById('settingsPanel').classList.remove('hidden'));
      await p.page.getByText('Шумодав', { exact: true }).click();
      await p.page.getByText('Эхоподавление', { exact: true }).click();
      assert.deepEqual(await p.page.evaluate(() => ['noiseSuppressToggle', 'echoCancelToggle'].map((id) => document.getElementById(id).checked)), [false, false]);
    } finally {
      await p.close();
    }
  });

  test('the server line and the script name the same host', async () => {
    const p = await rig.open();
    try {
      const [script, line, room] = await pageValue(p.page,
        "[SIGNAL_HOST, document.querySelector('#serverInfo > span').textContent, FIXED_ROOM]");
      assert.equal(script, SIGNAL_HOST);
      assert.equal(line, SIGNAL_HOST);
      assert.match(room, /^[a-z0-9-]{35}$/);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});

// Reads computed properties of one element, after letting any running transition finish.
function computed([selector, props]) {
  const el = document.querySelector(selector);
  for (const a of el.getAnimations()) a.finish();
  const cs = getComputedStyle(el);
  const r = el.getBoundingClientRect();
  const out = { rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } };
  for (const p of props) out[p] = cs.getPropertyValue(p);
  return out;
}

const PANEL = 'rgb(20, 22, 28)';
const PANEL2 = 'rgb(27, 30, 38)';
const BORDER = 'rgb(38, 42, 53)';
const TEXT = 'rgb(232, 233, 238)';
const DIM = 'rgb(138, 143, 163)';
const RED = 'rgb(255, 92, 92)';
const GREEN = 'rgb(61, 220, 132)';
const YELLOW = 'rgb(232, 197, 71)';
const VIOLET = 'linear-gradient(135deg, rgb(124, 92, 255), rgb(90, 63, 214))';
const TEAL = 'linear-gradient(135deg, rgb(79, 209, 197), rgb(47, 168, 156))';

describe('style', () => {
  let p;
  before(async () => {
    // Markup and style only: the script's own changes are tested elsewhere.
    p = await rig.open({ javaScript: false });
  });
  after(async () => { await p.close(); });
  const style = (selector, ...props) => p.page.evaluate(computed, [selector, props]);

  test('theme variables on the root element', async () => {
    const vars = await p.page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      return Object.fromEntries(['--bg', '--panel', '--panel-2', '--border', '--text', '--text-dim', '--accent', '--accent-2', '--danger', '--ok']
        .map((v) => [v, cs.getPropertyValue(v).trim()]));
    });
    assert.deepEqual(vars, {
      '--bg': '#0b0c10', '--panel': '#14161c', '--panel-2': '#1b1e26', '--border': '#262a35',
      '--text': '#e8e9ee', '--text-dim': '#8a8fa3', '--accent': '#7c5cff', '--accent-2': '#4fd1c5',
      '--danger': '#ff5c5c', '--ok': '#3ddc84',
    });
  });

  test('the frame: page, top bar, stage and control bar at 1180 by 760', async () => {
    const body = await style('body', 'margin', 'padding', 'overflow', 'font-family', 'user-select', 'background-color', 'color');
    assert.deepEqual([body.margin, body.padding, body.overflow, body['user-select']], ['0px', '0px', 'hidden', 'none']);
    assert.match(body['font-family'], /^"Segoe UI", system-ui, .*sans-serif$/);
    assert.equal(body['background-color'], 'rgb(11, 12, 16)');
    assert.equal(body.color, TEXT);
    const scroll = await p.page.evaluate(() => [document.documentElement.scrollHeight, document.documentElement.scrollWidth]);
    assert.deepEqual(scroll, [760, 1180], 'nothing sticks out of the window');

    const app = await style('#app', 'display', 'flex-direction');
    assert.deepEqual([app.display, app['flex-direction'], app.rect.height, app.rect.width], ['flex', 'column', 760, 1180]);

    const bar = await style('#topbar', 'padding', 'gap', 'align-items', 'background-color', 'border-bottom', '-webkit-app-region');
    assert.deepEqual([bar.padding, bar.gap, bar['align-items'], bar['background-color'], bar['border-bottom'], bar['-webkit-app-region']],
      ['10px 16px', '16px', 'center', PANEL, `1px solid ${BORDER}`, 'drag']);

    const brand = await style('#brand', 'gap', 'font-size', 'font-weight', 'white-space');
    assert.deepEqual([brand.gap, brand['font-size'], brand['font-weight'], brand['white-space']], ['8px', '14px', '600', 'nowrap']);
    const icon = await style('#brandIcon', 'image-rendering', 'border-radius');
    assert.deepEqual([icon.rect.width, icon.rect.height, icon['image-rendering'], icon['border-radius']], [20, 20, 'pixelated', '4px']);

    const status = await style('#statusBar', 'gap', 'font-size', 'color', 'white-space', '-webkit-app-region');
    assert.deepEqual([status.gap, status['font-size'], status.color, status['white-space'], status['-webkit-app-region']],
      ['10px', '12px', DIM, 'nowrap', 'no-drag']);
    assert.equal(status.rect.right, bar.rect.right - 16, 'status group at the right end');

    const connect = await style('#connectBtn', 'padding');
    const connectIcon = await style('#connectBtn svg');
    assert.equal(connect.padding, '6px');
    assert.deepEqual([connectIcon.rect.width, connectIcon.rect.height], [16, 16]);

    const stage = await style('#stage', 'background-color', 'overflow', 'justify-content', 'align-items');
    const controls = await style('#controls', 'padding', 'gap', 'justify-content', 'background-color', 'border-top');
    assert.deepEqual([stage['background-color'], stage.overflow, stage['justify-content'], stage['align-items']],
      ['rgb(0, 0, 0)', 'hidden', 'center', 'center']);
    assert.equal(stage.rect.top, bar.rect.bottom);
    assert.equal(stage.rect.bottom, controls.rect.top, 'the stage takes all the height the bars leave');
    assert.equal(controls.rect.bottom, 760);
    assert.deepEqual([controls.padding, controls.gap, controls['justify-content'], controls['background-color'], controls['border-top']],
      ['14px', '10px', 'center', PANEL, `1px solid ${BORDER}`]);

    const video = await style('#remoteVideo', 'object-fit', 'background-color');
    assert.deepEqual(video.rect, stage.rect, 'remote video fills the stage');
    assert.deepEqual([video['object-fit'], video['background-color']], ['contain', 'rgb(0, 0, 0)']);
    const empty = await style('#remoteEmpty', 'position', 'flex-direction', 'gap', 'color', 'align-items', 'justify-content');
    assert.deepEqual(empty.rect, stage.rect, 'the empty state lies over the whole stage');
    assert.deepEqual([empty.position, empty['flex-direction'], empty.gap, empty.color, empty['align-items'], empty['justify-content']],
      ['absolute', 'column', '14px', DIM, 'center', 'center']);
    const emptyIcon = await style('#remoteEmpty img', 'opacity', 'image-rendering');
    assert.deepEqual([emptyIcon.rect.width, emptyIcon.rect.height, emptyIcon.opacity, emptyIcon['image-rendering']], [56, 56, '0.35', 'pixelated']);
    assert.equal((await style('#remoteEmpty p', 'font-size'))['font-size'], '14px');
  });

  test('the own preview: 220 px wide, 16:9, 16 px from the corner, only while active', async () => {
    assert.equal((await style('#localPreview', 'display')).display, 'none');
    await p.page.evaluate(() => document.getElementById('localPreview').classList.add('active'));
    const stage = await style('#stage');
    const box = await style('#localPreview', 'display', 'position', 'background-color', 'border', 'border-radius', 'overflow', 'box-shadow');
    assert.notEqual(box.display, 'none');
    assert.equal(box.rect.width, 220);
    assert.equal(box.rect.height, 220 * 9 / 16);
    assert.equal(box.rect.right, stage.rect.right - 16);
    assert.equal(box.rect.bottom, stage.rect.bottom - 16);
    assert.deepEqual([box.position, box['background-color'], box.border, box['border-radius'], box.overflow, box['box-shadow']],
      ['absolute', 'rgb(0, 0, 0)', `1px solid ${BORDER}`, '10px', 'hidden', 'rgba(0, 0, 0, 0.4) 0px 8px 24px 0px']);
    const video = await style('#localVideo', 'object-fit');
    assert.deepEqual([video.rect.width, video.rect.height, video['object-fit']], [218, 220 * 9 / 16 - 2, 'contain']);
    await p.page.evaluate(() => document.getElementById('localPreview').classList.remove('active'));
  });

  test('control buttons, the wide share button and the unread mark', async () => {
    const btn = await style('#micBtn', 'gap', 'background-color', 'border', 'color', 'border-radius', 'padding', 'cursor', 'transition-duration', 'transition-property');
    assert.deepEqual([btn.gap, btn['background-color'], btn.border, btn.color, btn['border-radius'], btn.padding, btn.cursor],
      ['8px', PANEL2, `1px solid ${BORDER}`, TEXT, '10px', '10px', 'pointer']);
    assert.deepEqual([btn['transition-property'], btn['transition-duration']], ['background, transform', '0.15s, 0.1s']);
    for (const id of ['micBtn', 'shareBtn', 'chatBtn', 'settingsBtn']) {
      const svg = await style(`#${id} svg`);
      assert.deepEqual([svg.rect.width, svg.rect.height], [20, 20], `#${id} icon size`);
    }
    const wide = await style('#shareBtn', 'padding', 'font-size', 'font-weight');
    assert.deepEqual([wide.padding, wide['font-size'], wide['font-weight']], ['10px 18px', '13px', '600']);

    const controls = await style('#controls');
    const first = await style('#micBtn');
    const last = await style('#settingsBtn');
    assert.ok(Math.abs((first.rect.left - controls.rect.left) - (controls.rect.right - last.rect.right)) <= 1, 'buttons centred');
    assert.equal((await style('#chatBtn')).rect.left - (await style('#shareBtn')).rect.right, 10, '10 px between buttons');

    await p.page.evaluate(() => document.getElementById('chatDot').classList.remove('hidden'));
    const chat = await style('#chatBtn', 'position');
    const dot = await style('#chatDot', 'background-color', 'box-shadow', 'border-radius', 'position');
    assert.equal(chat.position, 'relative');
    assert.deepEqual([dot.rect.width, dot.rect.height, dot['border-radius'], dot['background-color'], dot['box-shadow']],
      [8, 8, '50%', 'rgb(79, 209, 197)', 'rgb(79, 209, 197) 0px 0px 6px 0px']);
    // Offsets count from inside the button's 1 px border.
    assert.equal(dot.rect.top, chat.rect.top + 1 + 6);
    assert.equal(dot.rect.right, chat.rect.right - 1 - 6);
    await p.page.evaluate(() => document.getElementById('chatDot').classList.add('hidden'));
  });

  test('state classes: dot colours, off, on-share, hidden', async () => {
    const dot = async (cls) => {
      await p.page.evaluate((c) => { document.getElementById('pingDot').className = c; }, cls);
      return style('#pingDot', 'background-color', 'box-shadow', 'transition-duration', 'border-radius');
    };
    const table = [['dot', RED], ['dot good', GREEN], ['dot mid', YELLOW], ['dot ', RED]];
    for (const [cls, colour] of table) {
      const d = await dot(cls);
      assert.deepEqual([d['background-color'], d['box-shadow']], [colour, `${colour} 0px 0px 6px 0px`], `class "${cls}"`);
      assert.deepEqual([d.rect.width, d.rect.height, d['border-radius'], d['transition-duration']], [8, 8, '50%', '0.2s, 0.2s']);
    }
    // The change fades rather than jumps.
    const midway = await p.page.evaluate(() => {
      const el = document.getElementById('pingDot');
      el.className = 'dot good';
      const anims = el.getAnimations();
      return anims.map((a) => [a.transitionProperty, a.effect.getComputedTiming().duration]);
    });
    assert.deepEqual(midway.sort(), [['background-color', 200], ['box-shadow', 200]]);

    for (const id of ['micBtn', 'connectBtn']) {
      await p.page.evaluate((i) => document.getElementById(i).classList.add('off'), id);
      const s = await style('#' + id, 'color', 'border-color');
      assert.deepEqual([s.color, s['border-color']], [RED, RED], `#${id}.off`);
      await p.page.evaluate((i) => document.getElementById(i).classList.remove('off'), id);
    }

    await p.page.evaluate(() => document.getElementById('shareBtn').classList.add('on-share'));
    const share = await style('#shareBtn', 'background-image', 'color', 'border-color');
    assert.deepEqual([share['background-image'], share.color, share['border-color']], [TEAL, 'rgb(6, 32, 29)', 'rgba(0, 0, 0, 0)']);
    await p.page.evaluate(() => document.getElementById('shareBtn').classList.remove('on-share'));

    const hidden = await p.page.evaluate(() => ['chatPanel', 'settingsPanel', 'chatDot', 'remoteVideo', 'remoteEmpty'].map((id) => {
      const el = document.getElementById(id);
      const had = el.classList.contains('hidden');
      el.classList.add('hidden');
      const on = getComputedStyle(el).display;
      el.classList.remove('hidden');
      const off = getComputedStyle(el).display;
      if (had) el.classList.add('hidden');
      return [id, on, off !== 'none'];
    }));
    assert.deepEqual(hidden, ['chatPanel', 'settingsPanel', 'chatDot', 'remoteVideo', 'remoteEmpty'].map((id) => [id, 'none', true]));
  });

  test('the two panels float over the stage just above the control bar', async () => {
    await p.page.evaluate(() => {
      document.getElementById('chatPanel').classList.remove('hidden');
      document.getElementById('settingsPanel').classList.remove('hidden');
    });
    const props = ['position', 'z-index', 'background-color', 'border', 'border-radius', 'padding', 'box-shadow', 'flex-direction', 'gap'];
    const common = [PANEL, `1px solid ${BORDER}`, '12px', '14px', 'rgba(0, 0, 0, 0.5) 0px 12px 32px 0px', 'column', '8px'];
    const chat = await style('#chatPanel', ...props);
    const settings = await style('#settingsPanel', ...props);
    const controls = await style('#controls');
    for (const [name, s] of [['chat', chat], ['settings', settings]]) {
      assert.deepEqual(props.map((k) => s[k]), ['fixed', '20', ...common], `${name} panel`);
      assert.equal(s.rect.bottom, 760 - 78, `${name} panel 78 px above the bottom`);
      assert.ok(s.rect.bottom < controls.rect.top, `${name} panel above the control bar`);
    }
    assert.deepEqual([chat.rect.left, chat.rect.width, chat.rect.height], [16, 300, 380]);
    assert.deepEqual([settings.rect.right, settings.rect.width], [1180 - 16, 280]);
    const last = await p.page.evaluate(() => document.getElementById('serverInfo').getBoundingClientRect().bottom);
    assert.equal(settings.rect.bottom, last + 14 + 1, 'settings panel as high as its content');

    const head = await style('#settingsPanel .panelHead', 'display', 'justify-content', 'font-size', 'font-weight', 'margin-bottom');
    assert.deepEqual([head['justify-content'], head['font-size'], head['font-weight'], head['margin-bottom']], ['space-between', '13px', '600', '4px']);
    const close = await style('#closeSettings', 'background-color', 'border-style', 'color', 'font-size');
    assert.deepEqual([close['background-color'], close['border-style'], close.color, close['font-size']], ['rgba(0, 0, 0, 0)', 'none', DIM, '14px']);
    await p.page.hover('#closeSettings');
    assert.equal((await style('#closeSettings', 'color')).color, TEXT, 'close button brightens on hover');

    const label = await style('label[for=micSelect]', 'font-size', 'color', 'margin-top');
    assert.deepEqual([label['font-size'], label.color, label['margin-top']], ['11px', DIM, '6px']);
    const row = await style('label.row', 'display', 'justify-content', 'font-size', 'color');
    assert.deepEqual([row.display, row['justify-content'], row['font-size'], row.color], ['flex', 'space-between', '12px', TEXT]);
    const box = await style('#noiseSuppressToggle');
    assert.equal(box.rect.right, row.rect.right, 'check box at the right of its row');
    const select = await style('#qualitySelect', 'background-color', 'border', 'color', 'border-radius', 'padding', 'font-size', 'outline-style');
    assert.deepEqual([select['background-color'], select.border, select.color, select['border-radius'], select.padding, select['font-size'], select['outline-style']],
      [PANEL2, `1px solid ${BORDER}`, TEXT, '8px', '6px 8px', '12px', 'none']);
    const server = await style('#serverInfo', 'margin-top', 'padding-top', 'border-top', 'font-size', 'color', 'flex-direction', 'gap');
    assert.deepEqual([server['margin-top'], server['padding-top'], server['border-top'], server['font-size'], server.color, server['flex-direction'], server.gap],
      ['8px', '8px', `1px solid ${BORDER}`, '11px', DIM, 'column', '4px']);
    assert.equal((await style('#serverInfo span', 'color')).color, TEXT);

    const list = await style('#chatMessages', 'overflow-y', 'flex-direction', 'gap', 'padding-right', 'flex-grow');
    assert.deepEqual([list['overflow-y'], list['flex-direction'], list.gap, list['padding-right'], list['flex-grow']], ['auto', 'column', '6px', '4px', '1']);
    const input = await style('#chatInput', 'background-color', 'border', 'border-radius', 'padding', 'font-size', 'outline-style');
    assert.deepEqual([input['background-color'], input.border, input['border-radius'], input.padding, input['font-size'], input['outline-style']],
      [PANEL2, `1px solid ${BORDER}`, '8px', '7px 10px', '13px', 'none']);
    const send = await style('#chatSendBtn', 'padding', 'border-style', 'border-radius', 'font-size', 'font-weight', 'cursor', 'background-image', 'color');
    assert.deepEqual([send.padding, send['border-style'], send['border-radius'], send['font-size'], send['font-weight'], send.cursor, send['background-image'], send.color],
      ['8px 12px', 'none', '8px', '13px', '600', 'pointer', VIOLET, 'rgb(255, 255, 255)']);
    const row2 = await style('#chatInputRow', 'gap');
    assert.equal(input.rect.left, row2.rect.left);
    assert.equal(send.rect.right, row2.rect.right, 'the input takes the free width');
    assert.equal(send.rect.left - input.rect.right, 6);
    const name = await style('#nameInput');
    assert.equal(name.rect.width, 280 - 2 * 15, 'name field full width');

    await p.page.focus('#chatInput');
    assert.equal((await style('#chatInput', 'border-color'))['border-color'], 'rgb(124, 92, 255)', 'focus border in the accent colour');
    await p.page.evaluate(() => document.activeElement.blur());
  });

  test('chat lines: own, theirs and system; a long word wraps inside its line', async () => {
    await p.page.evaluate(() => {
      const list = document.getElementById('chatMessages');
      list.replaceChildren();
      const line = (cls, text, meta) => {
        const el = document.createElement('div');
        el.className = cls;
        el.append(text);
        if (meta) {
          const m = document.createElement('div');
          m.className = 'msgMeta';
          m.textContent = meta;
          el.append(m);
        }
        list.append(el);
      };
      line('msg', 'x'.repeat(200), 'Аня · 09:05');
      line('msg own', 'привет', 'ты · 09:06');
      line('msg system', 'собеседник вышел');
    });
    const list = await style('#chatMessages', 'padding-right');
    const [contentLeft, contentRight] = await p.page.evaluate(() => {
      const el = document.getElementById('chatMessages');
      const r = el.getBoundingClientRect();
      return [r.left + el.clientLeft, r.left + el.clientLeft + el.clientWidth - 4];
    });
    const panel = await style('#chatPanel');
    assert.equal(panel.rect.width, 300, 'the panel keeps its width');
    const theirs = await style('#chatMessages .msg:nth-child(1)', 'max-width', 'padding', 'border-radius', 'font-size', 'line-height', 'background-color');
    const own = await style('.msg.own', 'background-image', 'color');
    const system = await style('.msg.system', 'background-image', 'background-color', 'color', 'font-size');
    const meta = await style('.msg .msgMeta', 'display', 'font-size', 'opacity', 'margin-top');
    const inner = contentRight - contentLeft;
    assert.ok(theirs.rect.width <= inner * 0.85 + 0.5, 'a long word wraps within 85 % of the list');
    assert.ok(theirs.rect.height > 60, 'the long word runs over several lines');
    assert.equal(theirs.rect.left, contentLeft, 'their line on the left');
    assert.equal(own.rect.right, contentRight, 'own line on the right');
    assert.ok(Math.abs((system.rect.left + system.rect.right) / 2 - (contentLeft + contentRight) / 2) <= 1, 'system line centred');
    assert.deepEqual([theirs['max-width'], theirs.padding, theirs['border-radius'], theirs['font-size'], theirs['background-color']],
      ['85%', '7px 10px', '10px', '13px', PANEL2]);
    assert.equal(parseFloat(theirs['line-height']), 13 * 1.35);
    assert.deepEqual([own['background-image'], own.color], [VIOLET, 'rgb(255, 255, 255)']);
    assert.deepEqual([system['background-image'], system['background-color'], system.color], ['none', 'rgba(0, 0, 0, 0)', DIM]);
    assert.ok(parseFloat(system['font-size']) < 13, 'system line smaller');
    assert.deepEqual([meta.display, meta['font-size'], meta.opacity, meta['margin-top']], ['block', '10px', '0.6', '3px']);
    // Headless Chromium hides scroll bars, so the bar's own rules are read from the sheet.
    const bar = await p.page.evaluate(() => {
      const rules = [...document.styleSheets].flatMap((sh) => [...sh.cssRules]);
      const find = (sel) => rules.find((r) => r.selectorText === sel);
      const track = find('#chatMessages::-webkit-scrollbar');
      const thumb = find('#chatMessages::-webkit-scrollbar-thumb');
      return [track && track.style.width, thumb && thumb.style.background, thumb && thumb.style.borderRadius];
    });
    assert.deepEqual(bar, ['8px', 'var(--border)', '4px']);
    const scrolls = await p.page.evaluate(() => {
      const list = document.getElementById('chatMessages');
      for (let i = 0; i < 40; i++) list.append(Object.assign(document.createElement('div'), { className: 'msg', textContent: 'строка ' + i }));
      const panel = document.getElementById('chatPanel').getBoundingClientRect();
      return [list.scrollHeight > list.clientHeight, panel.height];
    });
    assert.deepEqual(scrolls, [true, 380], 'the list scrolls, the panel keeps its height');
  });
});

describe('input limits', () => {
  test('typing and pasting stop at 500 and 20 characters', async () => {
    const p = await rig.open({ javaScript: false });
    try {
      await p.page.evaluate(() => {
        document.getElementById('chatPanel').classList.remove('hidden');
        document.getElementById('settingsPanel').classList.remove('hidden');
      });
      await p.page.click('#chatInput');
      await p.page.keyboard.type('ы'.repeat(510));
      assert.equal((await p.page.inputValue('#chatInput')).length, 500);
      await p.page.fill('#chatInput', '');
      await p.page.keyboard.insertText('a'.repeat(600));
      assert.equal((await p.page.inputValue('#chatInput')).length, 500);

      await p.page.click('#nameInput');
      const long = 'Константин Константинопольский';
      await p.page.keyboard.type(long);
      assert.equal(await p.page.inputValue('#nameInput'), long.slice(0, 20));
      await p.page.fill('#nameInput', '');
      await p.page.keyboard.insertText('z'.repeat(30));
      assert.equal((await p.page.inputValue('#nameInput')).length, 20);
    } finally {
      await p.close();
    }
  });
});
