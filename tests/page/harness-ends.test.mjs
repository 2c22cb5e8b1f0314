// How the rig's tests fail when what they stand on fails: a page whose script
// throws or does not compile, a browser or a relay that ends under a test. Each
// case is a run of harness-ends.child.mjs, whose tests fail on purpose with a
// rig of their own (the one relay port of this namespace is theirs in turn);
// its reporter gives their results and failures word for word.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { runBounded } from '../support/deadline.mjs';
import { tempFolder } from '../support/cleanup.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// The runs' own deadline: a wait that the rig's end did not end lasts until it,
// and then says it timed out.
const CHILD_TIMEOUT_S = 200;
// Far under that deadline: what the rig's end ends fails within a second or so.
const PROMPT_MS = 60000;

// This file's environment but for the mark of a file run by a test runner, with
// which the child would report to this one's runner instead of to its reporter.
const { NODE_TEST_CONTEXT, ...childEnv } = process.env;

// The results of one run of the child file for a fault: the reporter's lines.
async function run(fault) {
  const folder = tempFolder('tovrel-ends-');
  const report = path.join(folder.path, 'report.jsonl');
  try {
    await runBounded(process.execPath, [
      `--test-reporter=${path.join(here, 'harness-ends.reporter.mjs')}`, `--test-reporter-destination=${report}`,
      path.join(here, 'harness-ends.child.mjs'),
    ], {
      bound: (CHILD_TIMEOUT_S + 30) * 1000,
      what: `the tests of harness-ends.child.mjs with the fault "${fault}"`,
      env: { ...childEnv, TOVREL_RIG_FAULT: fault, TOVREL_TEST_TIMEOUT: String(CHILD_TIMEOUT_S) },
    }).catch((err) => {
      // Their tests fail on purpose: a run that fails says only that.
      if (err.hung || err.code !== 1) throw err;
    });
    const lines = fs.readFileSync(report, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    return {
      result(name) {
        const found = lines.find((l) => l.name === name);
        assert.ok(found, `no result for "${name}" in: ${JSON.stringify(lines, null, 1)}`);
        return found;
      },
      diagnostic(start) {
        const found = lines.find((l) => l.type === 'diagnostic' && l.message.startsWith(start));
        assert.ok(found, `no diagnostic "${start} ..." in: ${JSON.stringify(lines, null, 1)}`);
        return found.message;
      },
    };
  } finally {
    folder.remove();
  }
}

const failedWith = (r, pattern) => {
  assert.equal(r.type, 'fail', `"${r.name}" did not fail`);
  assert.match(r.error, pattern, `"${r.name}"`);
};

test('a failed test shows what its pages threw, and where', async () => {
  const runOf = await run('page');
  const thrown = (title, nth, what) => new RegExp(String.raw`\n  the ${nth} participant of the test "${title}" had thrown: ${what}(\n|$)`);
  const notDefined = /^page\.evaluate: ReferenceError: wsOpen is not defined\n/;
  // [test, what its failure starts with, the line of what its page threw]
  const CASES = [
    ['a script that throws at its first line', notDefined, String.raw`Error: injected at load \(main\.js:1:7\)`],
    ['a script that does not compile', notDefined, String.raw`SyntaxError: Unexpected token '\)' \(main\.js:2:13\)`],
  ];
  for (const [title, start, what] of CASES) {
    const r = runOf.result(title);
    failedWith(r, start);
    assert.match(r.error, thrown(title, '1st', what));
  }
  // An assertion is told too, of the page that threw only.
  const title = 'an assertion on one page, the other page threw';
  const r = runOf.result(title);
  failedWith(r, /^Expected values to be strictly equal:/);
  assert.match(r.error, thrown(title, '2nd', String.raw`RangeError: injected later \(main\.js:\d+:\d+\)`));
  assert.doesNotMatch(r.error, /1st participant/);
  // A page that threw fails no test by itself.
  assert.equal(runOf.result('a test that passes on a page that threw').type, 'pass');
});

// [what ends, how the failures name it]
const ENDS = [
  ['browser', String.raw`the browser \(chromium, pid \d+\) ended with signal SIGKILL\. The last lines of its error output:\n`],
  ['relay', String.raw`turnserver \(pid \d+, 127\.0\.0\.1:3478\) ended with signal SIGKILL\. The last lines of its log:\n`],
];
for (const [fault, named] of ENDS) {
  test(`a ${fault} that ends is named by all that was under way, its test and every later test`, async () => {
    const runOf = await run(fault);
    for (const what of ['a page action', 'a wait on a page', 'a wait on the fixture', 'an open afterwards', 'a wait afterwards']) {
      const words = runOf.diagnostic(`${what} after `);
      const [, ms] = new RegExp(String.raw`^${what} after (\d+) ms: ${named}`).exec(words) ?? [];
      assert.ok(ms !== undefined, `${what} did not fail naming the ${fault}: ${words}`);
      assert.ok(Number(ms) < PROMPT_MS, `${what} did not end with the ${fault}: ${words}`);
    }
    // Its test reported what it saw and passed: the clean-up fails it.
    failedWith(runOf.result('what is under way when it ends, and what comes after'),
      new RegExp(String.raw`^the clean-up after the test failed: checking that the relay and the browser still run: ${named}`));
    const later = runOf.result('a later test');
    failedWith(later, new RegExp(`^${named}`));
    assert.ok(later.ms < PROMPT_MS, `the later test took ${later.ms} ms`);
  });
}
