#!/usr/bin/python3
"""End-to-end cases of the single-instance relay racing the running copy's start and exit: a
start that hands its quizora:// link over while the first copy is still starting, or already
closing, never loses it."""

import os
import signal
import time
import unittest

import harness
from harness import START_TIMEOUT, HarnessError, Session, page, wait_for
from test_integration import RELAY_NAME, name_owner_pid, run_copy

# Every page load has an id of its own. The page reports each link event as it comes, and once
# it listens, the current link together with the links whose events it had seen by then: a
# current link not among them was taken before the page listened.
RACE_PAGE = page(harness.CALL_JS + """
const id = Math.random().toString(36).slice(2);
const seen = [];
(async () => {
  const handler = window.__KITE_INTERNALS__.transformCallback((message) => {
    seen.push(message.payload[0]);
    report({page: id, event: message.payload[0]});
  });
  await call('plugin:event|listen',
             {event: 'deep-link://new-url', target: {kind: 'Any'}, handler});
  const current = await call('plugin:deep-link|get_current');
  report({page: id, ready: true, current: current.ok ? current.ok[0] : null, seen: [...seen]});
})();
""")


class Reports:
    """What the pages of a session reported, read from the server as the case waits."""

    def __init__(self, s: Session):
        self.s = s
        self.all = []
        while not s.server.reports.empty():  # what earlier trials' pages still sent
            s.server.reports.get()

    def wait(self, condition, what, timeout=START_TIMEOUT):
        def met():
            while not self.s.server.reports.empty():
                self.all.append(self.s.server.reports.get())
            return condition(self.all)
        return wait_for(met, timeout, what=lambda: f"{what}; reports: {self.all}")

    def takers(self, link):
        """The pages that took `link`, once for each time they did: from its event, or as the
        current link of a page that had not seen its event."""
        return [r["page"] for r in self.all
                if r.get("event") == link
                or (r.get("ready") and r["current"] == link and link not in r["seen"])]

    def ready_page(self):
        return next((r["page"] for r in self.all if r.get("ready")), None)


def wait_window(s: Session, client) -> str:
    def shown():
        if not client.running():
            raise harness.GaveUp(f"the copy ended with {client.proc.returncode}")
        return s.find_windows()
    return wait_for(shown, START_TIMEOUT, what="the copy's window")[0]


def end_copies(s: Session) -> None:
    """Ends the copies a trial left running, so that the next one starts afresh."""
    for client in s.clients:
        if client.running():
            os.kill(client.pid, signal.SIGTERM)
            client.wait_exit()


def end_copy(client) -> None:
    os.kill(client.pid, signal.SIGTERM)
    if client.wait_exit() != 0:
        raise HarnessError(f"the copy ended with {client.proc.returncode}: {client.stderr}")


class RelayRaceTest(unittest.TestCase):
    maxDiff = None

    def test_links_sent_while_the_first_copy_starts_are_taken_once(self):
        # The second start at offsets over the first copy's start-up: before it holds the name,
        # while it sets itself up and makes its window, and once its page runs.
        offsets = [i * 0.1 for i in range(16)]
        with Session({"/": RACE_PAGE}, name="relay-race-start") as s:
            for n, offset in enumerate(offsets):
                with self.subTest(offset=offset):
                    try:
                        self.start_race(s, n, offset)
                    finally:
                        end_copies(s)

    def start_race(self, s: Session, n: int, offset: float) -> None:
        reports = Reports(s)
        link, probe = f"quizora://race/{n}", f"quizora://probe/{n}"
        first = s.start_client()
        # The offset is the case's input: the second start is placed there, nothing is awaited.
        time.sleep(offset)
        startup_id = f"race-{n}_TIME{n + 1}"
        second = s.start_client({"DESKTOP_STARTUP_ID": startup_id}, args=[link])

        # One copy runs on; the other handed its launch over and ended with 0.
        wait_for(lambda: not (first.running() and second.running()), START_TIMEOUT,
                 what="one of the two copies to hand over and end")
        survivor, messenger = (second, first) if second.running() else (first, second)
        self.assertEqual(messenger.wait_exit(), 0, messenger.stderr)
        window = wait_window(s, survivor)
        if survivor is first and not harness.WAYLAND:  # an X11 window property
            # The second start's startup id went with its launch, whichever way it was handed
            # over (before or after the second start had set its window system up).
            wait_for(lambda: f'"{startup_id}"' in s.x("xprop", "-id", window, "_NET_STARTUP_ID",
                                                      check=False),
                     what="the window to take the second start's startup id")

        # The page that runs took the raced link, once; a later link reaches that same page.
        shown = reports.wait(lambda all: reports.ready_page(), "the page to listen")
        self.assertEqual(run_copy(s, [probe]).returncode, 0)
        self.assertEqual(reports.wait(lambda all: [r["page"] for r in all
                                                   if r.get("event") == probe],
                                      f"the event of {probe}"), [shown])
        self.assertEqual(reports.takers(link), [shown])
        self.assertEqual(s.find_windows(), [window])
        self.assertTrue(survivor.running())
        self.assertEqual(name_owner_pid(s), survivor.pid)

        end_copy(survivor)
        wait_for(lambda: name_owner_pid(s) is None, what="the name to be free")

    def test_links_sent_while_the_first_copy_closes_reach_a_window(self):
        # Closed by the window manager (the close button's request) or by SIGTERM, and the next
        # start right away or while the first copy is on its way out.
        closes = {"wm": lambda s, c: s.close_window(),
                  "sigterm": lambda s, c: os.kill(c.pid, signal.SIGTERM)}
        trials = [(how, delay) for how in closes for delay in (0.0, 0.05, 0.15, 0.3)]
        with Session({"/": RACE_PAGE}, name="relay-race-exit") as s:
            for n, (how, delay) in enumerate(trials):
                with self.subTest(close=how, delay=delay):
                    try:
                        self.exit_race(s, n, closes[how], delay)
                    finally:
                        end_copies(s)

    def exit_race(self, s: Session, n: int, close, delay: float) -> None:
        reports = Reports(s)
        link = f"quizora://closing/{n}"
        first = s.start_client()
        wait_window(s, first)
        old_page = reports.wait(lambda all: reports.ready_page(), "the first page to listen")

        close(s, first)
        time.sleep(delay)  # the case's input, as above
        second = s.start_client(args=[link])
        self.assertEqual(first.wait_exit(), 0, first.stderr)

        # The old copy took the link while it still served, and the new start ended; or the new
        # start runs as the copy and its page took the link (the old one may have seen it too,
        # as it was closing).
        wait_for(lambda: not second.running() or name_owner_pid(s) == second.pid,
                 START_TIMEOUT, what="the second start to hand over or to run on")
        if not second.running():
            self.assertEqual(second.wait_exit(), 0, second.stderr)
            self.assertEqual(reports.wait(lambda all: reports.takers(link),
                                          f"the old page to take {link}"), [old_page])
        else:
            new_page = reports.wait(lambda all: next(
                (r["page"] for r in all if r.get("ready") and r["page"] != old_page), None),
                "the new copy's page to listen")
            takers = reports.wait(lambda all: new_page in reports.takers(link),
                                  f"the new page to take {link}") and reports.takers(link)
            self.assertEqual(takers.count(new_page), 1, takers)
            self.assertLessEqual(set(takers), {old_page, new_page})
            self.assertEqual(s.find_windows(), [wait_window(s, second)])
            end_copy(second)
        wait_for(lambda: name_owner_pid(s) is None, what="the name to be free")


if __name__ == "__main__":
    harness.main()
