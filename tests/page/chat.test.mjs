// The chat over the call's data channel: lines both ways exactly as typed, the
// message's form on the wire, the unread dot and the panel, and what happens
// without an open channel.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageValue, useRig, waitFor } from './harness.mjs';
import { TIME, chatLines, meet, part, scriptErrors, tapped, typeChat, waitJoined } from './call-helpers.mjs';

const rig = useRig();

const dotShown = (page) => page.evaluate(() => !chatDot.classList.contains('hidden'));
const lineCount = (page) => page.evaluate(() => chatMessages.children.length);
const meta = (line) => {
  const [who, time] = line[2].split(' · ');
  assert.match(time, TIME);
  return who;
};

// Records what arrives on the page's current chat channel, as it arrives.
const recordChannel = (page) => page.evaluate(() => {
  window.__wire = [];
  dataChannel.addEventListener('message', (e) => window.__wire.push(e.data));
});

describe('chat', () => {
  test('lines cross both ways exactly as typed, never as markup', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, { bridge: { username: '<i>Аня</i> & Co' } }, { storage: { tovrelvoice_name: '  Боря\u00a0<b>  ' } });
      await recordChannel(a.page);
      await recordChannel(b.page);
      const TEXTS = [
        '<img src=x onerror="window.__owned=1">',
        'a < b && c > d; &amp; &lt; stays',
        '<script>window.__owned=2</script>\u00a0 ok',
        'ёжик 😀',
      ];
      for (const [from, to, fromName] of [[a, b, '<i>Аня</i> & Co'], [b, a, 'Боря\u00a0<b>']]) {
        const before = (await chatLines(to.page)).length;
        for (const text of TEXTS) await typeChat(from.page, `  ${text}  `);
        await waitFor(async () => (await chatLines(to.page)).length === before + TEXTS.length, { what: 'all lines arrived' });
        const theirs = (await chatLines(to.page)).slice(before);
        const own = (await chatLines(from.page)).filter((l) => l[0] === 'msg own').slice(-TEXTS.length);
        assert.deepEqual(theirs.map((l) => [l[0], l[1], meta(l)]), TEXTS.map((t) => ['msg', t, fromName]));
        assert.deepEqual(own.map((l) => [l[1], meta(l)]), TEXTS.map((t) => [t, 'ты']));
        // On the wire: the trimmed text and the trimmed name, in that order and nothing else.
        const wire = await to.page.evaluate(() => window.__wire.splice(0));
        assert.deepEqual(wire, TEXTS.map((text) => JSON.stringify({ text, from: fromName })));
        assert.equal(await from.page.inputValue('#chatInput'), '');
      }
      for (const p of [a, b]) {
        // Each line holds one text node and its meta part: no element came from a text.
        assert.equal(await p.page.evaluate(() => [...chatMessages.querySelectorAll('.msg')]
          .every((l) => l.children.length <= 1 && [...l.childNodes].every((n) => n.nodeType === 3 || n.className === 'msgMeta'))), true);
        assert.equal(await pageValue(p.page, 'window.__owned'), undefined);
      }
      assert.deepEqual([scriptErrors(a), scriptErrors(b), a.pageErrors, b.pageErrors], [[], [], [], []]);
    } finally {
      await part(rig, a, b);
    }
  });

  test('received data: members read, everything else dropped', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      await b.page.click('#chatBtn');
      const before = await lineCount(b.page);
      // [what the other side sends, the line it gives: [text, sender] or null for none]
      const CASES = [
        ['not json {', null],
        ['null', null],
        [JSON.stringify({ text: 'без имени' }), ['без имени', '']],
        [JSON.stringify({ from: 'Лена' }), ['', 'Лена']],
        [JSON.stringify({ from: 'Лена', text: 'привет', extra: '<b>x</b>' }), ['привет', 'Лена']],
        ['42', ['', '']],
        // Only strings are text: any other member counts as missing.
        ['{"text":{"toString":0},"from":"x"}', ['', 'x']],
        ['{"text":"y","from":{"toString":0}}', ['y', '']],
        [JSON.stringify({ text: 5, from: ['Лена'] }), ['', '']],
        [JSON.stringify({ text: { a: 1 }, from: true }), ['', '']],
      ];
      for (const [data] of CASES) await a.page.evaluate((d) => dataChannel.send(d), data);
      await a.page.evaluate(() => dataChannel.send('{"text":"конец","from":"x"}'));
      const expected = CASES.filter(([, line]) => line).map(([, line]) => line).concat([['конец', 'x']]);
      await waitFor(async () => (await lineCount(b.page)) === before + expected.length, { what: 'the lines' });
      const lines = (await chatLines(b.page)).slice(before);
      assert.deepEqual(lines.map((l) => [l[0], l[1], meta(l)]), expected.map(([t, n]) => ['msg', t, n]));
      assert.deepEqual(b.pageErrors, []);
    } finally {
      await part(rig, a, b);
    }
  });

  test('the unread dot and the panel', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      const receive = async (text) => {
        await a.page.evaluate((t) => dataChannel.send(JSON.stringify({ text: t, from: 'А' })), text);
        await waitFor(async () => (await chatLines(b.page)).some((l) => l[1] === text), { what: text });
      };
      assert.equal(await dotShown(b.page), false);
      await receive('первое');
      assert.equal(await dotShown(b.page), true, 'a line while the panel is closed');

      await b.page.click('#chatBtn');
      assert.deepEqual(await b.page.evaluate(() => [chatOpen, chatPanel.classList.contains('hidden'), document.activeElement.id]),
        [true, false, 'chatInput']);
      assert.equal(await dotShown(b.page), false, 'opening hides it');
      await receive('второе');
      assert.equal(await dotShown(b.page), false, 'no dot while the panel is open');

      // Own and system lines never show it.
      await b.page.click('#closeChat');
      assert.deepEqual(await b.page.evaluate(() => [chatOpen, chatPanel.classList.contains('hidden')]), [false, true]);
      assert.equal(await dotShown(b.page), false, 'closing does not bring it back');
      await b.page.evaluate(() => { appendMessage('', 'своё', 'own'); appendMessage('', 'служебное', 'system'); });
      assert.equal(await dotShown(b.page), false);
      await receive('третье');
      assert.equal(await dotShown(b.page), true);

      // The chat button toggles: a second click closes the panel.
      await b.page.click('#chatBtn');
      await b.page.click('#chatBtn');
      assert.deepEqual(await b.page.evaluate(() => [chatOpen, chatPanel.classList.contains('hidden')]), [false, true]);
      await receive('четвёртое');
      assert.equal(await dotShown(b.page), true);

      // The send button works like Enter.
      await b.page.click('#chatBtn');
      await b.page.fill('#chatInput', 'кнопкой');
      await b.page.click('#chatSendBtn');
      await waitFor(async () => (await chatLines(a.page)).some((l) => l[1] === 'кнопкой'), { what: 'sent by the button' });
    } finally {
      await part(rig, a, b);
    }
  });

  test('without an open channel: "нет соединения", nothing sent later', async () => {
    const a = await rig.open(tapped({}));
    let b;
    try {
      await waitJoined(a);
      await a.page.click('#chatBtn');
      // A blank input sends nothing and stays as it is.
      await a.page.fill('#chatInput', '   ');
      await a.page.press('#chatInput', 'Enter');
      assert.deepEqual([await lineCount(a.page), await a.page.inputValue('#chatInput')], [0, '   ']);

      await typeChat(a.page, 'есть кто?');
      assert.deepEqual(await chatLines(a.page), [['msg system', 'нет соединения', null]]);
      assert.equal(await a.page.inputValue('#chatInput'), '');

      b = await rig.open(tapped({}));
      for (const p of [a, b]) await waitFor(() => pageValue(p.page, "dataChannel && dataChannel.readyState === 'open'"), { what: 'channel open' });
      await typeChat(a.page, 'теперь');
      await waitFor(async () => (await chatLines(b.page)).length > 0, { what: 'the line' });
      assert.deepEqual((await chatLines(b.page)).map((l) => l[1]), ['теперь'], 'the earlier text was not sent');

      // The other goes: the channel with it.
      await b.close();
      b = null;
      await waitFor(() => pageValue(a.page, 'dataChannel === null'), { what: 'channel gone' });
      await typeChat(a.page, 'ушёл?');
      assert.deepEqual((await chatLines(a.page)).slice(-2).map((l) => l[1]), ['собеседник вышел', 'нет соединения']);
    } finally {
      await part(rig, a, b);
    }
  });

  test('escapeHtml gives the markup of a text node', async () => {
    const p = await rig.open({});
    try {
      const CASES = [
        ['', ''],
        ['plain текст', 'plain текст'],
        ['<a href="x">&</a>', '&lt;a href="x"&gt;&amp;&lt;/a&gt;'],
        ['\u00a0 and \u00a0\u00a0', '&nbsp; and &nbsp;&nbsp;'],
        ["'quotes' \"stay\"", "'quotes' \"stay\""],
        ['&amp;', '&amp;amp;'],
      ];
      for (const [input, expected] of CASES) {
        const [escaped, serialised] = await p.page.evaluate((s) => {
          const holder = document.createElement('div');
          holder.appendChild(document.createTextNode(s));
          return [escapeHtml(s), holder.innerHTML];
        }, input);
        assert.equal(escaped, expected, JSON.stringify(input));
        assert.equal(escaped, serialised, 'as the engine serialises ' + JSON.stringify(input));
      }
    } finally {
      await part(rig, p);
    }
  });
});
