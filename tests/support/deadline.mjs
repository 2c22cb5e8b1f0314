// The time a test file has in all: the time-out CTest gives it (TOVREL_TEST_TIMEOUT,
// in seconds; 300 when run by hand), counted from the start of this process, less a
// margin in which a wait that gives up can still say why and the file can stop what
// it started before CTest ends it. Start-up waits (a display, a window, a port, a
// browser) are bounded by this deadline instead of a short time of their own, so a
// slow machine makes them slow, not failed.
import { performance } from 'node:perf_hooks';

const timeoutMs = (Number(process.env.TOVREL_TEST_TIMEOUT) || 300) * 1000;
const marginMs = Math.min(30000, timeoutMs / 10);

/** The deadline as a Date.now() reading. */
export const DEADLINE = performance.timeOrigin + timeoutMs - marginMs;

/** Milliseconds left until the deadline; 1 once it has passed (0 means "no time-out" to some). */
export function untilDeadline() {
  return Math.max(1, Math.ceil(DEADLINE - Date.now()));
}

/** How a wait that ran into the deadline says so. */
export function deadlineNote() {
  return `the test file's deadline, ${Math.round((DEADLINE - performance.timeOrigin) / 1000)} s after its start`;
}
