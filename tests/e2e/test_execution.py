#!/usr/bin/python3
"""End-to-end cases of how the client runs its work: a main loop nested in the main loop (as a
modal dialog runs one) goes on answering the page's calls, those that a worker answers through
the main thread's queue included, on both transport paths; a command handler, a worker job or
a main-thread task that throws costs only its own call, which gets a failure, and the client
goes on serving. The test build's "test" command group provides the nested loop and the
throwing code."""

import unittest

import harness
from harness import Session, page

# nestedRound(from) starts a nested loop (from a source of its own, or from a task of the main
# thread's queue), waits until it runs, makes calls while it runs and ends it. The window getter
# is answered by a worker that waits on the main thread; bundle_type by a worker whose answer
# finishes the exchange on the main thread; version at once.
NESTED_SCRIPT = harness.CALL_JS + harness.BLOCK_IPC_JS + """
async function nestedRound(from) {
  const nested = call('plugin:test|nested_loop', {from});
  let started = false;
  for (let i = 0; i < 500 && !started; i++) {
    started = (await call('plugin:test|nested_loop_running')).ok;
    if (!started) await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const during = {
    title: await call('plugin:window|title'),
    bundle: 'ok' in await call('plugin:app|bundle_type'),
    version: await call('plugin:app|version'),
  };
  const stillRunning = (await call('plugin:test|nested_loop_running')).ok;
  const ended = (await call('plugin:test|nested_loop_end')).ok;
  return {started, during, stillRunning, ended, nested: await nested};
}
(async () => {
  const expected = {
    title: await call('plugin:window|title'),
    bundle: true,
    version: await call('plugin:app|version'),
  };
  const rounds = {};
  for (const from of ['idle', 'task']) rounds['http ' + from] = await nestedRound(from);
  blockIpc();
  for (const from of ['idle', 'task']) rounds['message ' + from] = await nestedRound(from);
  report({expected, rounds, blocked: blockedIpc.length > 0});
})().catch((e) => report({failed: String(e && e.stack || e)}));
"""

# Each call throws somewhere; the version calls around them show the client still serves.
THROW_SCRIPT = harness.CALL_JS + """
(async () => {
  const out = {before: await call('plugin:app|version'), thrown: []};
  for (const where of WHERE) out.thrown.push([where, await call('plugin:test|throw', {where})]);
  out.after = await call('plugin:app|version');
  report(out);
})().catch((e) => report({failed: String(e && e.stack || e)}));
"""

THROWN = "the command failed: thrown by the test hook"


def throw_page(*where: str) -> str:
    return page(f"const WHERE = {list(where)!r};\n" + THROW_SCRIPT)


class NestedLoopTest(unittest.TestCase):
    maxDiff = None

    def test_calls_are_answered_while_a_nested_loop_runs(self):
        with Session({"/": page(NESTED_SCRIPT)}, name="nested-loop") as s:
            s.start_client()
            # A queue that stalls in the nested loop leaves each round to the loop's own 10 s
            # deadline; the report then says so.
            got = s.wait_report(timeout=60)
            self.assertNotIn("failed", got)
            self.assertTrue(got["blocked"], "the message path was never taken")
            self.assertIn("ok", got["expected"]["title"])
            for name, round_ in got["rounds"].items():
                with self.subTest(name):
                    self.assertEqual(round_, {
                        "started": True,
                        "during": got["expected"],
                        "stillRunning": True,
                        "ended": True,
                        "nested": {"ok": "ended"},
                    })
            s.check_client_running("after the nested loops")


class ThrowTest(unittest.TestCase):
    maxDiff = None

    def test_a_throwing_worker_job_or_main_thread_task_costs_only_its_call(self):
        with Session({"/": throw_page("worker", "task", "worker", "task")}, name="throw-job") as s:
            s.start_client()
            got = s.wait_report()
            self.assertNotIn("failed", got)
            self.assertIn("ok", got["before"])
            # The job answering the call answers it with the failure; the task after the one
            # that threw runs and answers.
            self.assertEqual(got["thrown"], [
                ["worker", {"error": THROWN}],
                ["task", {"ok": "the next task ran"}],
            ] * 2)
            self.assertEqual(got["after"], got["before"])
            s.check_client_running("after the throwing job and task")

    def test_a_throwing_command_handler_gets_a_failure_answer(self):
        with Session({"/": throw_page("handler", "handler")}, name="throw-handler") as s:
            s.start_client()
            got = s.wait_report()
            self.assertNotIn("failed", got)
            for where, answer in got["thrown"]:
                self.assertEqual(list(answer), ["error"], answer)
                self.assertIsInstance(answer["error"], str)
            self.assertEqual(got["after"], got["before"])
            s.check_client_running("after the throwing handler")


if __name__ == "__main__":
    harness.main()
