#!/usr/bin/env python3
"""Types into the console dialogues through a pseudo-terminal and a pipe, as a user would."""
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

# The functional tests' framework, for its terminal helpers; no cache files are written beside
# it in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "functional"))
import framework

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else None
DEADLINE = 20.0


class Terminal:
    """A probe run on a pseudo-terminal of its own."""

    def __init__(self, *args):
        self.master, slave = pty.openpty()
        self.slave_path = os.ttyname(slave)
        self.initial_mode = termios.tcgetattr(self.master)
        self.process = subprocess.Popen([PROBE, *args], stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True, preexec_fn=framework.take_terminal)
        os.close(slave)
        self.screen = b""

    def type(self, text):
        os.write(self.master, text.encode() if isinstance(text, str) else text)

    def read_until(self, expected):
        end = time.monotonic() + DEADLINE
        while expected.encode() not in self.screen:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("did not see %r; screen: %r" % (expected, self.screen))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.screen += os.read(self.master, 4096)
                except OSError:
                    break
        return self.screen

    def finish(self):
        try:
            self.process.wait(timeout=DEADLINE)
        finally:
            if self.process.poll() is None:
                self.process.kill()
        try:
            while True:
                ready, _, _ = select.select([self.master], [], [], 0.2)
                if not ready:
                    break
                chunk = os.read(self.master, 4096)
                if not chunk:
                    break
                self.screen += chunk
        except OSError:
            pass
        os.close(self.master)
        return self.screen.decode(errors="replace")


def run_piped(args, text):
    result = subprocess.run([PROBE, *args], input=text.encode(), capture_output=True, timeout=DEADLINE)
    return result.stdout.decode()


class PasswordOnTerminal(unittest.TestCase):
    def test_only_stars_are_shown_and_both_erase_keys_work(self):
        term = Terminal("open")
        term.read_until("Enter password: ")
        term.type("ab\x7fc\x08d\r")
        screen = term.finish()
        self.assertIn("result=1 password=[ad]", screen)
        self.assertNotIn("abc", screen.split("result=")[0])
        self.assertIn("**\b \b*\b \b*", screen)

    def test_erase_on_empty_prompt_prints_nothing(self):
        term = Terminal("open")
        term.read_until("Enter password: ")
        term.type("\x7fx\r")
        screen = term.finish()
        self.assertIn("Enter password: *\r\n", screen)
        self.assertIn("password=[x]", screen)

    def test_mismatched_confirmation_asks_again(self):
        term = Terminal("new")
        term.read_until("Give your new wallet a password: ")
        term.type("one\r")
        term.read_until("Confirm your new password: ")
        term.type("two\r")
        term.read_until("Passwords do not match, try again.")
        term.read_until("Give your new wallet a password: ")
        term.type("same\r")
        term.read_until("Confirm your new password: ")
        term.type("same\r")
        self.assertIn("result=1 password=[same]", term.finish())

    def test_mismatch_under_an_own_prompt_asks_with_the_new_wallet_prompt(self):
        term = Terminal("renew")
        term.read_until("Enter new password: ")
        term.type("one\r")
        term.read_until("Confirm your new password: ")
        term.type("two\r")
        term.read_until("Passwords do not match, try again.")
        term.read_until("Give your new wallet a password: ")
        term.type("same\r")
        term.read_until("Confirm your new password: ")
        term.type("same\r")
        screen = term.finish()
        self.assertIn("result=1 password=[same]", screen)
        self.assertEqual(1, screen.count("Enter new password: "))

    def test_read_ends_by_itself_at_1024_characters(self):
        term = Terminal("open")
        term.read_until("Enter password: ")
        term.type("p" * 1030)
        term.read_until("length=1024")
        self.assertIn("result=1", term.finish())

    def test_terminal_mode_is_restored_after_a_read_and_after_a_signal(self):
        term = Terminal("hang")
        before = term.initial_mode
        term.read_until("Enter password: ")
        time.sleep(0.2)
        during = termios.tcgetattr(term.master)
        self.assertEqual(0, during[3] & termios.ECHO)
        # Ctrl-C arrives as SIGINT, with no handler installed: the process ends by it.
        term.type("\x03")
        term.process.wait(timeout=DEADLINE)
        self.assertEqual(-signal.SIGINT, term.process.returncode)
        after = termios.tcgetattr(term.master)
        term.finish()
        self.assertEqual(before[3], after[3])

    def test_reenter_password_until_right(self):
        term = Terminal("check", "secret")
        term.read_until("Enter password: ")
        term.type("wrong\r")
        term.read_until("Incorrect password! Try again.")
        term.type("secret\r")
        self.assertIn("result=1", term.finish())

    def test_yes_no_answers(self):
        for typed, answer in (("\r", "answer=1"), ("No\r", "answer=0"), ("y\r", "answer=1")):
            term = Terminal("yesno")
            term.read_until("Proceed? (Y/n): ")
            term.type(typed)
            self.assertIn(answer, term.finish(), typed)
        term = Terminal("yesno")
        term.read_until("(Y/n): ")
        term.type("x\r")
        term.read_until("please enter either Y or N.")
        term.type("n\r")
        screen = term.finish()
        self.assertIn("Bad input: ", screen)
        self.assertIn("answer=0", screen)


class RedirectedInput(unittest.TestCase):
    def test_new_password_is_read_once_without_prompt(self):
        out = run_piped(["new"], "filepass\nrest\n")
        self.assertEqual("result=1 password=[filepass] length=8\n", out)

    def test_ended_input_confirms_nothing(self):
        self.assertEqual("result=0 password=[] length=0\n", run_piped(["open"], ""))
        self.assertIn("result=0", run_piped(["check", "secret"], "wrong\n"))
        self.assertIn("answer=0", run_piped(["yesno"], ""))
        self.assertIn("answer=0", run_piped(["yesno"], "maybe\n"))


if __name__ == "__main__":
    if not PROBE:
        sys.exit("usage: console_input_test.py PROBE")
    unittest.main(verbosity=2)
