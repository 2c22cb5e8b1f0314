// A node:test reporter for harness-ends.test.mjs: one JSON line for each test's
// result and each diagnostic, with the words of a failure as the test's own
// error gives them (a hook's error for a failed hook).
export default async function* report(source) {
  for await (const { type, data } of source) {
    if (type === 'test:diagnostic') {
      yield JSON.stringify({ type: 'diagnostic', message: data.message }) + '\n';
    } else if (type === 'test:pass' || type === 'test:fail') {
      const err = data.details?.error;
      yield JSON.stringify({
        type: type === 'test:pass' ? 'pass' : 'fail',
        name: data.name,
        ms: data.details?.duration_ms,
        error: err ? String((err.cause ?? err).message ?? err.cause ?? err) : null,
      }) + '\n';
    }
  }
}
