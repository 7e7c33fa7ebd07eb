"""Many inputs on a thread pool, for any `vyr` command that takes several:
results in input order, a bounded number of items in flight, a progress
bar, and a prompt stop on Ctrl-C.

    from vyr_cli import parallel
    with parallel.Progress(total_bytes, quiet=args.quiet) as bar:
        for item, result in parallel.ordered_map(work, items, jobs=args.jobs):
            ...write result...
            bar.advance(size_of(item))

The module's functions release the interpreter lock while they work, so N
threads keep N cores busy. Workers are daemon threads and the main thread
only ever waits with a timeout: Ctrl-C reaches it within a fraction of a
second even while a worker is deep in one long native call, and the
process can then exit without waiting for that call (`finish_interrupted`).
With jobs=1 the items are still worked one at a time in input order, on one
worker, for the same reason.
"""

import argparse
import collections
import os
import signal
import sys
import threading
import time

EXIT_INTERRUPTED = 128 + signal.SIGINT

# How often a waiting main thread wakes to let a pending Ctrl-C through.
_POLL = 0.1


def default_jobs():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def jobs_type(text):
    """argparse type of -j: a positive number of threads."""
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError(f"expected a positive number of jobs, got {text!r}")
    return n


def add_arguments(parser):
    """-j/--jobs and --quiet, as every multi-input command spells them."""
    parser.add_argument("-j", "--jobs", type=jobs_type, default=default_jobs(), metavar="N",
                        help="work on N inputs at once (default: the number of cores)")
    parser.add_argument("-q", "--quiet", action="store_true", help="show no progress bar")


_NOTHING = object()


class _Slot:
    __slots__ = ("item", "done", "value", "error", "weight")

    def __init__(self, item):
        self.item = item
        self.weight = 0
        self.done = threading.Event()
        self.value = None
        self.error = None


def ordered_map(fn, items, jobs=1, window=None, cost=None, budget=None):
    """Yields (item, fn(item)) for each item of the iterable, in its order,
    computing up to `jobs` at once on daemon threads. At most `window`
    items (default 4 per job) are taken from `items` before their results
    are consumed, so memory is bounded by the items in flight, not by the
    input. With `cost` (item -> number) and `budget`, items are also held
    back while the costs of those in flight would pass the budget (one item
    always goes, however costly): a few large inputs then do not run side
    by side. An exception raised by fn is raised here, at its item's turn."""
    jobs = max(1, int(jobs))
    window = max(jobs, window or 4 * jobs)
    work = collections.deque()
    has_work = threading.Condition()
    stop = False

    def worker():
        while True:
            with has_work:
                while not work and not stop:
                    has_work.wait()
                if stop:
                    return
                slot = work.popleft()
            try:
                slot.value = fn(slot.item)
            except BaseException as e:  # handed to the consumer, raised at its turn
                slot.error = e
            slot.done.set()

    threads = [threading.Thread(target=worker, name=f"vyr-worker-{i}", daemon=True) for i in range(jobs)]
    for t in threads:
        t.start()
    pending = collections.deque()
    source = iter(items)
    exhausted = False
    held = _NOTHING  # the next item, taken but not yet within the budget
    in_flight = 0
    completed = False
    try:
        while True:
            while not exhausted and len(pending) < window:
                if held is _NOTHING:
                    try:
                        held = next(source)
                    except StopIteration:
                        exhausted = True
                        break
                weight = cost(held) if cost is not None else 0
                if pending and budget is not None and in_flight + weight > budget:
                    break
                slot = _Slot(held)
                slot.weight = weight
                held = _NOTHING
                in_flight += weight
                pending.append(slot)
                with has_work:
                    work.append(slot)
                    has_work.notify()
            if not pending:
                completed = True
                return
            slot = pending.popleft()
            in_flight -= slot.weight
            while not slot.done.wait(_POLL):
                pass
            if slot.error is not None:
                raise slot.error
            item, value = slot.item, slot.value
            slot.item = slot.value = None
            yield item, value
    finally:
        with has_work:
            stop = True
            work.clear()
            has_work.notify_all()
        # All work done, the workers are idle and end at once: wait for them,
        # so that none is left for the interpreter to abandon at exit. After
        # an error or Ctrl-C one may still be inside a long native call: the
        # idle ones are still waited for, that one only briefly.
        deadline = None if completed else time.monotonic() + _POLL
        for t in threads:
            t.join(None if deadline is None else max(0.0, deadline - time.monotonic()))


class Progress:
    """A progress bar on standard error, by input bytes (MB/s and time left)
    and items done; shown only when standard error is a terminal, tqdm is
    installed, `quiet` is false, and the work has lasted a second."""

    def __init__(self, total_bytes=None, quiet=False, unit_name="files", stream=None, delay=1.0):
        self._bar = None
        self._items = 0
        self._delay = delay
        self._start = time.monotonic()
        self._unit_name = unit_name
        stream = stream or sys.stderr
        if quiet or not _is_terminal(stream):
            return
        try:
            from tqdm import tqdm
        except ImportError:
            return
        self._bar = tqdm(total=total_bytes or None, unit="B", unit_scale=True, unit_divisor=1000, delay=delay,
                         file=stream, dynamic_ncols=True, leave=False, mininterval=0.2)

    def advance(self, nbytes=0, items=1):
        self._items += items
        if self._bar is not None:
            self._bar.set_postfix_str(f"{self._items} {self._unit_name}", refresh=False)
            self._bar.update(nbytes)

    @property
    def items(self):
        return self._items

    def close(self):
        if self._bar is not None:
            if time.monotonic() - self._start >= self._delay:
                self._bar.refresh()  # the last counts, which mininterval may have held back
            self._bar.close()
            self._bar = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _is_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


# Temporary files being written (io.write_file_atomic): an interrupted run
# removes them on its way out.
temporaries = set()


def run_interruptible(fn, *args):
    """fn(*args) on a daemon thread while the main thread waits, so that
    Ctrl-C ends the command at once even while fn is inside a long native
    call (which the main thread could not leave before it returned). fn's
    result is returned and its exceptions raised here."""
    box = {}

    def target():
        try:
            box["value"] = fn(*args)
        except BaseException as e:  # raised again on the main thread
            box["error"] = e

    thread = threading.Thread(target=target, name="vyr-command", daemon=True)
    thread.start()
    while thread.is_alive():
        thread.join(_POLL)
    if "error" in box:
        raise box.pop("error")
    return box.get("value")


def finish_interrupted(cleanup=None):
    """Ends the process after Ctrl-C: runs `cleanup` (remove partial output)
    and removes the temporary files being written, then exits with 130 at
    once, without a traceback and without waiting for a worker still inside
    a native call."""
    try:
        if cleanup is not None:
            cleanup()
        for path in list(temporaries):
            try:
                os.unlink(path)
            except OSError:
                pass
    finally:
        try:
            sys.stderr.write("vyr: interrupted\n")
            sys.stderr.flush()
            sys.stdout.flush()
        except Exception:
            pass
        os._exit(EXIT_INTERRUPTED)
